#include "interpreter/shell.h"

#include <cerrno>
#include <new>
#include <optional>
#include <span>

#include "failure/failure.h"
#include "interpreter/command_parse.h"
#include "interpreter/dir_command.h"
#include "interpreter/ren_command.h"
#include "interpreter/shell_output.h"
#include "platform/files/files.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_name_rules.h"
#include "platform/os_error.h"

namespace sbspacer {
namespace {

constexpr std::string_view kFileCreationError = "File creation error";
constexpr std::string_view kAccessDenied = "Access denied";

// The redirect target, closed when the command is done; `error` holds the
// message to show when it could not be opened, `failure` what went wrong.
struct RedirectFile {
  OpenFile file;
  std::string_view error;
  std::optional<Failure> failure;
};

std::string_view creation_error_for_errno(int error_number) {
  switch (error_number) {
    case ELOOP:   // a symbolic link appeared at the name
    case EISDIR:  // so did a directory
    case EACCES:
    case EPERM:
    case EROFS:
    case ENXIO:  // a device or a pipe nobody reads
      return kAccessDenied;
    default:
      return kFileCreationError;
  }
}

// Opens the target in the current directory as a command's output file
// (files.h): the output must land in this directory, never wherever a link
// points, and only a new file is created in lower case.
RedirectFile open_redirect(Directory& directory, const Redirection& redirection) {
  RedirectFile target;
  if (!is_dos_8_3_name(redirection.target)) {
    target.error = kFileCreationError;
    target.failure = Failure{FailureKind::kBadFileName, FailureSite::kWriteListing, 0,
                             std::string(redirection.target)};
    return target;
  }
  try {
    target.file = open_for_output(directory, redirection.target, redirection.append);
  } catch (const OsError& met) {
    // A target whose name cannot be looked up (twins among them) cannot be opened.
    target.error = creation_error_for_errno(met.error_number);
    target.failure = failure_at(FailureSite::kWriteListing, met);
  }
  return target;
}

int run_command(Directory& directory, std::span<const std::string_view> words,
                ShellOutput& output) {
  if (words.empty()) return 0;
  std::string_view command = words.front();
  std::span<const std::string_view> arguments = words.subspan(1);
  if (equal_ignoring_ascii_case(command, "DIR")) return run_dir_command(arguments, output);
  if (equal_ignoring_ascii_case(command, "REN") || equal_ignoring_ascii_case(command, "RENAME")) {
    return run_ren_command(directory, arguments, output);
  }
  emit_line(output, "Bad command or file name");
  return 1;
}

// Runs the command with its output already in place. Nothing escapes: a
// failure becomes the message DOS would show and a non-zero status, and is
// kept in `failure` unless a write of the output failed before it.
int run_guarded(Directory& directory, std::span<const std::string_view> words, ShellOutput& output,
                std::optional<Failure>& failure) {
  try {
    return run_command(directory, words, output);
  } catch (const Failure& met) {
    if (output.write_error == 0 && !failure) failure = met;
    emit_line(output, failure_message_text(met));
  } catch (const OsError& met) {
    // Met at no step of a command's own: a failure of the command's run.
    const Failure placed = failure_at(FailureSite::kRunCommand, met);
    if (output.write_error == 0 && !failure) failure = placed;
    emit_line(output, failure_message_text(placed));
  } catch (const std::bad_alloc&) {
    if (output.write_error == 0 && !failure) {
      failure = Failure{FailureKind::kOutOfMemory, FailureSite::kRunCommand, ENOMEM, ""};
    }
    emit_line(output, "Insufficient memory");
  }
  return 1;
}

// Opens the redirect target and runs the command into it. The target is
// opened before the command runs, as DOS does: a listing of the directory
// shows the listing's own file, and a failed command leaves its message there.
int run_redirected(Directory& directory, const ParsedCommand& parsed, ShellOutput& console,
                   std::optional<Failure>& failure) {
  RedirectFile target = open_redirect(directory, *parsed.redirection);
  if (target.failure) {
    failure = target.failure;
    emit_line(console, target.error);
    return 1;
  }
  ShellOutput output{target.file.fd};
  int status = run_guarded(directory, parsed.words, output, failure);
  // A late write error (a full disk on a network file system) shows on close.
  try {
    close_file(target.file);
  } catch (const OsError& met) {
    if (output.write_error == 0) output.write_error = met.error_number;
  }
  if (output.write_error != 0) {
    if (!failure) {
      failure =
          failure_at(FailureSite::kWriteListing, OsError{output.write_error, OperationKind::kWrite,
                                                         std::string(parsed.redirection->target)});
    }
    report_write_error(output.write_error);
    return 1;
  }
  return status;
}

}  // namespace

ShellOutcome run_shell_command(Directory& directory, std::string_view command_line, int output_fd) {
  ShellOutput console{output_fd};
  ShellOutcome outcome;
  try {
    ParsedCommand parsed = parse_command_line(command_line);
    if (parsed.syntax_error) {
      emit_line(console, "Syntax error");
    } else if (parsed.redirection) {
      outcome.status = run_redirected(directory, parsed, console, outcome.failure);
    } else {
      outcome.status = run_guarded(directory, parsed.words, console, outcome.failure);
    }
  } catch (const std::bad_alloc&) {
    // The parse or the redirect target's open; a command's own is run_guarded's.
    if (!outcome.failure) {
      outcome.failure = Failure{FailureKind::kOutOfMemory, FailureSite::kRunCommand, ENOMEM, ""};
    }
    outcome.status = 1;
    emit_line(console, "Insufficient memory");
  }
  if (console.write_error != 0) {
    report_write_error(console.write_error);
    outcome.status = 1;
  }
  return outcome;
}

}  // namespace sbspacer
