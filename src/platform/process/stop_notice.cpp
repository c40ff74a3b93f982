#include "platform/process/stop_notice.h"

#include <atomic>

#include "platform/process/signals.h"

namespace sbspacer {
namespace {

// Set by the handler, read by every thread that starts an area.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void note_request(int) {
  requested.store(true);
}

}  // namespace

void notice_stop_requests() {
  take_signals(SignalUse::kAreasStopRequest, note_request);
}

bool stop_noticed() {
  return requested.load();
}

}  // namespace sbspacer
