// Who holds a lock that another process has taken: sbspacer-areas tells
// an area that a run is padding from one whose run was stopped (Ctrl-Z in
// a forgotten shell, SIGSTOP) and holds the area's lock while nothing pads.
#pragma once

#include <sys/types.h>

#include <string>

namespace sbspacer {

// A process in the stopped state that holds a lock taken with flock on the
// file or directory at `path`, as the system lists its locks (/proc/locks);
// 0 when there is none, or the system cannot tell.
pid_t stopped_lock_holder(const std::string& path);

}  // namespace sbspacer
