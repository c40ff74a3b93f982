// Stop requests wait for a safe point. SIGTERM (kill, a shutdown) and
// SIGHUP (a session that went away) never end the run while a message is
// between its delete and the check after its rename: their handler only
// records the request, the critical windows hold the signals back, and a
// safe point turns a recorded request into a Failure ("Break"), which ends
// the run through the failure report like any other.
#pragma once

#include <signal.h>

namespace sbspacer {

// Takes over SIGTERM and SIGHUP for the run. A signal the user ignores
// (nohup) stays ignored.
void catch_stop_requests();

// Gives both back as the user had them; a request not yet met is dropped.
// From then on a stop request ends the process at once.
void release_stop_requests();

// While one lives, SIGTERM and SIGHUP are blocked and wait; what arrived
// is recorded when the hold ends and met at the next safe point. An
// interpreter started meanwhile gets them unblocked, so that they still
// end one that hangs. Ctrl-Z (SIGTSTP) and the terminal's stops of a
// background job (SIGTTIN, SIGTTOU) wait too, in the program and in such
// an interpreter, and stop the process as the hold ends. A hold within
// another costs nothing: the outer one holds the signals.
struct StopHold {
  sigset_t saved;
  StopHold();
  ~StopHold();
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;
};

// Whether a hold lives: nothing may then wait on a terminal or a reader of
// standard output, since the wait would keep a message away from its name.
bool stops_held();

// The signal mask for a program started now, from the program's ordinary
// one: while a hold lives, the stop signals stay held in it too, so that a
// Ctrl-Z cannot stop an interpreter half way through a rename.
sigset_t started_program_mask(sigset_t ordinary);

// The signal of a stop requested since the last call, once; 0 when none.
int take_stop_request();

}  // namespace sbspacer
