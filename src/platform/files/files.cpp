#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/byte_writes.h"
#include "platform/files/directory_owner.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_names.h"

namespace sbspacer {
namespace {

constexpr mode_t kNewFileMode = 0666;  // before the umask, as any editor creates files

[[noreturn]] void fail(OperationKind operation, const std::string& name) {
  throw_errno_error(errno, operation, name);
}

void refuse_unless_regular(EntryType type, const std::string& name) {
  if (type == EntryType::kNone) throw_errno_error(ENOENT, OperationKind::kOpen, name);
  if (type != EntryType::kRegular) throw_errno_error(EISDIR, OperationKind::kOpen, name);
}

FileIdentity identity_of(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

FileAttributes attributes_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), info.st_mode & 07777, info.st_uid, info.st_gid,
          identity_of(info)};
}

// The identity of the entry of this exact name, none when there is none.
// Asked by name on purpose: it tells which file the name leads to now (a
// message replaced, a copy swapped), which no descriptor the run holds can
// tell. Every identity check before and after a move or a rename is one.
std::optional<FileIdentity> exact_entry_identity(const std::string& name) {
  struct stat info {};
  if (fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return identity_of(info);
  if (errno == ENOENT) return std::nullopt;
  fail(OperationKind::kOpen, name);
}

// The identity of the entry that answers to the DOS name, none when no entry does.
std::optional<FileIdentity> entry_identity(const ResolvedName& resolved) {
  if (resolved.type == EntryType::kNone) return std::nullopt;
  return exact_entry_identity(resolved.name);
}

// The entry that answers to the DOS name now, and which file it is: the
// one look behind every check of a name against a file the run holds.
struct NamedEntry {
  ResolvedName resolved;
  std::optional<FileIdentity> identity;  // none when no entry answers
};

NamedEntry look_up_entry(Directory& directory, std::string_view dos_name) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  const std::optional<FileIdentity> identity = entry_identity(resolved);
  return {std::move(resolved), identity};
}

// Whether more than one entry answers to the DOS name now.
bool has_twins(Directory& directory, const std::string& dos_name) {
  try {
    resolve_dos_name(directory, dos_name);
  } catch (const OsError& failure) {
    if (failure.part == FailedPart::kTwins) return true;
    throw;
  }
  return false;
}

// DOS refuses to delete a read-only file; without write permission a file counts as one.
void refuse_unless_deletable(const ResolvedName& resolved) {
  if (resolved.type == EntryType::kNone) {
    throw_errno_error(ENOENT, OperationKind::kDelete, resolved.name);
  }
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_error(EISDIR, OperationKind::kDelete, resolved.name);
  }
  if (resolved.type == EntryType::kRegular &&
      faccessat(AT_FDCWD, resolved.name.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(OperationKind::kDelete, resolved.name);
  }
}

// refuse_unless_deletable, for an entry just seen to be the file read:
// false when it is gone since (another program renamed or deleted it in
// between, as crashmaint PACK does), which stands.
bool still_deletable(const ResolvedName& resolved) {
  try {
    refuse_unless_deletable(resolved);
  } catch (const OsError& error) {
    if (error.error_number == ENOENT) return false;
    throw;
  }
  return true;
}

void delete_resolved(Directory& directory, const ResolvedName& resolved) {
  refuse_unless_deletable(resolved);
  if (::unlink(resolved.name.c_str()) != 0) fail(OperationKind::kDelete, resolved.name);
  note_entry_removed(directory, resolved.name);
}

// O_NONBLOCK keeps a pipe or device put there from stalling the open.
OpenFile open_unchecked(const std::string& name, int flags, OperationKind operation) {
  int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
  if (fd < 0) fail(operation, name);
  return OpenFile(fd, name);
}

// Opens the name and makes sure a regular file was opened.
OpenFile open_regular_file(const std::string& name, int flags, OperationKind operation) {
  OpenFile file = open_unchecked(name, flags, operation);
  learn_attributes(file);
  return file;
}

