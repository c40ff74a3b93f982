#include "platform/process/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

extern char** environ;  // handed to the program, the status entry set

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

// This process's environment with `name`=3 in place of any entry of that name.
std::vector<std::string> environment_naming_status(std::string_view name) {
  const std::string entry = std::string(name) + "=";
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) {
    if (std::string_view(*each).rfind(entry, 0) != 0) environment.emplace_back(*each);
  }
  environment.push_back(entry + std::to_string(kStatusDescriptor));
  return environment;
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
  std::vector<std::string> environment = environment_naming_status(status_variable);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, status_pipe[1], kStatusDescriptor);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::string program_path = program;
  char* argv[] = {program_path.data(), nullptr};
  pid_t child = 0;
  run.start_error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(status_pipe[1]);
  if (run.start_error == 0) run.status = read_head(status_pipe[0], kStatusBytes);
  ::close(status_pipe[0]);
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
