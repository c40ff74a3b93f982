// The program's failures: what the platform says failed (platform/os_error.h),
// given its cause (failure/failure_kind.h) and placed at the step of the run that met it. Every
// step throws a Failure; run_mail_pass catches it in one place and writes the failure report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "failure/failure_kind.h"
#include "platform/os_error.h"

namespace sbspacer {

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

// The platform's error as met at `site`. Twins, the index, the terminal and
// the interpreter's start keep a step of their own, whichever step met them.
Failure failure_at(FailureSite site, OsError error);

// Runs a platform call as part of the step at `site`.
template <typename Call>
decltype(auto) at_step(FailureSite site, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (OsError& error) {
    throw failure_at(site, std::move(error));
  }
}

[[noreturn]] void throw_failure(FailureKind kind, FailureSite site, std::string subject);

// A safe point: throws the Failure "Break" when a stop was requested, once.
void check_stop_requests();

}  // namespace sbspacer
