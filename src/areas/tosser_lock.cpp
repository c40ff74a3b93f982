/*
 * Gathers one lock file per configuration into the caller's TosserLocks, all or none.
 * take_tosser_locks starts the guard, then tries each path until it is taken, a stop is noticed,
 * time runs out or a call fails; after any outcome but kTaken it releases those already gathered.
 * The destructor releases through the same function.
 */
#include "areas/tosser_lock.h"

#include <cerrno>

#include "platform/process/child_program.h"
#include "platform/process/clock.h"
#include "platform/process/stop_notice.h"

namespace sbspacer {
namespace {

// crashmail itself looks every 10 seconds; a shorter look costs nothing.
constexpr unsigned kLookEverySeconds = 1;

void release_all(TosserLocks& locks) {
  for (BusyFile& lock : locks.held) {
    // The file is released before the guard forgets it: should the process end between the two
    // calls, the guard still knows of the lock.
    release_busy_file(lock);
    unguard_busy_file(locks.guard, lock);
  }
  // Emptied so that the destructor, which runs after a failed take as well, does not release the
  // same locks twice.
  locks.held.clear();
}

bool held_already(const TosserLocks& locks, const std::string& path) {
  for (const BusyFile& lock : locks.held) {
    if (lock.path == path) return true;
  }
  return false;
}

std::string lost_lock_text(const LostLock& lost) {
  const std::string run = "its run, process " + std::to_string(lost.process);
  return lost.earlier_boot ? "lock removed: " + run + ", was before the system started again"
                           : "lock removed: " + run + ", ended without letting it go";
}

}  // namespace

TosserLocks::~TosserLocks() {
  release_all(*this);
}

std::string tosser_lock_file(const std::string& prefs_file) {
  return prefs_file + ".busy";
}

TosserLockWait take_tosser_locks(
    const std::vector<std::string>& prefs_files, unsigned wait_seconds, std::string_view line_start,
    TosserLocks& locks,
    const std::function<void(const std::string& lock_file, const std::string& text)>& note) {
  // One deadline serves all configurations: with 600 seconds, a first lock that took 400 leaves
  // 200 for the second.
  const double deadline = steady_seconds() + wait_seconds;
  TosserLockWait wait;
  if (prefs_files.empty()) return wait;
  const std::string text = own_busy_file_text(kLockMaker);
  if (int error = start_busy_file_guard(locks.guard, text, line_start); error != 0) {
    return {TosserLockWait::kCannotLock, tosser_lock_file(prefs_files.front()),
            "no guard for the lock: " + error_number_text(error) + "; nothing padded"};
  }
  for (const std::string& prefs_file : prefs_files) {
    const std::string path = tosser_lock_file(prefs_file);
    // One configuration named twice is one lock.
    if (held_already(locks, path)) continue;
    for (;;) {
      if (stop_noticed()) {
        wait.outcome = TosserLockWait::kStopped;
        break;
      }
      BusyFile lock;
      int error = take_busy_file(path, text, lock);
      if (error == 0) {
        // Listed before it is guarded, so that release_all below also lets go a lock whose
        // guarding failed.
        locks.held.push_back(lock);
        // A guard that is gone could not let it go: not held, then.
        if (error = guard_busy_file(locks.guard, lock); error == 0) break;
        wait = {TosserLockWait::kCannotLock, path,
                "no guard for the lock: " + error_number_text(error) + "; nothing padded"};
        break;
      }
      if (error != EEXIST) {
        wait = {TosserLockWait::kCannotLock, path, error_number_text(error) + "; nothing padded"};
        break;
      }
      // After a removal the path is tried again at once, without a pause or a look at the
      // deadline.
      if (const LostLock lost = remove_lock_of_lost_process(path, kLockMaker); lost.removed) {
        note(path, lost_lock_text(lost));
        continue;
      }
      // Checked only after an attempt, so a wait of 0 seconds still tries each lock once.
      if (steady_seconds() >= deadline) {
        wait = {TosserLockWait::kStillLocked, path,
                "still locked after " + std::to_string(wait_seconds) + " seconds; nothing padded"};
        break;
      }
      pause_seconds(kLookEverySeconds);
    }
    if (wait.outcome != TosserLockWait::kTaken) {
      release_all(locks);
      return wait;
    }
  }
  return wait;
}

}  // namespace sbspacer
