// Running a command line through the command interpreter.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/names/directory_watch.h"

namespace sbspacer {

struct Screen;  // platform/screen.h

// The interpreter's limit on a command line.
inline constexpr std::size_t kMaxCommandLineLength = 124;

// The command interpreter as the run holds it, for the listing and every
// rename. Either interpreter may print to the program's output, and one of
// its own may move the cursor: each command takes the terminal from
// `screen` and hands it back, so that those who run commands need not
// know there is one. The built-in interpreter looks names up in the
// run's `directory`; after another it reads the directory's index again.
struct CommandRunner {
  Screen& screen;
  Directory& directory;
};

// Whether the command lines run through the built-in interpreter, in this
// process (no "COMSPEC=" entry): then the run may make a rename's work
// itself, in one call, where an outside interpreter's REN cannot.
bool runs_built_in(const CommandRunner& interpreter);

// How the interpreter ended: its exit status, or the signal that ended it.
struct CommandEnd {
  int exit_status = 0;
  int signal = 0;  // 0 when it exited
};

// Runs the command line through the program named by the first environment
// entry that begins with exactly "COMSPEC=", as `interpreter /C command-line`
// in the current directory with the program's environment, and waits for it
// to finish. What it prints is not looked at; how it ended is returned,
// for the caller to judge. A command line over 124 bytes, or an
// interpreter that cannot be started or whose end cannot be learned, is
// "Illegal function call".
//
// Without such an entry the built-in interpreter (the one that sbspacer-cmd
// runs) runs it in this process, and what went wrong while a command did
// its work is thrown as that OsError: a listing that could not read the
// directory or write its file in full, a rename that the system refused
// with an error of its own. A command that only refuses (a REN whose file
// is gone or whose new name is taken) ends with a non-zero status, as with
// any interpreter.
CommandEnd run_command_line(CommandRunner& interpreter, std::string_view command_line);

}  // namespace sbspacer
