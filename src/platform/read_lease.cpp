#include "platform/read_lease.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/io_signal.h"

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

LeaseResult take_write_lease(const OpenFile& file) {
  catch_io_signal();
  if (::fcntl(file.fd, F_SETLEASE, F_WRLCK) == 0) return LeaseResult::kHeld;
  return errno == EAGAIN ? LeaseResult::kRefused : LeaseResult::kUnavailable;
}

bool write_lease_broken(const OpenFile& file, FailureSite site) {
  // A reader's open breaks it down to F_RDLCK, a writer's to F_UNLCK.
  const int held = ::fcntl(file.fd, F_GETLEASE);
  if (held < 0) throw_errno_failure(errno, OperationKind::kRead, site, file.name);
  return held != F_WRLCK;
}

bool lease_broken(const OpenFile& file) {
  // While a writer waits the lease reads as what it must become, F_UNLCK;
  // one the kernel took away reads the same.
  return ::fcntl(file.fd, F_GETLEASE) != F_RDLCK;
}

}  // namespace sbspacer
