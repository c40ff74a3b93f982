// Starting another program and waiting for its end: the one way both the
// interpreter COMSPEC names and sbspacer-areas' runs of sbspacer are
// started. Errors are the errno met, returned.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace sbspacer {

// One of the started program's descriptors: `fd` there is this process's
// `from`, or, when `from` is -1, `path` opened with `open_flags`.
struct ChildDescriptor {
  int fd;
  int from = -1;
  const char* path = nullptr;
  int open_flags = 0;
};

struct ChildProgram {
  std::string program;                 // a path, not looked up in PATH
  std::vector<std::string> arguments;  // after the program's own path
  std::vector<std::string>
      added_entries;      // NAME=value, in place of any of this process's of that name
  std::string directory;  // "": this process's current directory
  std::vector<ChildDescriptor> descriptors;  // every other descriptor as this process has it
  const sigset_t* signal_mask = nullptr;     // nullptr: the starting thread's
};

// The program started, or the errno that kept it from starting.
struct ChildStart {
  int error = 0;
  pid_t pid = -1;
};
ChildStart start_child(const ChildProgram& child);

// How a started program ended: an errno met waiting for it, or its exit
// status, or the signal that ended it.
struct ChildEnd {
  int error = 0;
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
};
ChildEnd wait_for_child(pid_t pid);

// Sets SIGCHLD to its default for the rest of the process, before the
// first start: inherited ignored, no wait could tell how a child ended.
void keep_child_ends();

}  // namespace sbspacer
