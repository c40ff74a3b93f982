// DIR [filespec]: lists the 8.3 entries of the current directory that match
// the filespec, in the DOS layout the mail pass reads back.
#pragma once

#include <span>
#include <string_view>

#include "platform/shell/shell_output.h"

namespace sbspacer {

// Returns 0 when at least one entry matched, 1 otherwise ("File not found").
int run_dir_command(std::span<const std::string_view> arguments, ShellOutput& output);

}  // namespace sbspacer
