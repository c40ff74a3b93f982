// One way to fail: every platform call that cannot do its job throws a
// Failure. Nothing between the platform layer and the failure report checks
// or translates it; the run sequence catches it in one place.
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
  kWriteListing = 0x0203,   // the built-in interpreter's listing: its output file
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
