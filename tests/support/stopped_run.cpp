#include "support/stopped_run.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fault_injection.h"

namespace sbspacer::testing {

namespace {

// strace's arguments that stop the traced program after those calls.
std::vector<std::string> stopping_arguments(const std::string& syscall, std::size_t when,
                                            const std::vector<std::string>& strace_arguments,
                                            std::size_t stops) {
  std::string calls = std::to_string(when);
  if (stops > 1) calls += ".." + std::to_string(when + stops - 1);
  std::vector<std::string> arguments = strace_arguments;
  arguments.push_back("-e");
  arguments.push_back("inject=" + syscall + ":signal=SIGSTOP:when=" + calls);
  return arguments;
}

}  // namespace

StoppedRun::StoppedRun(const std::string& directory, const std::string& syscall, std::size_t when,
                       const std::vector<std::string>& extra_environment,
                       const std::vector<std::string>& strace_arguments, std::size_t stops)
    : trace_path_(directory + ".trace") {
  const std::vector<std::string> arguments =
      stopping_arguments(syscall, when, strace_arguments, stops);
  run_ = std::async(std::launch::async,
                    [=] { return run_sbspacer_traced(directory, arguments, extra_environment); });
}

StoppedRun::StoppedRun(const std::vector<std::string>& program, const std::string& directory,
                       const std::string& syscall, std::size_t when,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& strace_arguments, std::size_t stops)
    : trace_path_(directory + ".trace") {
  const std::vector<std::string> arguments =
      stopping_arguments(syscall, when, strace_arguments, stops);
  run_ = std::async(std::launch::async,
                    [=] { return run_traced(directory, program, arguments, environment); });
}

StoppedRun::~StoppedRun() {
  if (!finished_) finish();
}

bool StoppedRun::wait_until_stopped(std::size_t nth) {
  // strace writes this line, after the pid, once the stop has taken effect.
  const std::string stopped = " --- stopped by SIGSTOP ---";
  for (;;) {
    std::ifstream in(trace_path_);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    std::size_t at = trace.find(stopped);
    for (std::size_t seen = 1; seen < nth && at != std::string::npos; ++seen) {
      at = trace.find(stopped, at + stopped.size());
    }
    if (at != std::string::npos) {
      std::size_t line = trace.rfind('\n', at);
      program_ =
          static_cast<pid_t>(std::stol(trace.substr(line == std::string::npos ? 0 : line + 1)));
      return true;
    }
    if (run_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
  }
}

void StoppedRun::resume() {
  if (program_ != 0) kill(program_, SIGCONT);
}

TracedRun StoppedRun::finish() {
  resume();
  finished_ = true;
  return run_.get();
}

}  // namespace sbspacer::testing
