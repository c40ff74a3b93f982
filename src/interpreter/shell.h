// The bundled command interpreter: the few DOS commands the mail pass needs.
//
//   DIR [filespec] [> file | >> file]   lists matching 8.3 entries, DOS layout
//   REN old new  (also RENAME)          renames, never replacing a file
//
// Names are DOS names (see platform/names/dos_names.h). Anything else is "Bad
// command or file name". A command that succeeds prints nothing of its own.
#pragma once

#include <optional>
#include <string_view>

#include "failure/failure.h"
#include "platform/names/directory_watch.h"

namespace sbspacer {

struct ShellOutcome {
  int status = 1;  // the exit status: 0 on success, non-zero when the command failed
  // The first thing that went wrong while the command did its work, at
  // the interpreter's step that met it: the directory or an
  // entry that could not be read, a redirect target that could not be
  // opened, truncated, written in full or closed, a rename the system
  // refused with an error of its own (EIO, say), memory. None when all went
  // well, and none when the command only refused (a bad command, a REN
  // whose file is gone or whose new name is taken: the check after a
  // rename judges it).
  std::optional<Failure> failure;
};

// Runs one command line in the current directory, writing what the command
// prints to `output_fd` unless the line redirects it. What went wrong is
// also shown as DOS shows it, on `output_fd` or in the redirect target.
ShellOutcome run_shell_command(Directory& directory, std::string_view command_line, int output_fd);

}  // namespace sbspacer
