#include "platform/command_line.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/break_control.h"
#include "platform/directory_watch.h"
#include "platform/failure.h"
#include "platform/screen.h"
#include "platform/shell/shell.h"

extern char** environ;  // handed to the interpreter as it is

namespace sbspacer {
namespace {

// The program named by the first "COMSPEC=" entry; none means the built-in interpreter.
const char* named_interpreter() {
  return std::getenv("COMSPEC");
}

}  // namespace

void run_command_line(CommandRunner& interpreter, std::string_view command_line) {
  Screen& screen = interpreter.screen;
  std::string text(command_line);
  if (text.size() > kMaxCommandLineLength) {
    throw_failure(FailureKind::kIllegalFunctionCall, FailureSite::kRunCommand, text);
  }
  // Either interpreter may write to the same output: what was gathered goes first.
  screen_flush(screen);
  const char* named = named_interpreter();
  if (named == nullptr) {
    // The built-in interpreter runs the line to its end right here, sparing
    // a process start per rewritten message. It prints only when a command
    // fails, so only then can the cursor have moved: asking the terminal
    // where it is after every rename would cost a round trip per message.
    ShellOutcome outcome = run_shell_command(text, STDOUT_FILENO);
    if (outcome.status != 0) screen_after_command(screen);
    // Here its failures are the program's own: a listing that could not be
    // read or written in full must not pass for a short one.
    if (outcome.failure) throw *outcome.failure;
    return;
  }
  std::string program = named;
  std::string switch_c = "/C";
  char* argv[] = {program.data(), switch_c.data(), text.data(), nullptr};

  screen_before_command(screen);
  // Ctrl-C and Ctrl-\ stay ignored in the interpreter, as in the program:
  // neither may end a REN half way. It starts with the program's ordinary
  // mask, not the one of the rename's window, which holds SIGTERM and
  // SIGHUP back: those must still end an interpreter that hangs.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const sigset_t mask = ordinary_signal_mask();
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int spawn_error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    screen_after_command(screen);
    throw_errno_failure(spawn_error, OperationKind::kSpawn, FailureSite::kRunCommand, program);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  screen_after_command(screen);
  // What it made (the listing) is in no note of this process.
  directory_changed_elsewhere();
}

}  // namespace sbspacer