// Opens the resolved entry to write into, by the rules of every file the
// program writes beside the mail: never through a symbolic link, never
// anything but a regular file, never a file with another link, which may
// be any file elsewhere (refused with `linked_error`, as the caller's
// refusal of a symbolic link reads). A device or pipe put there meanwhile
// neither stalls the open nor becomes the controlling terminal. A file it
// creates is given to the directory's owner.
OpenFile open_own_file(Directory& directory, const ResolvedName& resolved, int flags,
                       int linked_error) {
  const bool creating = resolved.type == EntryType::kNone;
  int fd = -1;
  do {
    fd = ::open(resolved.name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(creating ? OperationKind::kCreate : OperationKind::kOpen, resolved.name);
  OpenFile file(fd, resolved.name);
  struct stat info {};
  if (fstat(fd, &info) != 0) fail(OperationKind::kOpen, file.name);
  if (!S_ISREG(info.st_mode)) throw_errno_error(EISDIR, OperationKind::kOpen, file.name);
  if (info.st_nlink > 1) throw_errno_error(linked_error, OperationKind::kOpen, file.name);
  file.attributes = attributes_of(info);
  if (creating) {
    note_entry_made(directory, file.name, EntryType::kRegular);
    if (int error = give_new_file_to_directory_owner(fd); error != 0) {
      throw_errno_error(error, OperationKind::kCreate, file.name);
    }
  }
  return file;
}

// The room of read_to_end's buffer: one read fills it with most messages.
constexpr std::size_t kReadBufferSize = 65536;

// The file from its start, one byte more than `length` asked for: getting
// it means the file is longer. A regular file reads short only at its end,
// so a short read has it all, mostly in one call.
std::string read_up_to(const OpenFile& file, std::uint64_t length) {
  std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t asked = bytes.size() - done;
    const std::size_t got = read_at(file, bytes.data() + done, asked, done);
    done += got;
    if (got < asked) break;
  }
  bytes.resize(done);
  return bytes;
}

// Whether reading the file through this descriptor gives exactly these bytes.
bool reads_as(const OpenFile& file, std::string_view bytes) {
  return read_up_to(file, bytes.size()) == bytes;
}

// Whether the regular file of this exact name holds exactly `text`, which
// is not empty: the mark of a file moved on a file system whose inode
// numbers change with the name. A file that cannot be read is none.
bool is_file_with_bytes(const std::string& name, std::string_view text) {
  if (text.empty()) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  OpenFile file(fd, name);
  try {
    return reads_as(file, text);
  } catch (const OsError&) {
    return false;
  }
}

// Whether the entry `name`, whose identity is `now`, is the open file: the
// same identity, or, where inode numbers change with the name, exactly the
// bytes the run read or wrote of it.
bool is_that_file(const std::optional<FileIdentity>& now, const std::string& name,
                  const OpenFile& file, std::string_view bytes) {
  return now == file.attributes.identity || (now && is_file_with_bytes(name, bytes));
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    name = std::move(other.name);
    attributes = other.attributes;
    other.fd = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

void learn_attributes(OpenFile& file) {
  struct stat info {};
  if (fstat(file.fd, &info) != 0) fail(OperationKind::kOpen, file.name);
  if (!S_ISREG(info.st_mode)) throw_errno_error(EISDIR, OperationKind::kOpen, file.name);
  file.attributes = attributes_of(info);
}

OpenFile open_existing_for_reading_only(Directory& directory, std::string_view dos_name) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  refuse_unless_regular(resolved.type, resolved.name);
  // O_NOFOLLOW: the entry was seen as a plain file; a link swapped in since is refused.
  return open_unchecked(resolved.name, O_RDONLY | O_NOFOLLOW, OperationKind::kOpen);
}

std::string_view read_to_end(OpenFile& file, std::uint64_t max_length, ReadBuffer& buffer) {
  if (buffer.room.size() != kReadBufferSize) buffer.room.assign(kReadBufferSize, '\0');
  // A regular file reads short only at its end, so a read that leaves room
  // in the buffer has the whole file. Anything else that answers short (a
  // device swapped in since the look-up) gives what it gave, and nothing is
  // ever written back for it unless learn_attributes finds a regular file.
  const std::size_t got = read_at(file, buffer.room.data(), buffer.room.size(), 0);
  if (got < buffer.room.size()) return std::string_view(buffer.room.data(), got);
  learn_attributes(file);
  if (file.attributes.length > max_length) {
    throw_os_error(FailedPart::kTooLarge, OperationKind::kRead, file.name);
  }
  buffer.larger = read_whole(file, file.attributes.length);
  return buffer.larger;
}

OpenFile open_existing_for_reading(Directory& directory, std::string_view dos_name) {
  OpenFile file = open_existing_for_reading_only(directory, dos_name);
  learn_attributes(file);
  return file;
}

std::optional<OpenFile> open_regular_file_if_any(Directory& directory, std::string_view dos_name) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  if (resolved.type != EntryType::kRegular) return std::nullopt;
  return open_regular_file(resolved.name, O_RDONLY | O_NOFOLLOW, OperationKind::kOpen);
}

