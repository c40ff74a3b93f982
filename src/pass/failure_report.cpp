#include "pass/failure_report.h"

#include "platform/names/dos_name_rules.h"
#include "platform/process/stop_requests.h"
#include "platform/terminal/standard_streams.h"

namespace sbspacer {

std::string failure_named_file(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kFileAlreadyExists:
    case FailureKind::kRenameFailed:
    case FailureKind::kIncompleteListing:
    case FailureKind::kBreak:
      return "";
    case FailureKind::kBadFileName:
      // A name with bytes DOS does not allow is not echoed to the screen;
      // the progress row shows it as it was listed.
      return "";
    default:
      break;
  }
  // Only a DOS name is a file of the directory: "." is the directory, and
  // a command line, a path or "standard output" names no file.
  if (!is_dos_8_3_name(failure.subject)) return "";
  return ascii_upper(failure.subject);
}

std::string failure_report_line(const Failure& failure) {
  // The file goes before " in module": whatever reads the address after
  // that mark reads it as before.
  const std::string file = failure_named_file(failure);
  return failure_message_text(failure) + (file.empty() ? "" : ": " + file) +
         " in module SBSPACER at address " + failure_code_location(failure);
}

std::string failure_report_text(const Failure& failure) {
  return "\r\n" + failure_report_line(failure) + "\r\n";
}

void report_failure(ReportOutput& out, const Failure& failure) {
  const std::string report = failure_report_text(failure);
  // A report that standard output can no longer take (a pipe whose reader
  // has gone, a full disk) goes to standard error, which cron mails too.
  if (!screen_write_unchecked(out.screen, report)) (void)write_standard_error(report);
  try {
    close_run_log(out.log);
  } catch (const Failure&) {
    // The run is ending on a failure already; the report above says why.
  }
  // The run is over: from here a stop request ends the process at once.
  release_stop_requests();
  // A stop was asked for, maybe with nobody at the terminal: it is not
  // kept waiting for a key.
  if (failure.kind != FailureKind::kBreak) screen_wait_for_key(out.screen);
  close_screen(out.screen);
}

}  // namespace sbspacer
