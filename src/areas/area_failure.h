// What went wrong in one area, in one line of text for the sysop.
#pragma once

#include <string>
#include <string_view>

#include "platform/child_program.h"

namespace sbspacer {

// How much of sbspacer's output is kept: its failure report is the last
// line it writes, far shorter than this.
inline constexpr std::size_t kOutputTailBytes = 4096;

// The text of the failure report in sbspacer's output, "Disk full in module
// SBSPACER at address 0404:001C": the last line holding " in module
// SBSPACER at address ", without its CR LF. "" when there is none.
std::string failure_report_in(std::string_view output);

// "" when the run ended normally (exit status 0); otherwise what ended it:
// the failure report's text, or why sbspacer could not run or how it ended.
std::string area_failure_text(const ProgramRun& run);

// Whether sbspacer stopped at once because another run holds the area's
// run log (its report at step 0105 with EWOULDBLOCK): that run is padding
// the area at this very moment, and this one touched nothing.
bool padded_by_another_run(const ProgramRun& run);

// What an area without messages counts.
inline constexpr std::string_view kEmptyAreaSummary = "Processed 0 messages.  Rewrote 0 messages.";

// The summary of a run that ended normally, "Processed N messages.
// Rewrote M messages.", from its output (kEmptyAreaSummary when it found
// no messages); "" when there is none.
std::string run_summary_in(std::string_view output);

}  // namespace sbspacer
