#include "platform/stop_notice.h"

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

// A handler, not SIG_IGN: an ignored signal would stay ignored in sbspacer.
void ignore_broken_pipe(int) {}

}  // namespace

void notice_stop_requests() {
  struct sigaction note {};
  note.sa_handler = note_request;
  sigemptyset(&note.sa_mask);
  // No SA_RESTART: a wait for the program ends early, and is simply taken up again.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &note, nullptr);
}

void survive_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = ignore_broken_pipe;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool stop_noticed() {
  return requested.load();
}

}  // namespace sbspacer
