#include "platform/command_line.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/shell/shell.h"

extern char** environ;

namespace sbspacer {
namespace {

// The program named by the first "COMSPEC=" entry; none means the built-in interpreter.
const char* named_interpreter() {
  constexpr std::string_view kEntry = "COMSPEC=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kEntry.data(), kEntry.size()) == 0) return *entry + kEntry.size();
  }
  return nullptr;
}

}  // namespace

void run_command_line(std::string_view command_line, Screen& screen) {
  std::string text(command_line);
  if (text.size() > kMaxCommandLineLength) {
    throw_failure(FailureKind::kIllegalFunctionCall, FailureSite::kRunCommand, text);
  }
  const char* named = named_interpreter();
  if (named == nullptr) {
    // The built-in interpreter runs the line to its end right here, sparing
    // a process start per rewritten message. Its status is not looked at,
    // as an outside interpreter's is not.
    screen_before_command(screen);
    run_shell_command(text, STDOUT_FILENO);
    screen_after_command(screen);
    return;
  }
  std::string program = named;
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
