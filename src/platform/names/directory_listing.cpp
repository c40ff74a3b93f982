/*
 * Wraps the C directory calls: opening a stream on the current directory, walking its entries,
 * looking at one of them and asking for free space. Failures go to throw_errno_error, except that
 * a vanished entry and unknown free space come back as plain values.
 */
#include "platform/names/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/os_error.h"

namespace sbspacer {
namespace {

EntryType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      return EntryType::kUnknown;  // the file system does not say: asked when needed
    default:
      return EntryType::kOther;
  }
}

}  // namespace

DirectoryHandle open_current_directory() {
  DIR* opened = opendir(".");
  if (opened == nullptr) throw_errno_error(errno, OperationKind::kOpen, ".");
  // Built directly in the caller's object, as the handle cannot be copied.
  return DirectoryHandle(opened);
}

void read_entries(DirectoryHandle& directory,
                  const std::function<void(std::string_view, EntryType)>& visit) {
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each entry, as `visit` may have changed it.
  errno = 0;
  while (const dirent* entry = readdir(directory.directory)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") visit(name, type_of_dirent(entry->d_type));
    errno = 0;
  }
  if (errno != 0) throw_errno_error(errno, OperationKind::kRead, ".");
}

std::optional<EntryLook> look_at_entry(const DirectoryHandle& directory, const std::string& name) {
  struct stat info {};
  // A symlink is described itself, not its target.
  if (fstatat(dirfd(directory.directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;  // removed meanwhile
    throw_errno_error(errno, OperationKind::kRead, ".");
  }
  return EntryLook{S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtime)};
}

std::uint64_t free_bytes_in_current_directory() {
  struct statvfs info {};
  // So 0 means a failed call as well as a full file system.
  if (statvfs(".", &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace sbspacer
