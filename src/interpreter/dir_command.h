// DIR [filespec]: lists the 8.3 entries of the current directory that match
// the filespec, in the DOS layout the mail pass reads back.
#pragma once

#include <span>
#include <string_view>

#include "interpreter/shell_output.h"

namespace sbspacer {

// Returns 0 when the listing was written in full, "File not found" in
// place of the entries when none matched; 1 when it was not, or the
// command line was wrong. What kept it from being read is thrown.
int run_dir_command(std::span<const std::string_view> arguments, ShellOutput& output);

}  // namespace sbspacer
