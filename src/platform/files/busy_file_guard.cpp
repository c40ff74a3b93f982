#include "platform/files/busy_file_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/byte_writes.h"

namespace sbspacer {
namespace {

// One record on the pipe: taken or let go, the file's identity, its path.
struct Record {
  char taken = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t path_length = 0;
};

std::string record_of(bool taken, const BusyFile& lock) {
  Record record;
  record.taken = taken ? 1 : 0;
  record.device = lock.device;
  record.inode = lock.inode;
  record.path_length = static_cast<std::uint32_t>(lock.path.size());
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes + lock.path;
}

// Applies each whole record of `bytes` to `held`, and drops it from `bytes`.
void apply_records(std::string& bytes, std::vector<BusyFile>& held) {
  std::size_t at = 0;
  Record record;
  while (bytes.size() - at >= sizeof record) {
    std::memcpy(&record, bytes.data() + at, sizeof record);
    if (bytes.size() - at - sizeof record < record.path_length) break;
    BusyFile lock;
    lock.path = bytes.substr(at + sizeof record, record.path_length);
    lock.device = record.device;
    lock.inode = record.inode;
    at += sizeof record + record.path_length;
    std::erase_if(held, [&](const BusyFile& one) {
      return one.path == lock.path && one.device == lock.device && one.inode == lock.inode;
    });
    if (record.taken != 0) held.push_back(lock);
  }
  bytes.erase(0, at);
}

// The guard's whole life, in the child: wait for the pipe's end, then let go
// what is still held.
[[noreturn]] void guard(int channel, const std::string& text, const std::string& line_start) {
  // Not the stop requests of the run: a Ctrl-C, a hang-up or systemd's
  // SIGTERM leave the guard to the end of its parent.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) {
    ::signal(signal_number, SIG_IGN);
  }
  // Its parent's standard error stays for its lines; nothing else of its.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  std::vector<BusyFile> held;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(channel, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    apply_records(bytes, held);
  }
  for (const BusyFile& lock : held) {
    if (!is_own_busy_file(lock.path, lock.device, lock.inode, text)) continue;
    if (::unlink(lock.path.c_str()) != 0) continue;
    write_all_bytes(STDERR_FILENO,
                    line_start + lock.path +
                        ": lock let go: the run that held it ended without letting it go\n");
  }
  ::_exit(0);
}

}  // namespace

BusyFileGuard::~BusyFileGuard() {
  if (channel >= 0) ::close(channel);
}

int start_busy_file_guard(BusyFileGuard& guard_end, std::string_view text,
                          std::string_view line_start) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  const std::string own_text(text);
  const std::string own_line_start(line_start);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return error;
  }
  if (child == 0) {
    // The write end stays with the parent alone: its end is the pipe's.
    ::close(ends[1]);
    guard(ends[0], own_text, own_line_start);
  }
  ::close(ends[0]);
  guard_end.channel = ends[1];
  return 0;
}

int guard_busy_file(BusyFileGuard& guard_end, const BusyFile& lock) {
  return write_all_bytes(guard_end.channel, record_of(true, lock));
}

void unguard_busy_file(BusyFileGuard& guard_end, const BusyFile& lock) {
  write_all_bytes(guard_end.channel, record_of(false, lock));
}

}  // namespace sbspacer
