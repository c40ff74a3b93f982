/*
 * Finds the running executable through /proc/self/exe and puts the interpreter's name in place of
 * its last path component.
 */
#include "platform/self_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/failure.h"

namespace sbspacer {

std::string bundled_interpreter_path() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) {
    throw_errno_failure(errno, OperationKind::kSpawn, FailureSite::kRunCommand, "/proc/self/exe");
  }
  std::string executable(path, static_cast<std::size_t>(length));
  // The slash is kept: /opt/bin/sbspacer gives /opt/bin/sbspacer-cmd.
  return executable.substr(0, executable.rfind('/') + 1) + "sbspacer-cmd";
}

}  // namespace sbspacer
