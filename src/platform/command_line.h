// Running a command line through the command interpreter.
#pragma once

#include <cstddef>
#include <string_view>

namespace sbspacer {

struct Screen;  // platform/screen.h

// The interpreter's limit on a command line.
inline constexpr std::size_t kMaxCommandLineLength = 124;

// The command interpreter as the run holds it, for the listing and every
// rename. Either interpreter may print to the program's output, and one of
// its own may move the cursor: each command takes the terminal from
// `screen` and hands it back, so that those who run commands need not
// know there is one.
struct CommandRunner {
  Screen& screen;
};

// Runs the command line through the program named by the first environment
// entry that begins with exactly "COMSPEC=", as `interpreter /C command-line`
// in the current directory with the program's environment, and waits for it
// to finish. What it prints and its exit status are not looked at. A
// command line over 124 bytes, or an interpreter that cannot be started, is
// "Illegal function call".
//
// Without such an entry the built-in interpreter (the one that sbspacer-cmd
// runs) runs it in this process, and what went wrong while a command did
// its work is thrown as that Failure: a listing that could not read the
// directory or write its file in full. A command that only refuses (a DIR
// matching nothing, a REN) is not looked at, as with any interpreter.
void run_command_line(CommandRunner& interpreter, std::string_view command_line);

}  // namespace sbspacer
