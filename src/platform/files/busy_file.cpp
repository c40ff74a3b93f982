#include "platform/files/busy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {

int take_busy_file(const std::string& path, BusyFile& lock) {
  // Mode 0666 less the umask, as crashmail creates it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Without its identity it could not be let go safely: not taken.
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return error;
  }
  ::close(fd);
  lock.path = path;
  lock.held = true;
  lock.device = info.st_dev;
  lock.inode = info.st_ino;
  return 0;
}

void release_busy_file(BusyFile& lock) {
  if (!lock.held) return;
  lock.held = false;
  struct stat info {};
  if (::lstat(lock.path.c_str(), &info) != 0) return;
  if (info.st_dev != lock.device || info.st_ino != lock.inode) return;
  ::unlink(lock.path.c_str());
}

}  // namespace sbspacer
