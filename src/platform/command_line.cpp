#include "platform/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/child_start.h"
#include "platform/failure.h"
#include "platform/screen.h"
#include "platform/shell/shell.h"
#include "platform/signals.h"

namespace sbspacer {
namespace {

// The program named by the first "COMSPEC=" entry; none means the built-in interpreter.
const char* named_interpreter() {
  return std::getenv("COMSPEC");
}

}  // namespace

CommandEnd run_command_line(CommandRunner& interpreter, std::string_view command_line) {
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
    return CommandEnd{outcome.status, 0};
  }
  screen_before_command(screen);
  // Ctrl-C and Ctrl-\ stay ignored in the interpreter, as in the program:
  // neither may end a REN half way. It starts with the program's ordinary
  // mask, not the one of the rename's window, which holds SIGTERM and
  // SIGHUP back: those must still end an interpreter that hangs.
  const sigset_t mask = ordinary_signal_mask();
  ChildProgram child;
  child.program = named;
  child.arguments = {"/C", text};
  child.signal_mask = &mask;
  const ChildStart start = start_child(child);
  if (start.error != 0) {
    screen_after_command(screen);
    throw_errno_failure(start.error, OperationKind::kSpawn, FailureSite::kRunCommand,
                        child.program);
  }
  const ChildEnd end = wait_for_child(start.pid);
  screen_after_command(screen);
  // How it ended is unknown: it must not pass for an end with status 0.
  if (end.error != 0) {
    throw_errno_failure(end.error, OperationKind::kSpawn, FailureSite::kRunCommand, child.program);
  }
  if (end.signal != 0) return CommandEnd{-1, end.signal};
  return CommandEnd{end.exit_status, 0};
}

}  // namespace sbspacer
