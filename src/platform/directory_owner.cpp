/*
 * Reads the current directory's owner and group and applies them through the open descriptor, only
 * for effective root.
 */
#include "platform/directory_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sbspacer {

int give_new_file_to_directory_owner(int fd) {
  if (geteuid() != 0) return 0;
  struct stat directory {};
  if (::stat(".", &directory) != 0) return errno;
  if (::fchown(fd, directory.st_uid, directory.st_gid) != 0) return errno;
  return 0;
}

}  // namespace sbspacer
