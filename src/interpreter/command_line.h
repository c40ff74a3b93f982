// Running a command line through the interpreter the run chose: the
// built-in one (shell.h) in this process, or the program COMSPEC named.
// It sits above both: an outside interpreter is started through the
// platform, the built-in one is called.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/names/directory_watch.h"

namespace sbspacer {

struct Screen;  // platform/terminal/screen.h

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
  // The program that runs every command line, chosen once when the run
  // starts (the value of its COMSPEC entry, an empty one too); none: the
  // built-in interpreter, in this process.
  std::optional<std::string> outside_interpreter;
};

// Whether the built-in interpreter runs the command lines, in this process.
bool runs_built_in(const CommandRunner& interpreter);

// How the interpreter ended: its exit status, or the signal that ended it.
struct CommandEnd {
  int exit_status = 0;
  int signal = 0;  // 0 when it exited
};

// Runs the command line through the outside interpreter, as `interpreter
// /C command-line` in the current directory with the program's
// environment, and waits for it to finish. What it prints is not looked
// at; how it ended is returned, for the caller to judge. A command line
// over 124 bytes, or an interpreter that cannot be started or whose end
// cannot be learned, is "Illegal function call".
//
// Without one the built-in interpreter (the one that sbspacer-cmd runs)
// runs it in this process, and what went wrong while a command did its
// work is thrown as that Failure: a listing that could not read the
// directory or write its file in full, a rename that the system refused
// with an error of its own. A command that only refuses (a REN whose file
// is gone or whose new name is taken) ends with a non-zero status, as with
// any interpreter.
CommandEnd run_command_line(CommandRunner& interpreter, std::string_view command_line);

}  // namespace sbspacer
