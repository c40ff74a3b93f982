// The failure's cause, which picks the message text of the failure report,
// and how an errno the platform met maps to it. The built-in interpreter
// shows the same texts as its own DOS messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace sbspacer {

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
  // ended otherwise than with status 0, the listing lacks the closing
  // lines DIR always writes, or they count more files than it lists.
  // `subject` says which.
  kIncompleteListing,
  // A stop request (SIGTERM, SIGHUP) met at a safe point, every message
  // whole under its name; `error_number` holds the signal's number.
  kBreak,
};

// The text that tells the cause, naming `subject` where the text holds it.
std::string cause_text(FailureKind kind, std::string_view subject);

// Maps an errno met by an operation of this kind to the failure's cause.
FailureKind failure_kind_for_errno(int error_number, OperationKind operation);

// The cause of what the platform said: its errno, or its own refusal.
FailureKind failure_kind_of(const OsError& error);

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

}  // namespace sbspacer
