#include "platform/files/read_lease.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/process/io_signal.h"

namespace sbspacer {

LeaseResult take_read_lease(const OpenFile& file) {
  // The break is asked for by F_GETLEASE; the signal must only not end the run.
  catch_io_signal();
  if (::fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0) return LeaseResult::kHeld;
  // EAGAIN: open for writing somewhere. Anything else (EACCES for a file of
  // another owner, EINVAL where the file system has no leases) means only
  // that this file cannot be leased: the checks without a lease still hold.
  return errno == EAGAIN ? LeaseResult::kRefused : LeaseResult::kUnavailable;
}

bool lease_broken(const OpenFile& file) {
  // While a writer waits the lease reads as what it must become, F_UNLCK;
  // one the kernel took away reads the same.
  return ::fcntl(file.fd, F_GETLEASE) != F_RDLCK;
}

}  // namespace sbspacer
