#include "platform/process/stop_requests.h"

#include "platform/process/signals.h"

namespace sbspacer {
namespace {

// The first signal that asked for a stop, 0 while none has. Written only by
// the handler and by the safe point, which reads and clears it.
volatile sig_atomic_t requested_signal = 0;

void record_stop_request(int signal_number) {
  if (requested_signal == 0) requested_signal = signal_number;
}

sigset_t stop_signals() {
  return signals_of(SignalUse::kStopRequest);
}

void add_job_stops(sigset_t& signals) {
  const sigset_t job_stops = signals_of(SignalUse::kJobStop);
  sigorset(&signals, &signals, &job_stops);
}

}  // namespace

void catch_stop_requests() {
  if (signals_taken(SignalUse::kStopRequest)) return;
  take_signals(SignalUse::kStopRequest, record_stop_request);
  requested_signal = 0;
}

void release_stop_requests() {
  if (!signals_taken(SignalUse::kStopRequest)) return;
  give_back_signals(SignalUse::kStopRequest);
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
