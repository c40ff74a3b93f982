/*
 * Turns one finished run into words for the sysop: its failure, its summary, or whether another
 * run held the area. How the process ended is looked at first, and the status line is consulted
 * only for a run that exited by itself. All three answers read that line through one parser and
 * share no state.
 */
#include "areas/area_failure.h"

#include "platform/process/status_channel.h"

namespace sbspacer {
namespace {

// The status line's first word, and what follows its fields of numbers
// and code location: the text for people.
struct StatusLine {
  std::string_view outcome;
  std::string_view text;
};

// Cuts the text before the first space off the front of rest. Without a space the whole rest is
// the word and rest becomes empty, so further calls yield empty words.
std::string_view next_word(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return word;
}

// The views in the result point into run.status, so run must outlive them.
StatusLine status_line_of(const ProgramRun& run) {
  std::string_view rest = run.status;
  rest = rest.substr(0, rest.find('\n'));
  StatusLine line;
  line.outcome = next_word(rest);
  std::size_t fields = 0;
  if (line.outcome == kStatusEnded) fields = 2;
  if (line.outcome == kStatusHeld || line.outcome == kStatusFailed) fields = 1;
  for (std::size_t i = 0; i < fields; ++i) next_word(rest);
  line.text = rest;
  return line;
}

bool exited(const ProgramRun& run, int exit_status) {
  return run.directory_error == 0 && run.start_error == 0 && run.signal == 0 &&
         run.exit_status == exit_status;
}

}  // namespace

std::string area_failure_text(const ProgramRun& run) {
  if (run.directory_error != 0) return error_number_text(run.directory_error);
  if (run.start_error != 0)
    return "sbspacer could not be started: " + error_number_text(run.start_error);
  if (run.signal != 0)
    return "sbspacer was ended by signal " + std::to_string(run.signal) + " (" +
           signal_text(run.signal) + ")";
  if (run.exit_status == 0) return "";
  const StatusLine line = status_line_of(run);
  // Any other outcome, or an empty text, falls through to the bare exit status.
  if ((line.outcome == kStatusFailed || line.outcome == kStatusHeld) && !line.text.empty()) {
    return std::string(line.text);
  }
  return "sbspacer ended with exit status " + std::to_string(run.exit_status);
}

bool padded_by_another_run(const ProgramRun& run) {
  return exited(run, 1) && status_line_of(run).outcome == kStatusHeld;
}

std::string run_summary(const ProgramRun& run) {
  if (!exited(run, 0)) return "";
  const StatusLine line = status_line_of(run);
  if (line.outcome == kStatusNoMessages) return std::string(kEmptyAreaSummary);
  if (line.outcome == kStatusEnded) return std::string(line.text);
  return "";
}

}  // namespace sbspacer
