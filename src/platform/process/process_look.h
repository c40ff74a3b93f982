// What the system shows of a process in /proc: enough to tell whether a
// process that a file names is still the one that wrote the file, which
// program it runs, and whether it is stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sbspacer {

struct ProcessLook {
  char state = '?';         // R, S, D, T (stopped by a signal), t (by a tracer), ...
  std::uint64_t start = 0;  // its start, in clock ticks since the boot
  std::string program;      // its program's file name without the directory; "" unknown
};

// A file of /proc read whole; none where it cannot be opened or read. A
// process that ends while its files are read makes the read fail (ESRCH):
// that is a process no longer there, never a failure of the run's.
std::optional<std::string> read_proc_file(const std::string& path);

// The process as /proc shows it here; none when no process of that number
// is visible from this process's PID namespace (gone, or in another one).
std::optional<ProcessLook> look_at_process(pid_t process);

// This process's own start, as look_at_process gives it.
std::uint64_t own_start();

// What tells this boot of the system from every other
// (/proc/sys/kernel/random/boot_id); "" when the system cannot tell.
std::string boot_id();

// What tells this process's PID namespace from others ("pid:[4026531836]");
// "" when the system cannot tell.
std::string pid_namespace();

// Whether this process is in the system's first PID namespace, from which
// every process is visible: elsewhere the processes of the namespaces
// around it are not, nor their locks in /proc/locks.
bool in_first_pid_namespace();

}  // namespace sbspacer
