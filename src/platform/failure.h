// How the platform's calls fail. Three conventions, each where it has a
// reason of its own:
//
// - A Failure thrown: every call the mail pass (sbspacer) makes. The run
//   sequence catches it in one place (run_mail_pass), which writes the
//   failure report and ends the run. A catch on the way does one of these
//   and otherwise throws the failure on as it came: it gives a failure met
//   below it the step it served or the file it is about (a look-up fails
//   at the step it serves; a failed rename by the interpreter is "Rename
//   failed" and names the scratch copy); it clears away what the failing
//   step left (a copy cut short, a message moved aside, a group's copies,
//   an index no longer to be trusted); it lets a second failure go so that
//   the report tells the first (the log's close, the progress row); or it
//   takes the failure for an answer (a name that cannot be looked up leads
//   to no file, and REN refuses).
// - An errno returned, 0 when all went well (or false, errno telling
//   why): calls whose callers each answer a failure their own way, the
//   pass with a Failure and the interpreter with a DOS message and its
//   status (byte_writes.h, directory_owner.h, rename_without_replacing);
//   and what sbspacer-areas uses (child_program.h, named_file.h,
//   busy_file.h), a program that never throws: it runs areas on threads
//   of their own, and a failing area is a line of its report, not the end
//   of the others. Plain lines on the standard streams
//   (standard_streams.h) only tell whether they got out: the exit status
//   says the rest.
// - A ShellOutcome: the built-in interpreter is a program of its own
//   (sbspacer-cmd) even when the pass runs it in its process. Nothing
//   escapes run_shell_command: a failure is shown as DOS shows it, the
//   status tells, and the failure is kept in the outcome, which
//   run_command_line throws as the pass's own.
//
// Memory that runs out (std::bad_alloc) is met where the pass and the
// interpreter meet a Failure: the report's "Out of string space", the
// interpreter's "Insufficient memory", the rename's "Rename failed".
//
// A call with a way round that still does its job does not fail at all:
// a terminal that cannot be set up is written to as it is, and where no
// directory watch can be had, look-ups ask the file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sbspacer {

// The failure's cause, which picks the message text of the failure report.
enum class FailureKind : std::uint8_t {
  kFileNotFound,
  kPathFileAccessError,
  kPermissionDenied,
  kTooManyFiles,
  kDiskFull,
  kDiskNotReady,
  kDiskMediaError,
  kDeviceIoError,
  kIllegalFunctionCall,
  kOutOfMemory,
  kOutOfStringSpace,
  kBadFileName,
  // An entry stands where the program must not take it: twins of one DOS
  // name, or a file under the scratch name that is not a copy of the
  // message. `subject` names what stands there.
  kFileAlreadyExists,
  // The interpreter's rename did not give the message its name back; the
  // padded message is kept under the scratch copy's name, held in `subject`.
  kRenameFailed,
  // The interpreter's listing cannot be trusted to hold every message: it
  // ended otherwise than with status 0, or the listing lacks the closing
  // lines DIR always writes. `subject` says which.
  kIncompleteListing,
  // A stop request (SIGTERM, SIGHUP) met at a safe point, every message
  // whole under its name; `error_number` holds the signal's number.
  kBreak,
};

// What was being done when the failure struck. Its value is the first half of
// the report's code location, so that a report tells which step failed.
enum class FailureSite : std::uint16_t {
  kOpenRunLog = 0x0101,
  kWriteRunLog = 0x0102,
  kCloseRunLog = 0x0103,
  kWriteScreen = 0x0104,
  kLockRunLog = 0x0105,
  kRunCommand = 0x0201,
  kReadDirectory = 0x0202,  // the built-in interpreter's listing: the directory and its entries
  kWriteListing = 0x0203,   // the listing: its output file, and whether it is whole
  kOpenListing = 0x0301,
  kReadListing = 0x0302,
  kDeleteListing = 0x0303,
  kCheckBaseName = 0x0304,
  kOpenMessage = 0x0401,
  kReadMessage = 0x0402,
  kCreateScratch = 0x0403,
  kWriteScratch = 0x0404,
  kSyncScratch = 0x0405,
  kCloseScratch = 0x0406,
  kDeleteMessage = 0x0407,
  kCheckRename = 0x0408,
  kSyncDirectory = 0x0409,
  kCheckScratchName = 0x040A,
  kCheckMessageFile = 0x040B,
  kRereadMessage = 0x040C,
  kRestoreScratch = 0x040D,
  kCheckScratchCopy = 0x040E,  // the scratch name still leads to the copy written
  kPutMessageBack = 0x040F,    // a message moved aside for its delete goes back
  kLookUpName = 0x0501,
  kStopRequested = 0x0601,
  kOther = 0x0f00,
};

// What kind of operation met an errno: the same errno means different
// things on a create and on a write (ENOSPC: directory full or disk full).
enum class OperationKind : std::uint8_t { kOpen, kCreate, kRead, kWrite, kDelete, kSpawn };

struct Failure {
  FailureKind kind;
  FailureSite site;
  int error_number;  // errno of the system call, 0 when none was involved (see kBreak)
  // The file concerned by its entry's name ("." for the directory), or the
  // command line or program; the report names it when it is a DOS name.
  std::string subject;
};

// The message text the failure report shows for this failure.
std::string failure_message_text(const Failure& failure);

// The report's code location, "SSSS:EEEE": site and errno in upper-case hex.
std::string failure_code_location(const Failure& failure);

// Maps an errno met by an operation of this kind to the failure's cause.
FailureKind failure_kind_for_errno(int error_number, OperationKind operation);

// An errno that has a cause of its own: its name, and the cause it is
// reported as (`on_create` when creating a file). Any errno not listed
// is a "Device I/O error"; the interpreter's start (kSpawn) maps apart.
struct ErrnoMeaning {
  int number;
  std::string_view name;
  FailureKind kind;
  FailureKind on_create;
};
std::span<const ErrnoMeaning> errno_meanings();

[[noreturn]] void throw_failure(FailureKind kind, FailureSite site, std::string subject);
[[noreturn]] void throw_errno_failure(int error_number, OperationKind operation, FailureSite site,
                                      std::string subject);

}  // namespace sbspacer
