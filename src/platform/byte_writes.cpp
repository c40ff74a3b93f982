/*
 * Writes a byte string completely through one retry loop, which both public functions share; they
 * differ only in the system call they pass in. Empty input returns 0 without a call.
 */
#include "platform/byte_writes.h"

#include <unistd.h>

#include <cerrno>

namespace sbspacer {
namespace {

// One loop for both: `put` makes a single write of what is left.
template <typename Put>
int write_until_done(std::string_view bytes, Put put) {
  std::uint64_t done = 0;
  while (!bytes.empty()) {
    ssize_t written = put(bytes, done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    // After a short write of 4 bytes out of 10, the next call gets the remaining 6, at offset + 4
    // when positioned.
    bytes.remove_prefix(static_cast<std::size_t>(written));
    done += static_cast<std::uint64_t>(written);
  }
  return 0;
}

}  // namespace

int write_all_bytes(int fd, std::string_view bytes) {
  return write_until_done(bytes, [fd](std::string_view rest, std::uint64_t) {
    return ::write(fd, rest.data(), rest.size());
  });
}

int write_all_bytes_at(int fd, std::string_view bytes, std::uint64_t offset) {
  return write_until_done(bytes, [fd, offset](std::string_view rest, std::uint64_t done) {
    return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
  });
}

}  // namespace sbspacer
