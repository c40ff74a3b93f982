#include "platform/process/stop_requests.h"

namespace sbspacer {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP};
// Ctrl-Z, and a background job's read or write of the terminal: each stops
// the process where it stands, which must not be while a message is away
// from its name. Held, they stop it once the hold ends.
constexpr int kJobStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The first signal that asked for a stop, 0 while none has. Written only by
// the handler and by the safe point, which reads and clears it.
volatile sig_atomic_t requested_signal = 0;

struct SavedActions {
  bool saved = false;
  struct sigaction actions[2];
};

SavedActions saved_actions;

void record_stop_request(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kStopSignals) sigaddset(&signals, signal_number);
  return signals;
}

void add_job_stops(sigset_t& signals) {
  for (int signal_number : kJobStopSignals) sigaddset(&signals, signal_number);
}

}  // namespace

void catch_stop_requests() {
  if (saved_actions.saved) return;
  struct sigaction record {};
  record.sa_handler = record_stop_request;
  record.sa_mask = stop_signals();
  // A recorded request must not break off a read or a write under way.
  record.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    sigaction(kStopSignals[i], nullptr, &saved_actions.actions[i]);
    if (saved_actions.actions[i].sa_handler != SIG_IGN) {
      sigaction(kStopSignals[i], &record, nullptr);
    }
  }
  requested_signal = 0;
  saved_actions.saved = true;
}

void release_stop_requests() {
  if (!saved_actions.saved) return;
  for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &saved_actions.actions[i], nullptr);
  saved_actions.saved = false;
  requested_signal = 0;
}

namespace {

// Holds in force in this thread: within the first, the signals are
// blocked already, and only the first gives them back.
thread_local int holds_in_force = 0;

}  // namespace

StopHold::StopHold() {
  sigemptyset(&saved);
  if (holds_in_force++ > 0) return;
  sigset_t signals = stop_signals();
  add_job_stops(signals);
  sigprocmask(SIG_BLOCK, &signals, &saved);
}

StopHold::~StopHold() {
  if (--holds_in_force > 0) return;
  // A request that came while held is taken by the handler right here,
  // and a Ctrl-Z stops the process here, with every message under its name.
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

bool stops_held() {
  return holds_in_force > 0;
}

sigset_t started_program_mask(sigset_t ordinary) {
  if (stops_held()) add_job_stops(ordinary);
  return ordinary;
}

int take_stop_request() {
  int signal_number = requested_signal;
  if (signal_number != 0) requested_signal = 0;
  return signal_number;
}

}  // namespace sbspacer
