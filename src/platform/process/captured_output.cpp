#include "platform/process/captured_output.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {
namespace {

int kept_capture = -1;

}  // namespace

int open_output_capture() {
  if (kept_capture < 0) kept_capture = memfd_create("sbspacer-output", MFD_CLOEXEC);
  return kept_capture;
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
  // Nearly every capture stays empty (a rename prints only when it fails):
  // only one written to is emptied, for the next writer to start at 0.
  // One that cannot be emptied is dropped, not to show its bytes twice.
  if (!bytes.empty() && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    if (fd == kept_capture) kept_capture = -1;
  }
  return bytes;
}

}  // namespace sbspacer
