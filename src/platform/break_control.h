// Ctrl-C (the platform's break) has no effect on the program: a message is
// never left half replaced. The interpreter runs with the user's setting.
#pragma once

#include <signal.h>

namespace sbspacer {

// Switches break checking off for the run: SIGINT and SIGQUIT are ignored,
// the user's setting for each remembered.
void disable_break();

// Sets it back to the user's setting, at every end of the run.
void restore_break();

// The signals a child must get back at their default action: those the
// user had not ignored. Empty while break checking is on.
sigset_t signals_to_default_for_child();

}  // namespace sbspacer