OpenFile open_or_create_for_update(Directory& directory, std::string_view dos_name) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_error(EISDIR, OperationKind::kOpen, resolved.name);
  }
  // Never through a symbolic link: one named like the log could point at a
  // message. Nor through a hard link, for the same reason: refused as the
  // open refuses a symbolic link.
  return open_own_file(directory, resolved, O_RDWR | O_CREAT, ELOOP);
}

OpenFile open_for_output(Directory& directory, std::string_view dos_name, bool append) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  // The output must land in this directory's own file, not wherever a link points.
  if (resolved.type != EntryType::kNone && resolved.type != EntryType::kRegular) {
    throw_errno_error(EISDIR, OperationKind::kOpen, resolved.name);
  }
  int flags = O_WRONLY | O_CREAT;
  if (append) flags |= O_APPEND;
  if (resolved.type == EntryType::kNone) flags |= O_EXCL;
  OpenFile file = open_own_file(directory, resolved, flags, EISDIR);
  if (!append && ::ftruncate(file.fd, 0) != 0) fail(OperationKind::kWrite, file.name);
  return file;
}

OpenFile create_replacing(Directory& directory, std::string_view dos_name) {
  ResolvedName resolved = resolve_dos_name(directory, dos_name);
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_error(EISDIR, OperationKind::kCreate, resolved.name);
  }
  if (resolved.type != EntryType::kNone) {
    if (::unlink(resolved.name.c_str()) != 0 && errno != ENOENT) {
      fail(OperationKind::kCreate, resolved.name);
    }
    note_entry_removed(directory, resolved.name);
  }
  // Readable too: a copy that has to stand in for its message again is read back.
  int fd = ::open(resolved.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kNewFileMode);
  if (fd < 0) fail(OperationKind::kCreate, resolved.name);
  note_entry_made(directory, resolved.name, EntryType::kRegular);
  OpenFile file(fd, resolved.name);
  struct stat info {};
  if (fstat(fd, &info) != 0) fail(OperationKind::kCreate, resolved.name);
  file.attributes = attributes_of(info);
  return file;
}

void lock_for_this_run(const OpenFile& file) {
  int result = 0;
  do {
    result = ::flock(file.fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  // A share that cannot lock must not keep every run from working.
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return;
  // EWOULDBLOCK: another run has it, the sharing conflict of DOS.
  fail(OperationKind::kOpen, file.name);
}

void copy_attributes(const OpenFile& file, const FileAttributes& attributes) {
  // A new file mostly has them already (the same user, the usual mode):
  // nothing to ask the file system then.
  const bool same_owner =
      file.attributes.owner == attributes.owner && file.attributes.group == attributes.group;
  // Only the superuser may give a file away; anyone else keeps the new file as theirs.
  if (!same_owner && fchown(file.fd, attributes.owner, attributes.group) != 0 && errno != EPERM &&
      !is_not_supported_by_file_system(errno)) {
    fail(OperationKind::kWrite, file.name);
  }
  // After a change of owner the kernel may have cleared set-id bits: set the mode again.
  if ((!same_owner || file.attributes.permissions != attributes.permissions) &&
      fchmod(file.fd, attributes.permissions) != 0 && !is_not_supported_by_file_system(errno)) {
    fail(OperationKind::kWrite, file.name);
  }
}

std::string read_whole(const OpenFile& file, std::uint64_t length) {
  std::string bytes = read_up_to(file, length);
  // Shorter or longer than its length said: what we hold is not the whole message.
  if (bytes.size() != length) throw_errno_error(EIO, OperationKind::kRead, file.name);
  return bytes;
}

std::string read_whole_again(const OpenFile& file, std::uint64_t max_length) {
  // Mostly it is as long as when it was read: a read of a byte more, short
  // at the end of a regular file, has it all without asking its status.
  if (file.attributes.length < max_length) {
    std::string bytes = read_up_to(file, file.attributes.length);
    if (bytes.size() <= file.attributes.length) return bytes;
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) fail(OperationKind::kRead, file.name);
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length > max_length) {
    throw_os_error(FailedPart::kTooLarge, OperationKind::kRead, file.name);
  }
  return read_whole(file, length);
}

std::size_t read_some(const OpenFile& file, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(OperationKind::kRead, file.name);
  }
}

