/*
 * Writes a text whole, unbuffered, to standard output or standard error through one shared loop;
 * failure shows only in the result.
 */
#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace sbspacer {
namespace {

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero bytes taken also counts as failure, since retrying could loop forever.
    if (written <= 0) return false;
    // After 3 of 10 bytes, the next write offers the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view bytes) {
  return write_whole(STDOUT_FILENO, bytes);
}

bool write_standard_error(std::string_view bytes) {
  return write_whole(STDERR_FILENO, bytes);
}

}  // namespace sbspacer
