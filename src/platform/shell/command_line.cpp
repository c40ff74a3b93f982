#include "platform/shell/command_line.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/names/directory_watch.h"
#include "platform/os_error.h"
#include "platform/process/break_control.h"
#include "platform/process/captured_output.h"
#include "platform/process/stop_requests.h"
#include "platform/shell/shell.h"
#include "platform/terminal/screen.h"

extern char** environ;  // handed to the interpreter as it is

namespace sbspacer {
namespace {

// The program named by the first "COMSPEC=" entry; none means the built-in interpreter.
const char* named_interpreter() {
  return std::getenv("COMSPEC");
}

// Runs the line with the interpreter's standard output at `output_fd`: the
// terminal itself, or a capture while no write may wait on it. Only on the
// terminal does the interpreter take it over (cursor shown, whole screen
// scrolling) and is the cursor looked up afterwards.
CommandEnd run_with_output(CommandRunner& interpreter, const std::string& command_line,
                           int output_fd) {
  Screen& screen = interpreter.screen;
  const bool on_screen = output_fd == STDOUT_FILENO;
  std::string text = command_line;
  const char* named = named_interpreter();
  if (named == nullptr) {
    // The built-in interpreter runs the line to its end right here, sparing
    // a process start per rewritten message. It prints only when a command
    // fails, so only then can the cursor have moved: asking the terminal
    // where it is after every rename would cost a round trip per message.
    ShellOutcome outcome = run_shell_command(interpreter.directory, text, output_fd);
    if (outcome.status != 0 && on_screen) screen_after_command(screen);
    // Here its failures are the program's own: a listing that could not be
    // read or written in full must not pass for a short one.
    if (outcome.failure) throw *outcome.failure;
    return CommandEnd{outcome.status, 0};
  }
  std::string program = named;
  std::string switch_c = "/C";
  char* argv[] = {program.data(), switch_c.data(), text.data(), nullptr};

  if (on_screen) screen_before_command(screen);
  // Ctrl-C and Ctrl-\ stay ignored in the interpreter, as in the program:
  // neither may end a REN half way. It starts with the program's ordinary
  // mask, not the one of the rename's window, which holds SIGTERM and
  // SIGHUP back: those must still end an interpreter that hangs. A Ctrl-Z
  // waits in it as in the program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const sigset_t mask = started_program_mask(ordinary_signal_mask());
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!on_screen) posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  pid_t child = 0;
  int spawn_error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    if (on_screen) screen_after_command(screen);
    throw_errno_error(spawn_error, OperationKind::kSpawn, program, FailedPart::kInterpreter);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (on_screen) screen_after_command(screen);
  // What it made (the listing) is in no note of this process.
  directory_changed_elsewhere(interpreter.directory);
  if (WIFSIGNALED(status)) return CommandEnd{-1, WTERMSIG(status)};
  return CommandEnd{WEXITSTATUS(status), 0};
}

}  // namespace

CommandEnd run_command_line(CommandRunner& interpreter, std::string_view command_line) {
  Screen& screen = interpreter.screen;
  std::string text(command_line);
  if (text.size() > kMaxCommandLineLength) {
    throw_os_error(FailureKind::kIllegalFunctionCall, text, FailedPart::kInterpreter);
  }
  // While a message is away from its name (a rename's window) nothing may
  // wait on the terminal or on a reader of the output: what the interpreter
  // prints then is kept, and shown after what the screen still has to show.
  const int capture = stops_held() ? open_output_capture() : -1;
  if (capture < 0) {
    // Either interpreter may write to the same output: what was gathered goes first.
    screen_flush(screen);
    return run_with_output(interpreter, text, STDOUT_FILENO);
  }
  CommandEnd end;
  try {
    end = run_with_output(interpreter, text, capture);
  } catch (...) {
    screen_show_output(screen, take_captured_output(capture));
    throw;
  }
  screen_show_output(screen, take_captured_output(capture));
  return end;
}

}  // namespace sbspacer
