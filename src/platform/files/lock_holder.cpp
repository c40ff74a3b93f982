#include "platform/files/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace sbspacer {
namespace {

// One line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0
// EOF", the device's numbers in hexadecimal; a process waiting for the lock
// has "->" after the number and holds nothing.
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
      inode != locked.st_ino || pid <= 0) {
    return false;
  }
  holder = static_cast<pid_t>(pid);
  return true;
}

// The state letter of /proc/PID/stat: it follows the command name, which
// is in parentheses and may hold any byte, a parenthesis too.
bool is_stopped(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  return stat[name_end + 2] == 'T';
}

}  // namespace

pid_t stopped_lock_holder(const std::string& path) {
  struct stat locked {};
  if (::stat(path.c_str(), &locked) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    pid_t holder = 0;
    if (flock_holder_in(line, locked, holder) && is_stopped(holder)) return holder;
  }
  return 0;
}

}  // namespace sbspacer
