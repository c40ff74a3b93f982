#include "platform/process/io_signal.h"

#include <signal.h>

namespace sbspacer {
namespace {

volatile sig_atomic_t io_signal_came = 1;

void note_io_signal(int) {
  io_signal_came = 1;
}

}  // namespace

void catch_io_signal() {
  static bool caught = false;
  if (caught) return;
  struct sigaction action {};
  action.sa_handler = note_io_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  caught = sigaction(SIGIO, &action, nullptr) == 0;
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
