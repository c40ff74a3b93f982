/*
 * Runs a program under strace on a background thread and lets a test act while that program stands
 * stopped. The constructors build strace's arguments, with an injected SIGSTOP among them, and
 * start the run at once. The test thread follows it only through the trace file:
 * wait_until_stopped polls that file for the stop and takes the program's process id from it,
 * which resume needs for its SIGCONT. The run's result comes out of the future once and is kept in
 * done_, which the waiting, finish and the destructor all consult first.
 */
#include "support/stopped_run.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/fault_injection.h"

namespace sbspacer::testing {

namespace {

// The stops fall on consecutive calls: `when` 3 with `stops` 2 gives "when=3..4", and a single
// stop gives "when=3".
std::string injected_stops(const std::string& syscall, std::size_t when, std::size_t stops) {
  std::string calls = std::to_string(when);
  if (stops > 1) calls += ".." + std::to_string(when + stops - 1);
  return "inject=" + syscall + ":signal=SIGSTOP:when=" + calls;
}

// What a stop counted by the call's number is called in a failure.
std::string counted_stop(const std::string& syscall, std::size_t when) {
  return "call " + std::to_string(when) + " of " + syscall;
}

// strace's arguments, then the stops at those calls.
std::vector<std::string> with_counted_stops(std::vector<std::string> arguments,
                                            const std::string& syscall, std::size_t when,
                                            std::size_t stops) {
  arguments.push_back("-e");
  arguments.push_back(injected_stops(syscall, when, stops));
  return arguments;
}

// A trace file that does not exist yet reads as empty, so polling may begin before strace has
// created it.
std::string trace_so_far(const std::string& trace_path) {
  std::ifstream in(trace_path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A field of /proc/PID/status ("TracerPid", "PPid"); 0 when it cannot be read.
pid_t status_field(pid_t process, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      // Skips the name and its colon; atol passes over the tab, so "PPid:\t812" gives 812.
      return static_cast<pid_t>(std::atol(line.c_str() + field.size() + 1));
    }
  }
  return 0;
}

}  // namespace

void kill_traced_processes(const std::string& trace) {
  std::set<pid_t> seen;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const pid_t process = static_cast<pid_t>(std::atol(line.c_str()));
    // A line that does not start with a number gives 0, which must not reach kill: process id 0
    // there means the caller's whole process group.
    if (process > 0) seen.insert(process);
  }
  for (const pid_t process : seen) {
    const pid_t tracer = status_field(process, "TracerPid");
    if (tracer != 0 && status_field(tracer, "PPid") == getpid()) kill(process, SIGKILL);
  }
}

StoppedRun::StoppedRun(const std::string& directory, const CallOnFile& call,
                       const std::vector<std::string>& extra_environment,
                       const std::vector<std::string>& strace_arguments, std::size_t stops)
    : trace_path_(directory + ".trace"), stop_(described(call)) {
  std::vector<std::string> arguments = calls_on_files(directory, {call.file});
  arguments.insert(arguments.end(), strace_arguments.begin(), strace_arguments.end());
  arguments.push_back("-e");
  arguments.push_back(injected_stops(call.syscall, call.nth, stops));
  // The lambda copies its arguments because the run outlives the constructor's references. The
  // async policy starts the run now; a deferred one would wait for get() and never show as ready.
  run_ = std::async(std::launch::async,
                    [=] { return run_sbspacer_traced(directory, arguments, extra_environment); });
}

StoppedRun::StoppedRun(const std::string& directory, const std::string& syscall, std::size_t when,
                       const std::vector<std::string>& extra_environment,
                       const std::vector<std::string>& strace_arguments, std::size_t stops)
    : trace_path_(directory + ".trace"), stop_(counted_stop(syscall, when)) {
  const std::vector<std::string> arguments =
      with_counted_stops(strace_arguments, syscall, when, stops);
  run_ = std::async(std::launch::async,
                    [=] { return run_sbspacer_traced(directory, arguments, extra_environment); });
}

StoppedRun::StoppedRun(const std::vector<std::string>& program, const std::string& directory,
                       const std::string& syscall, std::size_t when,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& strace_arguments, std::size_t stops)
    : trace_path_(directory + ".trace"), stop_(counted_stop(syscall, when)) {
  const std::vector<std::string> arguments =
      with_counted_stops(strace_arguments, syscall, when, stops);
  run_ = std::async(std::launch::async,
                    [=] { return run_traced(directory, program, arguments, environment); });
}

StoppedRun::~StoppedRun() {
  // A program left stopped would never end, and the future's destructor would wait for it forever.
  if (!done_) finish();
}

::testing::AssertionResult StoppedRun::wait_until_stopped(std::size_t nth) {
  // strace writes this line, after the pid, once the stop has taken effect.
  const std::string stopped = " --- stopped by SIGSTOP ---";
  // A run under strace, sanitized, on a loaded machine takes seconds at most.
  const auto bound = 2 * kGenerousWait;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string what = "stop " + std::to_string(nth) + " at the " + stop_;
  for (;;) {
    const std::string trace = trace_so_far(trace_path_);
    std::size_t at = trace.find(stopped);
    // With `nth` 2 the find above lands on the first stop and one pass here moves to the second;
    // too few stops leave `at` at npos.
    for (std::size_t seen = 1; seen < nth && at != std::string::npos; ++seen) {
      at = trace.find(stopped, at + stopped.size());
    }
    if (at != std::string::npos) {
      // The process id opens the stop's own line, so the number is read from just after the
      // newline before it, or from the start of the trace when the stop is on its first line.
      std::size_t line = trace.rfind('\n', at);
      program_ =
          static_cast<pid_t>(std::stol(trace.substr(line == std::string::npos ? 0 : line + 1)));
      return ::testing::AssertionSuccess();
    }
    // The wait of a millisecond is also the pause between polls. done_ is tested first because a
    // future whose result was taken may not be waited on again.
    if (done_ || run_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
      if (!done_) done_ = run_.get();
      return ::testing::AssertionFailure() << "the run ended without its " << what << ":\n"
                                           << done_->result.output;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // done_ stays empty here, so finish or the destructor still collects the result of the
      // killed run.
      kill_traced_processes(trace);
      return ::testing::AssertionFailure()
             << "no " << what << " within " << bound.count() << " seconds";
    }
  }
}

void StoppedRun::resume() {
  // Before a stop has been seen program_ is 0, and kill would then signal the test's own process
  // group.
  if (program_ != 0) kill(program_, SIGCONT);
}

// Sends one SIGCONT at most: with three stops the caller resumes after the first two itself.
// Further calls return the kept result.
TracedRun StoppedRun::finish() {
  if (!done_) {
    resume();
    done_ = run_.get();
  }
  return *done_;
}

}  // namespace sbspacer::testing
