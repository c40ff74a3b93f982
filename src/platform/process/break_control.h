// Ctrl-C (the platform's break) has no effect on the program: a message is
// never left half replaced. Nor on the interpreter it starts, which it
// inherits ignored: a REN broken off would leave a message under its
// scratch name.
#pragma once

namespace sbspacer {

// Switches break checking off for the run: SIGINT and SIGQUIT are ignored,
// the user's setting for each remembered.
void disable_break();

// Sets it back to the user's setting, at every end of the run.
void restore_break();

}  // namespace sbspacer
