#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_names.h"

namespace sbspacer {
namespace {

constexpr mode_t kNewFileMode = 0666;  // before the umask, as any editor creates files

[[noreturn]] void fail(OperationKind operation, FailureSite site, const std::string& name) {
  throw_errno_failure(errno, operation, site, name);
}

void refuse_unless_regular(EntryType type, FailureSite site, const std::string& name) {
  if (type == EntryType::kNone) throw_errno_failure(ENOENT, OperationKind::kOpen, site, name);
  if (type != EntryType::kRegular) throw_errno_failure(EISDIR, OperationKind::kOpen, site, name);
}

// A file system without owners or modes (FAT through FUSE, an SMB share)
// says so with one of these: there is nothing to copy, and nothing lost.
bool not_supported(int error_number) {
  return error_number == ENOSYS || error_number == EOPNOTSUPP;
}

// Opens the name and makes sure a regular file was opened: O_NONBLOCK keeps
// a pipe or device put there from stalling the open.
OpenFile open_regular_file(const std::string& name, int flags, OperationKind operation,
                           FailureSite site) {
  int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
  if (fd < 0) fail(operation, site, name);
  OpenFile file(fd, name);
  struct stat info {};
  if (fstat(fd, &info) != 0) fail(OperationKind::kOpen, site, name);
  if (!S_ISREG(info.st_mode)) throw_errno_failure(EISDIR, OperationKind::kOpen, site, name);
  file.attributes = {static_cast<std::uint64_t>(info.st_size), info.st_mode & 07777, info.st_uid,
                     info.st_gid};
  return file;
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

OpenFile open_existing_for_reading(std::string_view dos_name, FailureSite site) {
  ResolvedName resolved = resolve_dos_name(dos_name);
  refuse_unless_regular(resolved.type, site, resolved.name);
  // O_NOFOLLOW: the entry was seen as a plain file; a link swapped in since is refused.
  return open_regular_file(resolved.name, O_RDONLY | O_NOFOLLOW, OperationKind::kOpen, site);
}

OpenFile open_or_create_for_update(std::string_view dos_name, FailureSite site) {
  ResolvedName resolved = resolve_dos_name(dos_name);
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_failure(EISDIR, OperationKind::kOpen, site, resolved.name);
  }
  OperationKind operation =
      resolved.type == EntryType::kNone ? OperationKind::kCreate : OperationKind::kOpen;
  // Never through a symbolic link: one named like the log could point at a message.
  return open_regular_file(resolved.name, O_RDWR | O_CREAT | O_NOFOLLOW, operation, site);
}

OpenFile create_replacing(std::string_view dos_name, FailureSite site) {
  ResolvedName resolved = resolve_dos_name(dos_name);
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_failure(EISDIR, OperationKind::kCreate, site, resolved.name);
  }
  if (resolved.type != EntryType::kNone && ::unlink(resolved.name.c_str()) != 0 &&
      errno != ENOENT) {
    fail(OperationKind::kCreate, site, resolved.name);
  }
  int fd = ::open(resolved.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kNewFileMode);
  if (fd < 0) fail(OperationKind::kCreate, site, resolved.name);
  return OpenFile(fd, resolved.name);
}

void copy_attributes(const OpenFile& file, const FileAttributes& attributes, FailureSite site) {
  // Only the superuser may give a file away; anyone else keeps the new file as theirs.
  if (fchown(file.fd, attributes.owner, attributes.group) != 0 && errno != EPERM &&
      !not_supported(errno)) {
    fail(OperationKind::kWrite, site, file.name);
  }
  if (fchmod(file.fd, attributes.permissions) != 0 && !not_supported(errno)) {
    fail(OperationKind::kWrite, site, file.name);
  }
}

std::string read_whole(const OpenFile& file, std::uint64_t length, FailureSite site) {
  // One byte more than expected is asked for: getting it means the file grew.
  std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got =
        ::pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(OperationKind::kRead, site, file.name);
    if (got == 0) break;
    std::size_t asked = bytes.size() - done;
    done += static_cast<std::size_t>(got);
    // A regular file reads short only at its end: no need to ask again.
    if (static_cast<std::size_t>(got) < asked) break;
  }
  // Shorter or longer than its length said: what we hold is not the whole message.
  if (done != length) throw_errno_failure(EIO, OperationKind::kRead, site, file.name);
  bytes.resize(done);
  return bytes;
}

std::size_t read_some(const OpenFile& file, char* buffer, std::size_t capacity, FailureSite site) {
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(OperationKind::kRead, site, file.name);
  }
}

std::size_t read_at(const OpenFile& file, char* buffer, std::size_t capacity, std::uint64_t offset,
                    FailureSite site) {
  for (;;) {
    ssize_t got = ::pread(file.fd, buffer, capacity, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(OperationKind::kRead, site, file.name);
  }
}

void write_all(const OpenFile& file, std::string_view bytes, FailureSite site) {
  while (!bytes.empty()) {
    ssize_t put = ::write(file.fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail(OperationKind::kWrite, site, file.name);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset,
                  FailureSite site) {
  while (!bytes.empty()) {
    ssize_t put = ::pwrite(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail(OperationKind::kWrite, site, file.name);
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
}

void sync_file(const OpenFile& file, FailureSite site) {
  if (::fsync(file.fd) != 0) fail(OperationKind::kWrite, site, file.name);
}

void sync_current_directory(FailureSite site) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(OperationKind::kOpen, site, ".");
  OpenFile directory(fd, ".");
  sync_file(directory, site);
  close_file(directory, site);
}

void close_file(OpenFile& file, FailureSite site) {
  int fd = file.fd;
  file.fd = -1;
  // Linux releases the descriptor even when close reports an error: never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(OperationKind::kWrite, site, file.name);
}

void delete_file(std::string_view dos_name, FailureSite site) {
  ResolvedName resolved = resolve_dos_name(dos_name);
  if (resolved.type == EntryType::kNone) {
    throw_errno_failure(ENOENT, OperationKind::kDelete, site, resolved.name);
  }
  if (resolved.type == EntryType::kDirectory) {
    throw_errno_failure(EISDIR, OperationKind::kDelete, site, resolved.name);
  }
  if (resolved.type == EntryType::kRegular &&
      faccessat(AT_FDCWD, resolved.name.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(OperationKind::kDelete, site, resolved.name);
  }
  if (::unlink(resolved.name.c_str()) != 0) fail(OperationKind::kDelete, site, resolved.name);
}

bool regular_file_exists(std::string_view dos_name) {
  return resolve_dos_name(dos_name).type == EntryType::kRegular;
}

}  // namespace sbspacer
