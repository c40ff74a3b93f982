/*
 * Reads a descriptor number that the starting program left in the environment, and sends one line
 * through such a descriptor; a number that fails a check becomes -1, which the writer takes as
 * nothing to do.
 */
#include "platform/process/status_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sbspacer {

int take_status_descriptor() {
  const char* value = std::getenv(std::string(kStatusVariable).c_str());
  if (value == nullptr || *value == '\0') return -1;
  int fd = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    // Tested before the multiplication: 100000 may still grow to 1000009, but anything larger is
    // refused, so fd cannot overflow.
    if (*digit < '0' || *digit > '9' || fd > 100000) return -1;
    fd = fd * 10 + (*digit - '0');
  }
  if (fd < 3) return -1;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return -1;
  return fd;
}

void write_status_line(int fd, std::string_view line) {
  if (fd < 0) return;
  const std::string text = std::string(line) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

}  // namespace sbspacer
