/*
 * Reads a file in pieces of up to 8 KiB with the plain system calls and hands a failure back as an
 * errno value.
 */
#include "platform/named_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {

int read_named_file(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Kept at once, since close may change errno.
    if (got < 0) error = errno;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return error;
}

}  // namespace sbspacer
