// crashmail's lock on its configuration, kept as crashmail keeps it: a run
// of the tosser creates "<configuration>.busy" and removes it at its end,
// and every other run waits while the file exists. sbspacer-areas waits
// the same way and then holds the lock while it pads, so that no toss
// stores messages in the areas meanwhile.
#pragma once

#include <string>
#include <vector>

#include "platform/files/busy_file.h"

namespace sbspacer {

// The locks held; each is let go when this goes, on every way out of the run.
struct TosserLocks {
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
// ends the wait (kStopped).
TosserLockWait take_tosser_locks(const std::vector<std::string>& prefs_files, unsigned wait_seconds,
                                 TosserLocks& locks);

// The lock file of a configuration, as crashmail names it.
std::string tosser_lock_file(const std::string& prefs_file);

}  // namespace sbspacer
