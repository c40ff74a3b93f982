// A run that stops itself at an exact point, so that a test can act there:
// strace delivers SIGSTOP to the program right after a chosen system call,
// and the program stays stopped until resume(). No timing is involved: the
// test waits for strace's own note of the stop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_injection.h"

namespace sbspacer::testing {

// Kills the processes named in a trace that strace, started by this test
// process, still traces (never one that took the id of one that ended):
// a run that hangs then ends.
void kill_traced_processes(const std::string& trace);

class StoppedRun {
 public:
  // Starts sbspacer in `directory`, to stop right after `call` (the call
  // of a system call on one file), and after each of the `stops - 1`
  // such calls that follow. strace then traces only the calls on that
  // file: `strace_arguments` (-u USER, -y, more -e and -P) count and show
  // only those too.
  StoppedRun(const std::string& directory, const CallOnFile& call,
             const std::vector<std::string>& extra_environment = {},
             const std::vector<std::string>& strace_arguments = {}, std::size_t stops = 1);
  // Stops after call number `when` of `syscall`, whatever it acts on: for
  // the calls whose count is what they mean (the reads of the directory,
  // which are all on the one directory).
  StoppedRun(const std::string& directory, const std::string& syscall, std::size_t when,
             const std::vector<std::string>& extra_environment = {},
             const std::vector<std::string>& strace_arguments = {}, std::size_t stops = 1);
  // The same for another program (argv[0] a path) run in `directory`, the
  // node's own tools beside sbspacer: `environment` is added to its own.
  StoppedRun(const std::vector<std::string>& program, const std::string& directory,
             const std::string& syscall, std::size_t when,
             const std::vector<std::string>& environment = {},
             const std::vector<std::string>& strace_arguments = {}, std::size_t stops = 1);
  ~StoppedRun();
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;

  // Waits until the program has stopped for the `nth` time. A failure,
  // naming the stop, when the run ended first or no stop came in a
  // generous bound (the program is then killed, so that the run ends).
  ::testing::AssertionResult wait_until_stopped(std::size_t nth = 1);
  pid_t program() const { return program_; }  // valid once stopped
  void resume();                              // lets the stopped program go on
  TracedRun finish();                         // resumes if need be and waits for the end

 private:
  std::string trace_path_;
  std::string stop_;  // what the run stops at, for the messages
  std::future<TracedRun> run_;
  std::optional<TracedRun> done_;
  pid_t program_ = 0;
};

}  // namespace sbspacer::testing
