/*
 * Runs a program in a given directory and collects the end of its standard output with its exit
 * status or signal. The directory is checked first, then the child is started on a pipe, the pipe
 * is read to its end, and only then is the child waited for. Small helpers find this program's own
 * directory and put error and signal numbers into words.
 */
#include "platform/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;  // handed to the program as it is

namespace sbspacer {
namespace {

// Entering is checked here, before the start, so that a missing area is
// told apart from a missing program: posix_spawn reports both alike.
int directory_entry_error(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (::access(directory.c_str(), X_OK) != 0) return errno;
  return 0;
}

// Reads the pipe to its end, keeping the last bytes. Reading it all keeps
// the program from blocking on a full pipe.
std::string read_tail(int fd, std::size_t tail_bytes) {
  std::string tail;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    tail.append(buffer, static_cast<std::size_t>(got));
    // Trimming waits until the text exceeds twice tail_bytes, so the result can be longer than
    // tail_bytes, up to double.
    if (tail.size() > 2 * tail_bytes) tail.erase(0, tail.size() - tail_bytes);
  }
  return tail;
}

}  // namespace

ProgramRun run_program_in_directory(const std::string& program, const std::string& directory,
                                    std::size_t tail_bytes) {
  ProgramRun run;
  run.directory_error = directory_entry_error(directory);
  if (run.directory_error != 0) return run;
  int output[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the duplicate made on
  // standard output does not inherit that flag.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The change of directory happens before the program is executed, so a relative program path is
  // resolved from the new directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::string program_path = program;
  char* argv[] = {program_path.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns its error number directly instead of setting errno.
  run.start_error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  // Our copy of the write end must be closed by now, or the read would never see the end of the
  // pipe.
  if (run.start_error == 0) run.output_tail = read_tail(output[0], tail_bytes);
  ::close(output[0]);
  if (run.start_error != 0) return run;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      run.start_error = errno;
      return run;
    }
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::string own_program_directory() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string directory(path, static_cast<std::size_t>(length));
  std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return "";
  // "/usr/bin/x" gives "/usr/bin", while "/x" gives "/" rather than an empty string.
  return slash == 0 ? "/" : directory.substr(0, slash);
}

std::string error_number_text(int error_number) {
  return std::strerror(error_number);
}

std::string signal_text(int signal_number) {
  return strsignal(signal_number);
}

}  // namespace sbspacer
