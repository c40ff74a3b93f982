// The run's lock on the mail directory itself: one run per directory at a
// time. It is held on the directory, not on a file in it, so that nothing
// renamed or removed inside the directory (the run log rotated away, say)
// can take it from the run that holds it.
#pragma once

#include "platform/files/files.h"
#include "platform/os_error.h"

namespace sbspacer {

// The directory, open for as long as the lock is to be held; the kernel
// drops the lock when it is closed or the process dies.
struct DirectoryLock {
  OpenFile directory;
};

// Takes the exclusive lock on the current directory. Held by another run:
// "Permission denied". A directory the user may not read cannot be opened
// to lock it (nor listed): "Path/File access error". A file system that
// cannot lock a directory leaves it unlocked, to the run log's lock alone.
DirectoryLock lock_current_directory();

}  // namespace sbspacer
