// SIGIO, which the kernel sends for two things the run asks for: an event
// queued on the directory watch, and the break of a read lease on a
// message. Its default action ends the process, so one handler, set once
// for the whole run and never taken back, takes it for both: it only notes
// that the signal came, and each user asks the kernel what happened.
#pragma once

namespace sbspacer {

// Sets the handler; later calls do nothing. It never cuts short a read, a
// write or the wait for the interpreter (SA_RESTART), and it is a handler,
// not SIG_IGN, which would stay ignored in every program the run starts.
void catch_io_signal();

// Whether the signal came since the last clear_io_signal, or was marked
// pending since.
bool io_signal_pending();
void clear_io_signal();
void mark_io_signal_pending();

}  // namespace sbspacer
