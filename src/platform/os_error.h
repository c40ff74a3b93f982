// How the platform's calls fail: they say what failed, never which step of
// the program it served. A call that cannot do its job throws an OsError:
// the cause, the errno, the entry or program concerned, and the part of the
// platform's work it was (most often the call itself). The step that made
// the call gives it its place in the report (failure/failure.h); calls
// whose callers answer each failure their own way (the interpreter's DOS
// messages, sbspacer-areas' threads) return the errno instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sbspacer {

// The failure's cause, which picks the message text of the failure report.
// It lives here with the errno table because the built-in interpreter shows
// the same texts as its own DOS messages.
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

// What kind of operation met an errno: the same errno means different
// things on a create and on a write (ENOSPC: directory full or disk full).
enum class OperationKind : std::uint8_t { kOpen, kCreate, kRead, kWrite, kDelete, kSpawn };

// The part of the platform's work that failed, where the program's steps
// report them apart: a look-up's twins are no fault of the step that asked,
// a write to the terminal is the terminal's, and the interpreter tells which
// of its own steps failed.
enum class FailedPart : std::uint8_t {
  kCall,           // the call made, the default
  kTwins,          // twins answered to a DOS name
  kIndex,          // the directory read for its index, outside any look-up
  kTerminal,       // the terminal or standard output
  kInterpreter,    // the interpreter itself: its start, its command line, its memory
  kDirectoryRead,  // DIR: the directory and its entries
  kListingOutput,  // DIR: its output file, opened, written in full and closed
  kRename,         // REN: a rename the system refused with an error of its own
};

struct OsError {
  FailureKind kind;
  int error_number;  // errno of the system call, 0 when none was involved
  // The file concerned by its entry's name ("." for the directory), or the
  // command line or program.
  std::string subject;
  FailedPart part = FailedPart::kCall;
};

// The text that tells the cause, naming `subject` where the text holds it.
std::string cause_text(FailureKind kind, std::string_view subject);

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

[[noreturn]] void throw_os_error(FailureKind kind, std::string subject,
                                 FailedPart part = FailedPart::kCall);
[[noreturn]] void throw_errno_error(int error_number, OperationKind operation, std::string subject,
                                    FailedPart part = FailedPart::kCall);

}  // namespace sbspacer
