#include "platform/stop_requests.h"

#include "platform/failure.h"
#include "platform/signals.h"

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

StopHold::StopHold() {
  sigset_t signals = stop_signals();
  sigprocmask(SIG_BLOCK, &signals, &saved);
}

StopHold::~StopHold() {
  // A request that came while held is taken by the handler right here.
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void check_stop_requests() {
  int signal_number = requested_signal;
  if (signal_number == 0) return;
  requested_signal = 0;
  throw Failure{FailureKind::kBreak, FailureSite::kStopRequested, signal_number, ""};
}

}  // namespace sbspacer
