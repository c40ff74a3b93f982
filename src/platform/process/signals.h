// Every signal that sbspacer, sbspacer-cmd and sbspacer-areas catch, block,
// ignore or defer is a row of the table in signals.cpp, which says what each
// program does with it and why; the user's setting of each signal taken is
// kept here, and given back from here.
#pragma once

#include <signal.h>

namespace sbspacer {

// What a program takes a signal for. Each use has its rows in the table,
// and one module that takes and gives them back.
enum class SignalUse {
  kBreak,             // break_control.h: sbspacer ignores Ctrl-C and Ctrl-backslash
  kStopRequest,       // stop_requests.h: sbspacer meets SIGTERM, SIGHUP at a safe point
  kSuspend,           // terminal_suspend.h: sbspacer hands the terminal back on Ctrl-Z
  kIoEvent,           // io_signal.h: sbspacer's watch and read lease are told by SIGIO
  kFileSizeLimit,     // file_size_limit.h: sbspacer and sbspacer-cmd ignore SIGXFSZ
  kBrokenPipe,        // broken_pipe.h: sbspacer and sbspacer-areas survive SIGPIPE
  kInterpreterPipe,   // sbspacer-cmd ignores SIGPIPE
  kAreasStopRequest,  // stop_notice.h: sbspacer-areas notes SIGINT, SIGTERM, SIGHUP
  kJobStop,           // stop_requests.h: sbspacer's job stops wait while a message is aside
  kChildEnds,         // child_start.h: sbspacer and sbspacer-areas keep SIGCHLD at its default
};

// Sets the action the table gives the signals of `use`, with `handler`
// where its rows name the taking module's own, each user's setting kept
// first. A signal the user ignores stays ignored where its row says so.
// Nothing when they are taken already.
void take_signals(SignalUse use, void (*handler)(int) = nullptr);

// Sets each back as the user had it; nothing when they are not taken.
void give_back_signals(SignalUse use);

bool signals_taken(SignalUse use);

// The action the table gives the signals of `use`: for a handler that sets
// its own again. Async-signal-safe.
struct sigaction signal_action(SignalUse use, void (*handler)(int));

// The signals of `use`, as a set to block.
sigset_t signals_of(SignalUse use);

// The signal mask the program had when it took break checking over, before
// any window held a signal back: the one a started program gets, so that a
// stop request or a hang-up can end an interpreter that hangs.
sigset_t ordinary_signal_mask();

}  // namespace sbspacer
