/*
 * The handler only sets a flag, which ordinary code polls, clears or sets itself.
 */
#include "platform/process/io_signal.h"

#include <signal.h>

#include "platform/process/signals.h"

namespace sbspacer {
namespace {

// Starts at 1, so the first check reports pending before any signal has come.
volatile sig_atomic_t io_signal_came = 1;

void note_io_signal(int) {
  io_signal_came = 1;
}

}  // namespace

void catch_io_signal() {
  take_signals(SignalUse::kIoEvent, note_io_signal);
}

bool io_signal_pending() {
  return io_signal_came != 0;
}

void clear_io_signal() {
  io_signal_came = 0;
}

void mark_io_signal_pending() {
  io_signal_came = 1;
}

}  // namespace sbspacer
