// Ctrl-Z (SIGTSTP) with the screen taken: the terminal is handed back to
// the user (cursor shown, the whole screen scrolling) before the program
// stops, and taken again when it is continued (fg, SIGCONT). The handler
// only writes bytes prepared beforehand, which is all a signal handler may do.
// A Ctrl-Z while a message is away from its name waits until it is back
// (StopHold, stop_requests.h), and only then does the handler run.
#pragma once

#include <string_view>

namespace sbspacer {

// Sets what is written to `fd` just before a stop and just after the
// continue; empty texts when the program does not hold the terminal. The
// first call takes over SIGTSTP, unless the user ignores it. A text that
// does not fit the room kept for it is not written.
void set_suspend_bytes(int fd, std::string_view before_stop, std::string_view after_continue);

// Whether the program was stopped and continued since the last call.
bool resumed_since_last_asked();

// Gives SIGTSTP back as the user had it.
void release_suspend();

}  // namespace sbspacer
