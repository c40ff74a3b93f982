#include "platform/process/stop_notice.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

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
  struct sigaction note {};
  note.sa_handler = note_request;
  sigemptyset(&note.sa_mask);
  // No SA_RESTART: a wait for the program ends early, and is simply taken up again.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &note, nullptr);
}

bool stop_noticed() {
  return requested.load();
}

}  // namespace sbspacer
