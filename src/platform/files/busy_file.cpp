#include "platform/files/busy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/byte_writes.h"
#include "platform/process/process_look.h"

namespace sbspacer {
namespace {

// Far more than any line this program writes: a longer file is not one.
constexpr std::size_t kMostTextBytes = 512;

struct Maker {
  pid_t process = 0;
  std::uint64_t start = 0;
  std::string pid_namespace;
  std::string boot;
};

std::string text_of(std::string_view program, const Maker& maker) {
  return std::string(program) + " pid=" + std::to_string(maker.process) +
         " start=" + std::to_string(maker.start) + " pidns=" + maker.pid_namespace +
         " boot=" + maker.boot + "\n";
}

// The word after `key` up to the next blank or the line's end.
std::string_view field(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + key.size());
  return text.substr(0, text.find_first_of(" \n"));
}

template <typename Number>
bool read_number(std::string_view text, Number& number) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  return !text.empty() && error == std::errc() && stop == end;
}

// The maker of a text that is exactly what own_busy_file_text writes.
std::optional<Maker> maker_of(std::string_view text, std::string_view program) {
  Maker maker;
  maker.pid_namespace = field(text, " pidns=");
  maker.boot = field(text, " boot=");
  if (!read_number(field(text, " pid="), maker.process) ||
      !read_number(field(text, " start="), maker.start)) {
    return std::nullopt;
  }
  // A maker whose start or boot could not be read cannot be told lost: kept.
  if (maker.process <= 0 || maker.start == 0 || maker.boot.empty() ||
      text_of(program, maker) != text) {
    return std::nullopt;
  }
  return maker;
}

// The file's bytes and identity, read without following a link or
// waiting on a FIFO; none when it is no small regular file.
std::optional<std::string> read_small_file(const std::string& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMostTextBytes + 1, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = ::pread(fd, text.data(), text.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (got < 0 || static_cast<std::size_t>(got) > kMostTextBytes) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return text;
}

}  // namespace

std::string own_busy_file_text(std::string_view program) {
  return text_of(program, {::getpid(), own_start(), pid_namespace(), boot_id()});
}

int take_busy_file(const std::string& path, std::string_view text, BusyFile& lock) {
  // Mode 0666 less the umask, as crashmail creates it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat info {};
  // Without its identity it could not be let go safely, and without its
  // text no later run could tell it from crashmail's: not taken.
  int error = write_all_bytes(fd, text);
  if (error == 0 && ::fstat(fd, &info) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return error;
  }
  lock.path = path;
  lock.text = std::string(text);
  lock.held = true;
  lock.device = info.st_dev;
  lock.inode = info.st_ino;
  return 0;
}

void release_busy_file(BusyFile& lock) {
  if (!lock.held) return;
  lock.held = false;
  // Its identity alone could be another lock's made since on the same inode.
  if (is_own_busy_file(lock.path, lock.device, lock.inode, lock.text)) ::unlink(lock.path.c_str());
}

bool is_own_busy_file(const std::string& path, std::uint64_t device, std::uint64_t inode,
                      std::string_view text) {
  struct stat info {};
  const std::optional<std::string> now = read_small_file(path, info);
  return now && *now == text && info.st_dev == device && info.st_ino == inode;
}

LostLock remove_lock_of_lost_process(const std::string& path, std::string_view program) {
  LostLock lost;
  struct stat info {};
  const std::optional<std::string> text = read_small_file(path, info);
  if (!text) return lost;
  const std::optional<Maker> maker = maker_of(*text, program);
  if (!maker) return lost;
  const std::string boot = boot_id();
  lost.process = maker->process;
  lost.earlier_boot = !boot.empty() && maker->boot != boot;
  if (!lost.earlier_boot) {
    // A number of another PID namespace names no process here: kept.
    if (maker->boot != boot || maker->pid_namespace.empty() ||
        maker->pid_namespace != pid_namespace()) {
      return lost;
    }
    const std::optional<ProcessLook> look = look_at_process(maker->process);
    if (look && look->start == maker->start) return lost;  // still running
  }
  // Removed only while it is still the file just read.
  if (!is_own_busy_file(path, info.st_dev, info.st_ino, *text)) return lost;
  lost.removed = ::unlink(path.c_str()) == 0;
  return lost;
}

}  // namespace sbspacer
