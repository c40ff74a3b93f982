// Running the real program under strace: recording the system calls of a
// run, failing or killing one of them, and checking afterwards that every
// message is whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {

// The strace program, or "" when there is none on this machine.
std::string strace_program();

// One system call of a recorded run, in the order strace wrote them.
struct TracedCall {
  int pid = 0;
  std::string name;
  std::string line;            // the call as strace printed it, "pid " cut off
  std::size_t occurrence = 0;  // 1 for the process's first call of this name, as
                               // strace's when= counts; 0 for the execve that starts the run
  bool in_program = false;     // made by the program, not by the loader or the runtime
};

// Parses `strace -f -qq -o FILE` output. A call split over two lines
// ("<unfinished ...>" and "<... resumed>") counts once, where it began.
//
// A process's calls count as the program's own from its first call on a
// relative name (the mail directory's files, ".") after its last execve;
// what comes before is the dynamic loader and the runtime starting up. A
// child's execve itself is the program's too: it is how the interpreter starts.
std::vector<TracedCall> parse_trace(const std::string& trace_text);

// The occurrence (as strace's when= counts it) of the first call of this
// name whose line holds `text`; 0 when there is none.
std::size_t occurrence_of(const std::vector<TracedCall>& calls, const std::string& name,
                          const std::string& text);

struct TracedRun {
  ProcessResult result;
  std::string trace;  // strace's output file, read back
};

// The environment entry that keeps the leak checker of a sanitized build
// out of a run under strace: it stops the world with ptrace, which strace
// holds already. Whatever else ASAN_OPTIONS says is kept.
std::string leak_checker_off();

// Runs sbspacer in `directory` under `strace -f -qq -o FILE <strace_arguments>`.
// The program gets the same environment as run_sbspacer gives it; strace's
// own output goes to the file only.
TracedRun run_sbspacer_traced(const std::string& directory,
                              const std::vector<std::string>& strace_arguments,
                              const std::vector<std::string>& extra_environment = {});

// A failure report at the end of the output: "<text> in module SBSPACER at
// address SSSS:EEEE", where the text is "<cause>: <file>" when it names the
// file the failure concerns, and the cause alone when it names none.
struct FailureReport {
  std::string text;
  unsigned site = 0;
  unsigned error_number = 0;
  std::string cause;  // the text without the file it names
  std::string file;   // "5.MSG", "TEMP", ...; empty when none is named
};
std::optional<FailureReport> failure_report(const std::string& output);

// A message of a test directory: what it holds before the run, and what it
// must hold once padded (equal to `original` when nothing is to be padded).
struct MessageCase {
  std::string name;  // as stored, e.g. "1.MSG"
  std::string original;
  std::string padded;
};

// A directory of messages with an old run log, set up once and copied
// fresh for every run.
struct MailFixture {
  std::vector<MessageCase> messages;
  std::string old_log;
  void lay_out(const std::string& directory) const;
};

// What must hold after any run, whatever happened to it: every message is
// whole, either as it was or padded, under its name (letter case ignored),
// or, while its own name is free, padded under its scratch name NAME.$$$
// or as it was under its aside name NAME.$M$; those two only when the run
// was stopped (a signal) or its failure report names that file. A message
// with nothing to pad is never rewritten. The old run log is kept. A run
// that ends normally has padded every message that needed it (but those
// its log names as in use), under its name, and leaves neither a scratch
// copy, a message aside nor the listing behind; `listing_unchecked` when the run's listing came
// from an outside interpreter that met a failure, which goes unnoticed by design: then a normal end
// may have left messages as they were. Returns what is wrong; empty when all holds.
std::vector<std::string> promise_violations(const std::string& directory,
                                            const MailFixture& fixture, const ProcessResult& result,
                                            bool listing_unchecked = false);

// Whether every call that strace failed, and every process it killed, in
// the traced run was another process than the program: an interpreter it
// started. A failed open of an absolute path in the program is the C
// runtime's (the time zone file), which it absorbs: it counts for neither.
bool faults_only_outside_the_program(const std::string& trace);

// Runs task(0) .. task(count - 1) on a few threads.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

// Whether this build runs under AddressSanitizer, whose runtime makes calls of its own.
constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace sbspacer::testing
