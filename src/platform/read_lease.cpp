#include "platform/read_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace sbspacer {
namespace {

// The break is asked for by F_GETLEASE, not counted here: the handler is
// only there so that the signal's default action does not end the process.
void note_lease_break(int) {}

// SIGIO, the kernel's default break signal. A handler, not SIG_IGN: an
// ignored signal would stay ignored in every interpreter the run starts.
void catch_lease_breaks() {
  static bool caught = false;
  if (caught) return;
  struct sigaction action {};
  action.sa_handler = note_lease_break;
  sigemptyset(&action.sa_mask);
  // A break must not cut short a read, a write or the wait for the interpreter.
  action.sa_flags = SA_RESTART;
  sigaction(SIGIO, &action, nullptr);
  caught = true;
}

}  // namespace

LeaseResult take_read_lease(const OpenFile& file) {
  catch_lease_breaks();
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
