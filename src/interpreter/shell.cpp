#include "interpreter/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <span>

#include "interpreter/command_parse.h"
#include "interpreter/dir_command.h"
#include "interpreter/ren_command.h"
#include "interpreter/shell_output.h"
#include "platform/files/directory_owner.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_name_rules.h"
#include "platform/names/dos_names.h"
#include "platform/os_error.h"

namespace sbspacer {
namespace {

constexpr std::string_view kFileCreationError = "File creation error";
constexpr std::string_view kAccessDenied = "Access denied";

// The redirect target, closed when the command is done; `error` holds the
// message to show when it could not be opened, `failure` what went wrong.
struct RedirectFile {
  int fd = -1;
  std::string_view error;
  std::optional<OsError> failure;

  RedirectFile() = default;
  RedirectFile(const RedirectFile&) = delete;
  RedirectFile& operator=(const RedirectFile&) = delete;
  ~RedirectFile() {
    if (fd >= 0) close(fd);
  }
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

void refuse(RedirectFile& file, std::string_view error, int error_number, OperationKind operation,
            const std::string& name) {
  file.error = error;
  file.failure = OsError{failure_kind_for_errno(error_number, operation), error_number, name,
                         FailedPart::kListingOutput};
}

// Opens the target in the current directory, never through a symbolic or
// hard link and never anything but a regular file: the output must land in
// this directory, not wherever a link points. Only a new file is created in lower case.
void open_redirect(Directory& directory, const Redirection& redirection, RedirectFile& file) {
  if (!is_dos_8_3_name(redirection.target)) {
    file.error = kFileCreationError;
    file.failure = OsError{FailureKind::kBadFileName, 0, std::string(redirection.target),
                           FailedPart::kListingOutput};
    return;
  }
  ResolvedName resolved = resolve_dos_name(directory, redirection.target);
  if (resolved.type != EntryType::kNone && resolved.type != EntryType::kRegular) {
    refuse(file, kAccessDenied, EISDIR, OperationKind::kOpen, resolved.name);
    return;
  }
  // O_NONBLOCK so that a pipe put there in the meantime cannot stall the
  // open; it has no effect on the regular file written here.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (redirection.append) flags |= O_APPEND;
  // A file that took the free name since the look-up is another program's: not ours to write.
  if (resolved.type == EntryType::kNone) flags |= O_EXCL;
  do {
    file.fd = open(resolved.name.c_str(), flags, 0666);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    OperationKind operation =
        resolved.type == EntryType::kNone ? OperationKind::kCreate : OperationKind::kOpen;
    refuse(file, creation_error_for_errno(errno), errno, operation, resolved.name);
    return;
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) {
    refuse(file, kAccessDenied, errno, OperationKind::kOpen, resolved.name);
    return;
  }
  // A file with another link may be any file elsewhere: refused as a symbolic link is.
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
    refuse(file, kAccessDenied, EISDIR, OperationKind::kOpen, resolved.name);
    return;
  }
  if (resolved.type == EntryType::kNone)
    note_entry_made(directory, resolved.name, EntryType::kRegular);
  if (int error = resolved.type == EntryType::kNone ? give_new_file_to_directory_owner(file.fd) : 0;
      error != 0) {
    refuse(file, creation_error_for_errno(error), error, OperationKind::kCreate, resolved.name);
    return;
  }
  // Truncated only now, once it is known to be a regular file.
  if (!redirection.append && ftruncate(file.fd, 0) != 0) {
    refuse(file, kFileCreationError, errno, OperationKind::kWrite, resolved.name);
  }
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
                std::optional<OsError>& failure) {
  try {
    return run_command(directory, words, output);
  } catch (const OsError& met) {
    if (output.write_error == 0 && !failure) failure = met;
    emit_line(output, cause_text(met.kind, met.subject));
  } catch (const std::bad_alloc&) {
    if (output.write_error == 0 && !failure) {
      failure = OsError{FailureKind::kOutOfMemory, ENOMEM, "", FailedPart::kInterpreter};
    }
    emit_line(output, "Insufficient memory");
  }
  return 1;
}

// Opens the redirect target and runs the command into it. The target is
// opened before the command runs, as DOS does: a listing of the directory
// shows the listing's own file, and a failed command leaves its message there.
int run_redirected(Directory& directory, const ParsedCommand& parsed, ShellOutput& console,
                   std::optional<OsError>& failure) {
  RedirectFile file;
  try {
    open_redirect(directory, *parsed.redirection, file);
  } catch (const OsError& met) {
    // A target whose name cannot be looked up (twins among them) cannot be opened.
    file.error = kFileCreationError;
    file.failure = met;
    if (met.part == FailedPart::kCall) file.failure->part = FailedPart::kListingOutput;
  }
  if (!file.error.empty()) {
    failure = file.failure;
    emit_line(console, file.error);
    return 1;
  }
  ShellOutput output{file.fd};
  int status = run_guarded(directory, parsed.words, output, failure);
  int descriptor = file.fd;
  file.fd = -1;
  // A late write error (a full disk on a network file system) shows on close.
  if (close(descriptor) != 0 && errno != EINTR && output.write_error == 0) {
    output.write_error = errno;
  }
  if (output.write_error != 0) {
    if (!failure) {
      failure = OsError{failure_kind_for_errno(output.write_error, OperationKind::kWrite),
                        output.write_error, std::string(parsed.redirection->target),
                        FailedPart::kListingOutput};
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
      outcome.failure = OsError{FailureKind::kOutOfMemory, ENOMEM, "", FailedPart::kInterpreter};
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
