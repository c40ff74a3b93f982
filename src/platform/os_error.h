// How the platform's calls fail: they say what failed, never which step of
// the program it served nor how the program words it. A call that cannot do
// its job throws an OsError: the errno, the kind of operation that met it,
// the entry or program concerned, and the part of the platform's work it
// was (most often the call itself). The program gives it its cause and its
// place in the report (failure/failure.h); calls whose callers answer each
// failure their own way (the interpreter's DOS messages, sbspacer-areas'
// threads) return the errno instead.
#pragma once

#include <cstdint>
#include <string>

namespace sbspacer {

// What kind of operation met an errno: the same errno means different
// things on a create and on a write (ENOSPC: directory full or disk full).
enum class OperationKind : std::uint8_t { kOpen, kCreate, kRead, kWrite, kDelete, kSpawn };

// The part of the platform's work that failed, where the program's steps
// report them apart: a look-up's twins are no fault of the step that asked,
// a write to the terminal is the terminal's. The last ones are refusals of
// the platform's own, met with no errno.
enum class FailedPart : std::uint8_t {
  kCall,         // the call made, the default
  kTwins,        // twins answered to a DOS name
  kIndex,        // the directory read for its index, outside any look-up
  kTerminal,     // the terminal or standard output
  kInterpreter,  // the interpreter itself: its start, its command line, its memory
  kNameTaken,    // an entry stands at the name a file was to go back to
  kTooLarge,     // a file larger than a read of it may take
};

struct OsError {
  int error_number;  // errno of the system call, 0 when none was involved
  OperationKind operation;
  // The file concerned by its entry's name ("." for the directory), or the
  // command line or program.
  std::string subject;
  FailedPart part = FailedPart::kCall;
};

// A refusal of the platform's own, no call having failed.
[[noreturn]] void throw_os_error(FailedPart part, OperationKind operation, std::string subject);
[[noreturn]] void throw_errno_error(int error_number, OperationKind operation, std::string subject,
                                    FailedPart part = FailedPart::kCall);

}  // namespace sbspacer
