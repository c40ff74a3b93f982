// A lock that is the existence of a file, the way crashmail locks its
// configuration with "<configuration>.busy": whoever creates the file holds
// the lock, and removing it lets the lock go.
//
// crashmail's own lock file is empty. One that this program creates holds
// one line that names its maker, so that a later run can tell a lock left
// by a process that is gone (a power cut, the process killed together with
// its guard, busy_file_guard.h) from one still held:
//
//   <program> pid=<N> start=<ticks> pidns=<namespace> boot=<boot id>
//
// The start tells the process from a later one given the same number; the
// PID namespace says whether the number means anything here at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sbspacer {

struct BusyFile {
  std::string path;
  bool held = false;
  std::uint64_t device = 0;  // the file this process created, and what it
  std::uint64_t inode = 0;   // wrote into it, so that only that one is ever
  std::string text;          // removed
};

// The line this process writes into the lock files it creates as `program`.
std::string own_busy_file_text(std::string_view program);

// Creates the file at `path` in one step that fails when any entry of that
// name exists (O_CREAT|O_EXCL): of two that try at once, one wins. It then
// holds `text`. Returns 0 when created (`lock` then holds it), EEXIST while
// another holds it, or the errno that kept it from being created (then no
// file is left).
int take_busy_file(const std::string& path, std::string_view text, BusyFile& lock);

// Removes the file when it is still the one take_busy_file created (a
// sysop's UNLOCK and a tosser's new lock since are left alone).
void release_busy_file(BusyFile& lock);

// Whether the file at `path` is this very file, holding exactly `text`.
bool is_own_busy_file(const std::string& path, std::uint64_t device, std::uint64_t inode,
                      std::string_view text);

// A lock file of `program`'s that no process holds any more: made in an
// earlier boot, or by a process of this PID namespace that has ended.
struct LostLock {
  bool removed = false;
  pid_t process = 0;  // the process that made it
  bool earlier_boot = false;
};

// Removes the file at `path` when `program` made it (it holds exactly such
// a line, see above) and its maker is lost; anything else (crashmail's
// lock, a live run's, one made in another PID namespace, any other bytes)
// is left as it is, and so is a file replaced while it was looked at.
LostLock remove_lock_of_lost_process(const std::string& path, std::string_view program);

}  // namespace sbspacer
