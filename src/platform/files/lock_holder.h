// Who holds a lock that another process has taken on a directory: how
// sbspacer-areas tells an area that another run is padding from one that a
// stopped run holds while nothing pads, or that another program holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sbspacer {

struct LockHolder {
  pid_t process = 0;     // as the system lists it; 0 when it shows none
  bool visible = false;  // false: no such process seen from here (another
                         // PID namespace, a /proc that hides it)
  char state = '?';      // as look_at_process gives it, when visible
  std::string program;   // its program's file name, when visible and known
};

// The processes that hold a lock taken with flock on the file or directory
// at `path` (the same device and inode), as the system lists its locks
// (/proc/locks); POSIX locks and processes waiting for the lock are not
// holders. None when there is none, or the system cannot tell.
std::vector<LockHolder> flock_holders(const std::string& path);

}  // namespace sbspacer
