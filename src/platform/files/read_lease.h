// Read leases: the kernel's word that no other program has a file open for
// writing, kept true for as long as the lease is held.
//
// A read lease is refused while any process has the file open for writing.
// Once held, a process that opens the file for writing (or truncates it)
// breaks it: the kernel tells the holder with a signal and holds that open
// back until the holder lets the lease go (or for the system's lease break
// time, 45 seconds by default). A message under a lease that is still held
// has not been written since it was read.
#pragma once

#include "platform/files/files.h"

namespace sbspacer {

enum class LeaseResult {
  kHeld,
  // Another program has the file open for writing.
  kRefused,
  // No lease can be had here: a file of another owner (without the right to
  // lease it) or a file system without leases (FUSE, NFS, a share).
  kUnavailable,
};

// Takes a read lease on a file opened for reading only. The break signal
// (SIGIO) is caught for the process from the first call on, so that a
// break never ends the run.
LeaseResult take_read_lease(const OpenFile& file);

// Whether a lease taken on the file is no longer whole: a writer's open
// broke it (and now waits), or the kernel gave up waiting for us.
bool lease_broken(const OpenFile& file);

}  // namespace sbspacer
