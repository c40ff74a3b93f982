#include "platform/files/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process/process_look.h"

namespace sbspacer {
namespace {

// One line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0
// EOF", the device's numbers in hexadecimal; a process waiting for the lock
// has "->" after the number and holds nothing. The process is 0 where the
// holder is not visible in the PID namespace of this /proc.
bool flock_holder_in(const std::string& line, const struct stat& locked, pid_t& holder) {
  std::istringstream fields(line);
  std::string number, type, mode, access, file;
  long pid = 0;
  if (!(fields >> number >> type) || type != "FLOCK") return false;
  if (!(fields >> mode >> access >> pid >> file)) return false;
  unsigned device_major = 0, device_minor = 0;
  std::uintmax_t inode = 0;
  if (std::sscanf(file.c_str(), "%x:%x:%" SCNuMAX, &device_major, &device_minor, &inode) != 3) {
    return false;
  }
  if (device_major != major(locked.st_dev) || device_minor != minor(locked.st_dev) ||
      inode != locked.st_ino) {
    return false;
  }
  holder = pid > 0 ? static_cast<pid_t>(pid) : 0;
  return true;
}

// The processes that /proc/locks lists as holding a flock on the file.
std::vector<pid_t> flock_processes(const struct stat& locked) {
  std::vector<pid_t> processes;
  std::istringstream locks(read_proc_file("/proc/locks").value_or(""));
  for (std::string line; std::getline(locks, line);) {
    pid_t holder = 0;
    if (flock_holder_in(line, locked, holder)) processes.push_back(holder);
  }
  return processes;
}

}  // namespace

std::vector<LockHolder> flock_holders(const std::string& path) {
  std::vector<LockHolder> holders;
  struct stat locked {};
  if (::stat(path.c_str(), &locked) != 0) return holders;
  for (pid_t process : flock_processes(locked)) {
    LockHolder holder;
    holder.process = process;
    if (const std::optional<ProcessLook> look = look_at_process(process)) {
      holder.visible = true;
      holder.state = look->state;
      holder.program = look->program;
    }
    holders.push_back(holder);
  }
  // A process lets its locks go as it ends, before it is gone from /proc:
  // one that still holds the lock after the look was there to be looked at.
  const std::vector<pid_t> still = flock_processes(locked);
  std::erase_if(holders, [&](const LockHolder& holder) {
    return std::find(still.begin(), still.end(), holder.process) == still.end();
  });
  return holders;
}

}  // namespace sbspacer
