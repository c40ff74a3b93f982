#include "platform/stop_notice.h"

#include <signal.h>

#include <initializer_list>

namespace sbspacer {
namespace {

volatile sig_atomic_t requested = 0;

void note_request(int) {
  requested = 1;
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
  return requested != 0;
}

}  // namespace sbspacer
