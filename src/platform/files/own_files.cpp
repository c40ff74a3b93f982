#include "platform/files/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/names/directory_watch.h"
#include "platform/names/dos_names.h"

namespace sbspacer {

bool delete_own_leftover(Directory& directory, std::string_view dos_name, const OpenFile& file) {
  const ResolvedName resolved = resolve_dos_name(directory, dos_name);
  if (resolved.type != EntryType::kRegular) return false;
  struct stat info {};
  if (fstatat(AT_FDCWD, resolved.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw_errno_error(errno, OperationKind::kDelete, resolved.name);
  }
  if (FileIdentity{info.st_dev, info.st_ino} != file.attributes.identity) return false;
  if (::unlink(resolved.name.c_str()) != 0) {
    throw_errno_error(errno, OperationKind::kDelete, resolved.name);
  }
  note_entry_removed(directory, resolved.name);
  return true;
}

// Not the read-only rule of a delete: the run made this file, and only the
// directory's permission decides whether it may go.
bool remove_own_file(Directory& directory, std::string_view dos_name,
                     const OpenFile& file) noexcept {
  try {
    return delete_own_leftover(directory, dos_name, file);
  } catch (...) {
    return false;  // the name cannot be looked up, or the entry not removed: it stays
  }
}

}  // namespace sbspacer
