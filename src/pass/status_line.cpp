/*
 * Puts the end of a run into one line: a status word, then the counts and summary, or the
 * failure's code location and report.
 */
#include "pass/status_line.h"

#include <algorithm>
#include <cerrno>

#include "pass/failure_report.h"
#include "platform/process/status_channel.h"

namespace sbspacer {

std::string ended_status_line(std::int64_t files_examined, std::int64_t files_rewritten,
                              std::string_view summary) {
  // For a summary that is empty or all blanks the search gives npos; the minimum turns that into
  // the whole length.
  summary.remove_prefix(std::min(summary.find_first_not_of(' '), summary.size()));
  return std::string(kStatusEnded) + " " + std::to_string(files_examined) + " " +
         std::to_string(files_rewritten) + " " + std::string(summary);
}

std::string failure_status_line(const Failure& failure) {
  // The run's lock refused: another run pads this area now.
  const bool held = failure.site == FailureSite::kLockRunLog && failure.error_number == EWOULDBLOCK;
  return std::string(held ? kStatusHeld : kStatusFailed) + " " + failure_code_location(failure) +
         " " + failure_report_line(failure);
}

}  // namespace sbspacer
