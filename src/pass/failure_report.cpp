#include "pass/failure_report.h"

#include "platform/stop_requests.h"

namespace sbspacer {

std::string failure_report_text(const Failure& failure) {
  return "\r\n" + failure_message_text(failure) + " in module SBSPACER at address " +
         failure_code_location(failure) + "\r\n";
}

void report_failure(ReportOutput& out, const Failure& failure) {
  screen_write_unchecked(out.screen, failure_report_text(failure));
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