std::size_t read_at(const OpenFile& file, char* buffer, std::size_t capacity,
                    std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(file.fd, buffer, capacity, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(OperationKind::kRead, file.name);
  }
}

void write_all(const OpenFile& file, std::string_view bytes) {
  if (int error = write_all_bytes(file.fd, bytes); error != 0) {
    throw_errno_error(error, OperationKind::kWrite, file.name);
  }
}

void write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset) {
  if (int error = write_all_bytes_at(file.fd, bytes, offset); error != 0) {
    throw_errno_error(error, OperationKind::kWrite, file.name);
  }
}

void sync_file(const OpenFile& file) {
  if (::fsync(file.fd) != 0) fail(OperationKind::kWrite, file.name);
}

void start_write_back(const OpenFile& file) {
  // Only a head start: whatever goes wrong here, the sync that follows reports.
  ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void sync_files(std::span<const OpenFile* const> files) {
  // One fsync each, not one syncfs: syncfs writes back everything waiting
  // on the file system, another program's gigabytes too, so its cost has no
  // bound. Their writes were started as each was written; these mostly wait.
  for (const OpenFile* file : files) sync_file(*file);
}

void sync_current_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(OperationKind::kOpen, ".");
  OpenFile directory(fd, ".");
  sync_file(directory);
  close_file(directory);
}

void close_file(OpenFile& file) {
  int fd = file.fd;
  file.fd = -1;
  // Linux releases the descriptor even when close reports an error: never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(OperationKind::kWrite, file.name);
}

void delete_file(Directory& directory, std::string_view dos_name) {
  delete_resolved(directory, resolve_dos_name(directory, dos_name));
}

bool delete_if_same_file(Directory& directory, std::string_view dos_name, const OpenFile& file) {
  const NamedEntry entry = look_up_entry(directory, dos_name);
  if (entry.identity != file.attributes.identity) return false;
  delete_resolved(directory, entry.resolved);
  return true;
}

namespace {

// What errno says of a rename that returned an error: a refusal changes
// nothing, and the source gone is the same; anything else (an I/O error)
// may have come after the change.
RenameResult failed_rename_result(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
      return RenameResult::kNameTaken;
    case ENOENT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EXDEV:
    case EBUSY:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case ENAMETOOLONG:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EISDIR:
    case ENOTDIR:
      return RenameResult::kNotMade;
    default:
      return RenameResult::kCannotTell;
  }
}

// Whether a rename's errno says the file system has no such flag
// (RENAME_NOREPLACE, RENAME_EXCHANGE): nothing was done.
bool rename_flag_is_missing(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Whether the name still leads to the placeholder behind `placeholder`,
// and it holds no more than a beginning of the run's mark: one whose
// writing failed, that no other program has written into.
bool is_unfinished_placeholder(const std::string& name, const OpenFile& placeholder) {
  struct stat mine {};
  struct stat named {};
  if (fstat(placeholder.fd, &mine) != 0 || lstat(name.c_str(), &named) != 0 ||
      identity_of(mine) != identity_of(named)) {
    return false;
  }
  try {
    const std::string bytes = read_up_to(placeholder, kPlaceholderBytes.size());
    return kPlaceholderBytes.substr(0, bytes.size()) == bytes;
  } catch (const OsError&) {
    return false;
  }
}

// Whether the entry of this exact name is the placeholder made with
// `held`'s identity, still holding only the run's mark.
bool is_own_placeholder(const std::string& name, const struct stat& held) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  OpenFile file(fd, name);
  struct stat now {};
  if (fstat(fd, &now) != 0 || identity_of(now) != identity_of(held)) return false;
  try {
    return reads_as(file, kPlaceholderBytes);
  } catch (const OsError&) {
    return false;
  }
}

