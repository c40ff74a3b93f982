#include "platform/process/captured_output.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {

int open_output_capture() {
  return memfd_create("sbspacer-output", MFD_CLOEXEC);
}

std::string take_captured_output(int fd) {
  std::string bytes;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  close(fd);
  return bytes;
}

}  // namespace sbspacer
