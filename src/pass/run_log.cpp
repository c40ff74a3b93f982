#include "pass/run_log.h"

#include <algorithm>
#include <array>

#include "failure/failure.h"
#include "platform/process/stop_requests.h"

namespace sbspacer {
namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::uint64_t kEndMarkWindow = 128;
constexpr char kEndOfText = '\x1a';

// How often the log may be found rotated away between its open and its lock.
constexpr int kMaxLockAttempts = 8;

// Opens the log and takes the lock on it. The run's own lock is the
// directory's; this one keeps out a run of an earlier version, which locks
// only the log. It must be on the file that has the name once it is held:
// a log rotated away meanwhile is let go and the new one taken.
OpenFile open_locked(Directory& directory, std::string_view dos_name) {
  for (int attempt = 1;; ++attempt) {
    OpenFile file = at_step(FailureSite::kOpenRunLog,
                            [&] { return open_or_create_for_update(directory, dos_name); });
    at_step(FailureSite::kLockRunLog, [&] { return lock_for_this_run(file); });
    if (at_step(FailureSite::kLockRunLog, [&] { return is_same_file(directory, dos_name, file); }))
      return file;
    if (attempt == kMaxLockAttempts) {
      throw_failure(FailureKind::kPermissionDenied, FailureSite::kLockRunLog, file.name);
    }
  }
}

void write_full_blocks(RunLog& log) {
  std::size_t whole = log.buffer.size() / kBlockSize * kBlockSize;
  if (whole == 0) return;
  {
    // A stop request waits for the blocks to be written whole.
    StopHold hold;
    at_step(FailureSite::kWriteRunLog, [&] {
      return write_all_at(log.file, std::string_view(log.buffer).substr(0, whole), log.position);
    });
    log.position += whole;
    log.buffer.erase(0, whole);
  }
  check_stop_requests();
}

}  // namespace

RunLog open_locked_run_log(Directory& directory, std::string_view dos_name) {
  RunLog log;
  log.file = open_locked(directory, dos_name);
  std::uint64_t length = log.file.attributes.length;
  std::uint64_t window = std::min(length, kEndMarkWindow);
  std::array<char, kEndMarkWindow> tail{};
  std::size_t got = 0;
  while (got < window) {
    std::size_t more = at_step(FailureSite::kOpenRunLog, [&] {
      return read_at(log.file, tail.data() + got, window - got, length - window + got);
    });
    if (more == 0) break;
    got += more;
  }
  auto mark = std::find(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(got), kEndOfText);
  log.position = length - window + static_cast<std::uint64_t>(mark - tail.begin());
  log.buffer.reserve(2 * kBlockSize);
  return log;
}

void write_log_line(RunLog& log, std::string_view text) {
  log.buffer.append(text);
  log.buffer.append("\r\n");
  write_full_blocks(log);
}

void close_run_log(RunLog& log) {
  if (log.file.fd < 0) return;
  std::string rest;
  rest.swap(log.buffer);
  // Once the buffer is taken, a failure here cannot write it twice. The
  // last flush of a run: a stop request that waits for it has nothing
  // left to stop.
  StopHold hold;
  if (!rest.empty()) {
    at_step(FailureSite::kWriteRunLog, [&] { return write_all_at(log.file, rest, log.position); });
    log.position += rest.size();
  }
  at_step(FailureSite::kCloseRunLog, [&] { return close_file(log.file); });
}

}  // namespace sbspacer
