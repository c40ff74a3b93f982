// REN old new (also RENAME): renames one file or directory of the current
// directory, never replacing an entry that answers to the new name.
#pragma once

#include <span>
#include <string_view>

#include "interpreter/shell_output.h"
#include "platform/names/directory_watch.h"

namespace sbspacer {

// Returns 0 after the rename, 1 with a DOS message otherwise.
int run_ren_command(Directory& directory, std::span<const std::string_view> arguments,
                    ShellOutput& output);

}  // namespace sbspacer
