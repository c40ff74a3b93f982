// What went wrong in one area, in one line of text for the sysop, from how
// its run ended and the line it wrote for programs (platform/status_channel.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/process/child_program.h"

namespace sbspacer {

// "" when the run ended normally (exit status 0); otherwise what ended it:
// its failure report, "Disk full: 5.MSG in module SBSPACER at address
// 0404:001C", or why sbspacer could not run or how it ended.
std::string area_failure_text(const ProgramRun& run);

// Whether sbspacer stopped at once because another holds the area's lock
// (on its directory, or an earlier version's on its run log): this run
// touched nothing. Whether the holder is a run padding the area is for
// area_holder.h to say.
bool padded_by_another_run(const ProgramRun& run);

// What an area without messages counts.
inline constexpr std::string_view kEmptyAreaSummary = "Processed 0 messages.  Rewrote 0 messages.";

// The summary of a run that ended normally, "Processed N messages.
// Rewrote M messages." (kEmptyAreaSummary when it found no messages); ""
// when it told none.
std::string run_summary(const ProgramRun& run);

}  // namespace sbspacer
