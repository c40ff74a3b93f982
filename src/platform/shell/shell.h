// The bundled command interpreter: the few DOS commands the mail pass needs.
//
//   DIR [filespec] [> file | >> file]   lists matching 8.3 entries, DOS layout
//   REN old new  (also RENAME)          renames, never replacing a file
//
// Names are DOS names (see platform/dos_names.h). Anything else is "Bad
// command or file name". A command that succeeds prints nothing of its own.
#pragma once

#include <string_view>

namespace sbspacer {

// Runs one command line in the current directory, writing what the command
// prints to `output_fd` unless the line redirects it. Returns the exit
// status: 0 on success, non-zero when the command failed.
int run_shell_command(std::string_view command_line, int output_fd);

}  // namespace sbspacer
