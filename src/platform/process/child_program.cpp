#include "platform/process/child_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/process/child_start.h"

namespace sbspacer {
namespace {

constexpr int kStatusDescriptor = 3;
constexpr std::size_t kStatusBytes = 4096;  // a status line is far shorter

// Entering is checked here, before the start, so that a missing area is
// told apart from a missing program: posix_spawn reports both alike.
int directory_entry_error(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (::access(directory.c_str(), X_OK) != 0) return errno;
  return 0;
}

// Reads the pipe to its end, keeping the first bytes. Reading it all keeps
// the program from blocking on a full pipe.
std::string read_head(int fd, std::size_t head_bytes) {
  std::string head;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buffer, std::min(static_cast<std::size_t>(got), head_bytes - head.size()));
  }
  return head;
}

}  // namespace

ProgramRun run_program_in_directory(const std::string& program, const std::string& directory,
                                    std::string_view status_variable) {
  ProgramRun run;
  run.directory_error = directory_entry_error(directory);
  if (run.directory_error != 0) return run;
  // Close-on-exec: the runs of other areas, started meanwhile, must not
  // hold this one's pipe open.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  ChildProgram child;
  child.program = program;
  child.added_entries = {std::string(status_variable) + "=" + std::to_string(kStatusDescriptor)};
  child.directory = directory;
  child.descriptors = {{STDIN_FILENO, -1, "/dev/null", O_RDONLY},
                       {STDOUT_FILENO, -1, "/dev/null", O_WRONLY},
                       {kStatusDescriptor, status_pipe[1]}};
  const ChildStart start = start_child(child);
  run.start_error = start.error;
  ::close(status_pipe[1]);
  if (run.start_error == 0) run.status = read_head(status_pipe[0], kStatusBytes);
  ::close(status_pipe[0]);
  if (run.start_error != 0) return run;
  const ChildEnd end = wait_for_child(start.pid);
  run.start_error = end.error;
  run.exit_status = end.exit_status;
  run.signal = end.signal;
  return run;
}

std::string own_program_directory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string directory(path, static_cast<std::size_t>(length));
  std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : directory.substr(0, slash);
}

std::string error_number_text(int error_number) {
  return std::strerror(error_number);
}

std::string signal_text(int signal_number) {
  return strsignal(signal_number);
}

}  // namespace sbspacer
