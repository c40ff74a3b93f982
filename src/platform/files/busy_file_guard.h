// A process of its own that lets go the lock files (busy_file.h) this
// process holds when this process ends without letting them go itself:
// kill -9, the OOM killer, a crash. Otherwise crashmail would wait for
// them for ever, and no mail would be tossed until a person came.
//
// The guard reads a pipe whose write end only this process holds, on
// which it is told each lock taken and let go. The end of the pipe, which
// comes with this process's end however it ends, is its cue: each lock
// still held then, and still the very file with this process's text, is
// removed, with a line on standard error. What it cannot cover is the
// guard ended too (a power cut, both killed): remove_lock_of_lost_process
// at the next start is for that.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/busy_file.h"

namespace sbspacer {

// The write end of the guard's pipe; closed when this goes, which is the
// guard's cue as the process's end would be.
struct BusyFileGuard {
  int channel = -1;
  BusyFileGuard() = default;
  ~BusyFileGuard();
  BusyFileGuard(const BusyFileGuard&) = delete;
  BusyFileGuard& operator=(const BusyFileGuard&) = delete;
};

// Starts the guard, before any thread or child is started and before any
// lock is taken. `text` is what this process writes into its locks;
// `line_start` begins the guard's lines ("program: ", or "" where the
// journal names the program). Returns 0, or the errno that kept it from
// starting (then no lock may be taken).
int start_busy_file_guard(BusyFileGuard& guard, std::string_view text, std::string_view line_start);

// Tells the guard of a lock just taken, and of one let go by this process.
// Returns 0, or the errno of the write (the guard is gone).
int guard_busy_file(BusyFileGuard& guard, const BusyFile& lock);
void unguard_busy_file(BusyFileGuard& guard, const BusyFile& lock);

}  // namespace sbspacer