// Without hard links (FAT): a placeholder of the run's own, created
// exclusively and marked by its bytes, holds the name, and the rename
// replaces only that. A placeholder another program wrote into meanwhile
// (a tosser that found the name free a moment before) is its message:
// never renamed over.
RenameResult rename_over_placeholder(const std::string& from, const std::string& to) {
  const int fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed_rename_result(errno);
  OpenFile placeholder(fd, to);
  struct stat held {};
  if (fstat(fd, &held) != 0 || write_all_bytes(fd, kPlaceholderBytes) != 0) {
    const int error = errno;
    // Removed only while it is still nothing but the run's: a file another
    // program wrote into meanwhile is its own, and stays.
    if (!is_unfinished_placeholder(to, placeholder) || ::unlink(to.c_str()) != 0) {
      return RenameResult::kCannotTell;
    }
    errno = error;
    return RenameResult::kNotMade;
  }
  ::close(placeholder.fd);
  placeholder.fd = -1;
  if (!is_own_placeholder(to, held)) {
    errno = EEXIST;
    return RenameResult::kNameTaken;
  }
  if (std::rename(from.c_str(), to.c_str()) == 0) return RenameResult::kMade;
  const int error = errno;
  // The placeholder goes with the rename that failed: it never stays under the name.
  if (is_own_placeholder(to, held) && ::unlink(to.c_str()) != 0) {
    errno = error;
    return RenameResult::kCannotTell;
  }
  errno = error;
  return failed_rename_result(error) == RenameResult::kNotMade ? RenameResult::kNotMade
                                                               : RenameResult::kCannotTell;
}

RenameResult rename_unless_taken(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameResult::kMade;
  }
  if (!rename_flag_is_missing(errno)) return failed_rename_result(errno);
  // No such flag here (FUSE, NFS, SMB): the name is taken first, by a step
  // that fails on a taken name by itself, never by a look and then a rename.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return RenameResult::kMade;
    const int error = errno;
    // The link just made goes: the file keeps its old name alone. Left
    // with both names, the caller cannot tell which one is meant.
    if (::unlink(to.c_str()) != 0) {
      errno = error;
      return RenameResult::kCannotTell;
    }
    errno = error;
    return failed_rename_result(error) == RenameResult::kCannotTell ? RenameResult::kCannotTell
                                                                    : RenameResult::kNotMade;
  }
  if (errno == EEXIST) return RenameResult::kNameTaken;
  if (errno == ENOENT) return RenameResult::kNotMade;
  return rename_over_placeholder(from, to);
}

}  // namespace

RenameResult rename_without_replacing(Directory& directory, const std::string& from,
                                      const std::string& to) {
  const RenameResult result = rename_unless_taken(from, to);
  if (result == RenameResult::kMade) note_entry_renamed(directory, from, to);
  // Two names, or none known: the index learns the directory anew.
  if (result == RenameResult::kCannotTell) directory_changed_elsewhere(directory);
  return result;
}

void give_lower_case_spelling(Directory& directory, const std::string& entry) {
  const std::string spelled = ascii_lower(entry);
  if (spelled != entry) rename_without_replacing(directory, entry, spelled);
}

AsideMove move_aside_if_same_file(Directory& directory, std::string_view dos_name,
                                  std::string_view aside_dos_name, const OpenFile& file,
                                  std::string_view text) {
  const NamedEntry named = look_up_entry(directory, dos_name);
  const ResolvedName& resolved = named.resolved;
  if (named.identity != file.attributes.identity || !still_deletable(resolved)) {
    return {RenameResult::kNotMade, {}};
  }
  ResolvedName aside = resolve_dos_name(directory, aside_dos_name);
  AsideEntry entry{resolved.name, aside.name};
  if (aside.type != EntryType::kNone) return {RenameResult::kNameTaken, entry};
  const RenameResult moved = rename_without_replacing(directory, entry.original, entry.aside);
  if (moved == RenameResult::kNotMade && errno == ENOENT) return {moved, {}};  // gone since
  if (moved != RenameResult::kMade) {
    if (moved == RenameResult::kNotMade) fail(OperationKind::kDelete, entry.original);
    return {moved, entry, errno};
  }
  // What the name led to a moment ago may have been replaced just before
  // the move: only the file that was read stays aside.
  std::optional<FileIdentity> now;
  try {
    now = exact_entry_identity(entry.aside);
  } catch (const OsError&) {
    // The look there failed: the entry goes back under its name before the
    // failure goes on; where it cannot, the caller looks.
    if (put_back(directory, entry) != RenameResult::kMade) {
      return {RenameResult::kCannotTell, entry, errno};
    }
    throw;
  }
  if (is_that_file(now, entry.aside, file, text)) return {RenameResult::kMade, entry};
  // Another file that the move took goes back under its name at once.
  if (put_back(directory, entry) == RenameResult::kMade) return {RenameResult::kNotMade, {}};
  return {RenameResult::kCannotTell, entry, errno};
}

