#include "platform/process/broken_pipe.h"

#include <signal.h>

namespace sbspacer {
namespace {

void ignore_broken_pipe(int) {}

}  // namespace

void survive_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = ignore_broken_pipe;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace sbspacer
