#include "platform/terminal/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/byte_writes.h"

namespace sbspacer {
namespace {

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected
// to the journal; a stream redirected since is another file.
bool is_journal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  return std::string(stream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace

bool write_standard_output(std::string_view bytes) {
  return write_all_bytes(STDOUT_FILENO, bytes) == 0;
}

bool write_standard_error(std::string_view bytes) {
  return write_all_bytes(STDERR_FILENO, bytes) == 0;
}

bool standard_output_is_journal() {
  return is_journal(STDOUT_FILENO);
}

bool standard_error_is_journal() {
  return is_journal(STDERR_FILENO);
}

}  // namespace sbspacer
