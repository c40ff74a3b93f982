// crashmail's lock on its configuration, kept as crashmail keeps it: a run
// of the tosser creates "<configuration>.busy" and removes it at its end,
// and every other run waits while the file exists. sbspacer-areas waits
// the same way and then holds the lock while it pads, so that no toss
// stores messages in the areas meanwhile. No lock of its own outlives its
// process: a guard lets it go when the process ends without doing so, and
// one left by a lost process (both ended at once) is removed at the next
// start.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/busy_file.h"
#include "platform/files/busy_file_guard.h"

namespace sbspacer {

// The program named in the lock files it makes.
inline constexpr std::string_view kLockMaker = "sbspacer-areas";

// The locks held; each is let go when this goes, on every way out of the
// run, and by the guard on any other.
struct TosserLocks {
  BusyFileGuard guard;
  std::vector<BusyFile> held;
  TosserLocks() = default;
  ~TosserLocks();
  TosserLocks(const TosserLocks&) = delete;
  TosserLocks& operator=(const TosserLocks&) = delete;
};

// How the wait ended. On kTaken `locks` holds every configuration's lock;
// otherwise it holds none, and `lock_file` and `text` say what kept it.
struct TosserLockWait {
  enum Outcome { kTaken, kStillLocked, kCannotLock, kStopped } outcome = kTaken;
  std::string lock_file;
  std::string text;
};

// Takes the lock of each configuration in turn, looking again every second
// while one is held, for at most `wait_seconds` in all. A stop request
// ends the wait (kStopped). The guard is started first, its lines begun
// with `line_start`. A lock found left by a lost process of this program
// is removed and told through `note(lock_file, text)`.
TosserLockWait take_tosser_locks(
    const std::vector<std::string>& prefs_files, unsigned wait_seconds, std::string_view line_start,
    TosserLocks& locks,
    const std::function<void(const std::string& lock_file, const std::string& text)>& note);

// The lock file of a configuration, as crashmail names it.
std::string tosser_lock_file(const std::string& prefs_file);

}  // namespace sbspacer
