// Running the real program under strace: recording the system calls of a
// run, failing or killing one of them, and reading back which calls were
// struck. What the run must have left behind is in promise_checks.h; its
// failure report is read by failure_report.h.
#pragma once

#include <cstddef>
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

// A system call as it acts on one file: the `nth` call of `syscall` (or
// of any of several, joined by commas: "rename,renameat2") that names the
// file or works on a descriptor open on it. Each process counts its own
// calls, as strace's when= does. `file` is a name in the mail directory,
// "." for the directory itself, or a full path (a program that is started).
struct CallOnFile {
  std::string syscall;
  std::string file;
  std::size_t nth = 1;
};

// "fsync of 1.$$$", "renameat2 of 1.$m$ (its call 2 there)": for messages.
std::string described(const CallOnFile& call);

// strace's arguments that limit a run in `directory` to the calls on these
// files: -P each by the name the program uses and by the full path that
// strace sees behind a descriptor. The trace then holds only those calls,
// and every -e inject= of the run counts only them: a call that names no
// file (inotify_init1) is then neither traced nor struck.
std::vector<std::string> calls_on_files(const std::string& directory,
                                        const std::vector<std::string>& files);

// The arguments that strike `call` with `action` ("error=EIO",
// "signal=KILL", "delay_exit=2000000"), strace tracing only the calls on
// its file (see calls_on_files).
std::vector<std::string> strike(const std::string& directory, const CallOnFile& call,
                                const std::string& action);

// A traced program's output without strace's notes of the -P names it
// resolved to other paths, which go where the program's standard error goes.
std::string without_strace_notes(std::string output);

struct TracedRun {
  ProcessResult result;
  std::string trace;  // strace's output file, read back
};

// The environment entry that keeps the leak checker of a sanitized build
// out of a run under strace: it stops the world with ptrace, which strace
// holds already. Whatever else ASAN_OPTIONS says is kept.
std::string leak_checker_off();

// Runs `program` (argv[0] a path) in `directory` under
// `strace -f -qq -o FILE <strace_arguments>`, with only `environment` added
// to the child's; strace's own output goes to the file only.
TracedRun run_traced(const std::string& directory, const std::vector<std::string>& program,
                     const std::vector<std::string>& strace_arguments,
                     const std::vector<std::string>& environment);

// Runs sbspacer in `directory` under `strace -f -qq -o FILE <strace_arguments>`.
// The program gets the same environment as run_sbspacer gives it; strace's
// own output goes to the file only (its note of a -P name it resolved is
// taken out of the program's output).
TracedRun run_sbspacer_traced(const std::string& directory,
                              const std::vector<std::string>& strace_arguments,
                              const std::vector<std::string>& extra_environment = {});

// Whether every call that strace failed, and every process it killed, in
// the traced run was another process than the program: an interpreter it
// started. A failed open of an absolute path in the program is the C
// runtime's (the time zone file), which it absorbs: it counts for neither.
bool faults_only_outside_the_program(const std::string& trace);

}  // namespace sbspacer::testing