RenameResult put_back(Directory& directory, const AsideEntry& entry) {
  // Another spelling of the name taken meanwhile would make twins of it.
  if (resolve_dos_name(directory, entry.original).type != EntryType::kNone) {
    errno = EEXIST;
    return RenameResult::kNameTaken;
  }
  const RenameResult result = rename_without_replacing(directory, entry.aside, entry.original);
  if (result != RenameResult::kMade || !has_twins(directory, entry.original)) return result;
  // Another spelling came between the look-up and the rename: the file
  // goes back aside rather than stand beside its twin.
  if (rename_without_replacing(directory, entry.original, entry.aside) != RenameResult::kMade) {
    return RenameResult::kCannotTell;
  }
  errno = EEXIST;
  return RenameResult::kNameTaken;
}

void put_back_or_throw(Directory& directory, const AsideEntry& entry) {
  const RenameResult result = put_back(directory, entry);
  if (result == RenameResult::kMade) return;
  if (result == RenameResult::kNameTaken) {
    throw_os_error(FailedPart::kNameTaken, OperationKind::kDelete, entry.aside);
  }
  fail(OperationKind::kDelete, entry.aside);
}

std::optional<std::string> deletable_entry_of(Directory& directory, std::string_view dos_name,
                                              const OpenFile& file) {
  const NamedEntry entry = look_up_entry(directory, dos_name);
  if (entry.identity != file.attributes.identity || !still_deletable(entry.resolved)) {
    return std::nullopt;
  }
  return entry.resolved.name;
}

bool delete_moved_aside(Directory& directory, const AsideEntry& entry, const OpenFile& file,
                        std::string_view text) {
  const std::optional<FileIdentity> now = exact_entry_identity(entry.aside);
  if (!is_that_file(now, entry.aside, file, text)) return false;
  if (::unlink(entry.aside.c_str()) != 0) fail(OperationKind::kDelete, entry.aside);
  note_entry_removed(directory, entry.aside);
  return true;
}

RenameResult exchange_entries(Directory& directory, const std::string& first,
                              const std::string& second) {
  if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    note_entries_exchanged(directory, first, second);
    return RenameResult::kMade;
  }
  const RenameResult result = failed_rename_result(errno);
  if (result == RenameResult::kCannotTell) directory_changed_elsewhere(directory);
  return result;
}

bool exchange_is_missing(int error) {
  return rename_flag_is_missing(error);
}

bool holds_exactly(const OpenFile& file, std::string_view bytes) {
  // A FUSE file system may answer a handle's reads from a view of its own
  // (fusefat gives zeros, or EPERM, for what that very handle wrote): a
  // descriptor opened afresh on the same file has the last word.
  try {
    if (reads_as(file, bytes)) return true;
  } catch (const OsError&) {
    // asked again below, where a failure is the file's own
  }
  const std::string same_file = "/proc/self/fd/" + std::to_string(file.fd);
  const int fd = ::open(same_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(OperationKind::kRead, file.name);
  OpenFile fresh(fd, file.name);
  return reads_as(fresh, bytes);
}

bool is_same_file(Directory& directory, std::string_view dos_name, const OpenFile& file) {
  return look_up_entry(directory, dos_name).identity == file.attributes.identity;
}

NameLook look_for_file_holding(Directory& directory, std::string_view dos_name,
                               const OpenFile& file, std::string_view bytes) {
  NamedEntry named = look_up_entry(directory, dos_name);
  if (!named.identity) return {NameLeadsTo::kNothing, std::move(named.resolved.name)};
  const bool holds = is_that_file(named.identity, named.resolved.name, file, bytes);
  return {holds ? NameLeadsTo::kThisFile : NameLeadsTo::kOtherFile, std::move(named.resolved.name)};
}

NameLeadsTo what_name_leads_to(Directory& directory, std::string_view dos_name,
                               const OpenFile& file) {
  return look_for_file_holding(directory, dos_name, file, {}).leads_to;
}

}  // namespace sbspacer
