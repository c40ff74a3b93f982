#include "platform/files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace sbspacer {

DirectoryLock lock_current_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno_error(errno, OperationKind::kOpen, ".");
  DirectoryLock lock{OpenFile(fd, ".")};
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return lock;
  // NFS locks a file opened read-only not at all (EBADF), shares may not
  // lock: the lock on the run log still keeps runs apart there.
  if (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS ||
      errno == EINVAL) {
    return lock;
  }
  // EWOULDBLOCK: another run has it, the sharing conflict of DOS.
  throw_errno_error(errno, OperationKind::kOpen, ".");
}

}  // namespace sbspacer
