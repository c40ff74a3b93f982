#include "platform/command_line.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/self_path.h"

extern char** environ;

namespace sbspacer {
namespace {

std::string interpreter_path() {
  constexpr std::string_view kEntry = "COMSPEC=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kEntry.data(), kEntry.size()) == 0) {
      return std::string(*entry + kEntry.size());
    }
  }
  return bundled_interpreter_path();
}

}  // namespace

void run_command_line(std::string_view command_line, Screen& screen) {
  std::string text(command_line);
  if (text.size() > kMaxCommandLineLength) {
    throw_failure(FailureKind::kIllegalFunctionCall, FailureSite::kRunCommand, text);
  }
  std::string program = interpreter_path();
  std::string switch_c = "/C";
  char* argv[] = {program.data(), switch_c.data(), text.data(), nullptr};

  screen_before_command(screen);
  pid_t child = 0;
  int spawn_error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawn_error != 0) {
    screen_after_command(screen);
    throw_errno_failure(spawn_error, OperationKind::kSpawn, FailureSite::kRunCommand, program);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  screen_after_command(screen);
}

}  // namespace sbspacer
