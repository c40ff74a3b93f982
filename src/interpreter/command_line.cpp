#include "interpreter/command_line.h"

#include <unistd.h>

#include <string>

#include "failure/failure.h"
#include "interpreter/shell.h"
#include "platform/names/directory_watch.h"
#include "platform/os_error.h"
#include "platform/process/break_control.h"
#include "platform/process/captured_output.h"
#include "platform/process/child_start.h"
#include "platform/process/signals.h"
#include "platform/process/stop_requests.h"
#include "platform/terminal/screen.h"

namespace sbspacer {
namespace {

// Runs the line with the interpreter's standard output at `output_fd`: the
// terminal itself, or a capture while no write may wait on it. Only on the
// terminal does the interpreter take it over (cursor shown, whole screen
// scrolling) and is the cursor looked up afterwards.
CommandEnd run_with_output(CommandRunner& interpreter, const std::string& command_line,
                           int output_fd) {
  Screen& screen = interpreter.screen;
  const bool on_screen = output_fd == STDOUT_FILENO;
  std::string text = command_line;
  if (runs_built_in(interpreter)) {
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
  if (on_screen) screen_before_command(screen);
  // Ctrl-C and Ctrl-\ stay ignored in the interpreter, as in the program:
  // neither may end a REN half way. It starts with the program's ordinary
  // mask, not the one of the rename's window, which holds SIGTERM and
  // SIGHUP back: those must still end an interpreter that hangs. A Ctrl-Z
  // waits in it as in the program.
  const sigset_t mask = started_program_mask(ordinary_signal_mask());
  ChildProgram child;
  child.program = *interpreter.outside_interpreter;
  child.arguments = {"/C", text};
  child.signal_mask = &mask;
  if (!on_screen) child.descriptors.push_back({STDOUT_FILENO, output_fd});
  const ChildStart start = start_child(child);
  if (start.error != 0) {
    if (on_screen) screen_after_command(screen);
    throw_errno_error(start.error, OperationKind::kSpawn, child.program, FailedPart::kInterpreter);
  }
  const ChildEnd end = wait_for_child(start.pid);
  if (on_screen) screen_after_command(screen);
  // What it made (the listing) is in no note of this process.
  directory_changed_elsewhere(interpreter.directory);
  // How it ended is unknown: it must not pass for an end with status 0.
  if (end.error != 0) {
    throw_errno_error(end.error, OperationKind::kSpawn, child.program, FailedPart::kInterpreter);
  }
  if (end.signal != 0) return CommandEnd{-1, end.signal};
  return CommandEnd{end.exit_status, 0};
}

}  // namespace

bool runs_built_in(const CommandRunner& interpreter) {
  return !interpreter.outside_interpreter;
}

CommandEnd run_command_line(CommandRunner& interpreter, std::string_view command_line) {
  Screen& screen = interpreter.screen;
  std::string text(command_line);
  if (text.size() > kMaxCommandLineLength) {
    throw_failure(FailureKind::kIllegalFunctionCall, FailureSite::kRunCommand, text);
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
