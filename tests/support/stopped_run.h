// A run that stops itself at an exact point, so that a test can act there:
// strace delivers SIGSTOP to the program right after its N-th call of a
// system call, and the program stays stopped until resume(). No timing is
// involved: the test waits for strace's own note of the stop.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "support/fault_injection.h"

namespace sbspacer::testing {

class StoppedRun {
 public:
  // Starts sbspacer in `directory`, to stop after call number `when` of
  // `syscall`, and after each of the `stops - 1` calls of it that follow.
  // `strace_arguments` go to strace before the injection (-u USER, -y, more -e).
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

  // Waits until the program has stopped for the `nth` time; false when the
  // run ended first.
  bool wait_until_stopped(std::size_t nth = 1);
  pid_t program() const { return program_; }  // valid once stopped
  void resume();                              // lets the stopped program go on
  TracedRun finish();                         // resumes if need be and waits for the end

 private:
  std::string trace_path_;
  std::future<TracedRun> run_;
  pid_t program_ = 0;
  bool finished_ = false;
};

}  // namespace sbspacer::testing
