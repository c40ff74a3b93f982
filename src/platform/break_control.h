// Ctrl-C (the platform's break) has no effect on the program: a message is
// never left half replaced. The interpreter runs with the user's setting.
#pragma once

namespace sbspacer {

// Switches break checking off for the run.
void disable_break();

// Sets it back to the user's setting, at every end of the run.
void restore_break();

}  // namespace sbspacer
