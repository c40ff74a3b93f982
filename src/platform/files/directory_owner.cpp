#include "platform/files/directory_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {

int give_new_file_to_directory_owner(int fd) {
  if (geteuid() != 0) return 0;
  struct stat directory {};
  if (::stat(".", &directory) != 0) return errno;
  // EPERM: root without the right to give files away, as on a share that
  // maps root to nobody; the file stays as created, as a copied owner does.
  if (::fchown(fd, directory.st_uid, directory.st_gid) != 0 && errno != EPERM &&
      !is_not_supported_by_file_system(errno)) {
    return errno;
  }
  return 0;
}

bool is_not_supported_by_file_system(int error_number) {
  return error_number == ENOSYS || error_number == EOPNOTSUPP;
}

}  // namespace sbspacer
