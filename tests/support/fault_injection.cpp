/*
 * Builds strace command lines, runs a program under them and turns the recorded text back into
 * facts a test can check. Names of files become -P filters, strike adds an injection to those
 * filters, and run_traced hands both to strace ahead of the program, returning the output and the
 * trace it read back. The two trace readers work on that text alone: one lists the calls with
 * their per-process counts, the other decides which process the faults hit. Both take the trace's
 * order as given, since its first entry has a special meaning to each.
 */
#include "support/fault_injection.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {

std::string strace_program() {
  return program_on_path("strace");
}

std::vector<TracedCall> parse_trace(const std::string& trace_text) {
  static const std::regex kCall(R"(^(\d+) +([a-z_0-9]+)\((.*)$)");
  // The class after the quote rejects a closing quote as well as a slash, so a call with an empty
  // path does not count as one on a relative name.
  static const std::regex kRelativeAt(R"(^AT_FDCWD, "[^/"])");
  static const std::regex kRelativePath(R"(^"[^/"])");
  // The calls whose first argument is a path (others may start with a buffer).
  static const std::set<std::string> kPathFirst = {"open",   "stat",   "lstat",   "access",
                                                   "unlink", "rename", "statfs",  "chdir",
                                                   "mkdir",  "rmdir",  "truncate"};
  std::vector<TracedCall> calls;
  std::map<int, std::map<std::string, std::size_t>> counts;
  std::map<int, bool> started;  // the process has made its first call on a relative name
  std::istringstream lines(trace_text);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, match, kCall)) continue;  // resumed calls, signals, exits
    TracedCall call;
    call.pid = std::stoi(match[1]);
    call.name = match[2];
    call.line = line.substr(static_cast<std::size_t>(match.position(2)));
    const std::string arguments = match[3];
    // Leaving the counter alone here means a later execve by the same process gets occurrence 1,
    // not 2.
    if (calls.empty() && call.name == "execve") {
      // strace starts the program with this call and counts it for no one.
      call.occurrence = 0;
      calls.push_back(std::move(call));
      continue;
    }
    call.occurrence = ++counts[call.pid][call.name];
    if (call.name == "execve") {
      // A new program image starts its loader again; the call itself is
      // how the program starts its interpreter.
      started[call.pid] = false;
      call.in_program = true;
    } else {
      const bool relative =
          std::regex_search(arguments, kRelativeAt) ||
          (kPathFirst.count(call.name) != 0 && std::regex_search(arguments, kRelativePath));
      // The mark stays set until the next execve, so later calls on descriptors or absolute paths
      // count as the program's too.
      if (relative) started[call.pid] = true;
      call.in_program = started[call.pid];
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string described(const CallOnFile& call) {
  std::string text = call.syscall + " of " + call.file;
  if (call.nth > 1) text += " (its call " + std::to_string(call.nth) + " there)";
  return text;
}

std::vector<std::string> calls_on_files(const std::string& directory,
                                        const std::vector<std::string>& files) {
  std::error_code ignored;  // a directory that cannot be resolved is named as given
  std::string full = std::filesystem::weakly_canonical(directory, ignored).string();
  // weakly_canonical returns an empty path on error, which would otherwise turn "1.msg" into
  // "/1.msg" below.
  if (full.empty()) full = directory;
  std::vector<std::string> arguments;
  for (const std::string& file : files) {
    // For directory /tmp/m, "1.msg" gives -P 1.msg -P /tmp/m/1.msg, and an absolute path gives
    // only itself. A name must not be empty, because front() is called on it.
    arguments.insert(arguments.end(), {"-P", file});
    if (file == ".") {
      arguments.insert(arguments.end(), {"-P", full});
    } else if (file.front() != '/') {
      arguments.insert(arguments.end(), {"-P", full + "/" + file});
    }
  }
  return arguments;
}

std::vector<std::string> strike(const std::string& directory, const CallOnFile& call,
                                const std::string& action) {
  std::vector<std::string> arguments = calls_on_files(directory, {call.file});
  // For {"fsync", "1.msg"} and "error=EIO" this adds -e inject=fsync:error=EIO:when=1.
  arguments.insert(arguments.end(), {"-e", "inject=" + call.syscall + ":" + action +
                                               ":when=" + std::to_string(call.nth)});
  return arguments;
}

std::string without_strace_notes(std::string output) {
  // strace writes these, after its own name, before it starts the program.
  const std::string resolved = strace_program() + ": Requested path \"";
  // Only notes at the very start are removed, one line per pass; the same words further down are
  // the program's own output and stay.
  while (output.rfind(resolved, 0) == 0) {
    const std::size_t end = output.find('\n');
    output.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  }
  return output;
}

std::string leak_checker_off() {
  const char* options = std::getenv("ASAN_OPTIONS");
  // The setting goes last so that it overrides an earlier detect_leaks=1.
  return "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":detect_leaks=0";
}

TracedRun run_traced(const std::string& directory, const std::vector<std::string>& program,
                     const std::vector<std::string>& strace_arguments,
                     const std::vector<std::string>& environment) {
  // Beside the working directory, never in it: the programs list that directory.
  const std::string trace_path = directory + ".trace";
  std::vector<std::string> argv = {strace_program(), "-f", "-qq", "-o", trace_path};
  argv.insert(argv.end(), strace_arguments.begin(), strace_arguments.end());
  argv.insert(argv.end(), program.begin(), program.end());
  TracedRun run;
  RunOptions options;
  options.directory = directory;
  options.environment = environment;
  run.result = run_process(argv, options);
  run.result.output = without_strace_notes(run.result.output);
  // Without a trace file the trace stays empty, and the result still tells how the run ended.
  if (file_exists(trace_path)) {
    run.trace = read_file(trace_path);
    unlink(trace_path.c_str());
  }
  return run;
}

TracedRun run_sbspacer_traced(const std::string& directory,
                              const std::vector<std::string>& strace_arguments,
                              const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment = extra_environment;
  if (kSanitizedBuild) environment.push_back(leak_checker_off());
  return run_traced(directory, {sbspacer_program()}, strace_arguments, environment);
}

bool faults_only_outside_the_program(const std::string& trace) {
  // Looser than the pattern in parse_trace, because kill notices and resumed calls, which may
  // carry the injection mark, must match too.
  static const std::regex kLine(R"(^(\d+) +(.*)$)");
  std::istringstream lines(trace);
  std::string line;
  std::smatch match;
  std::string program;  // the pid of the first line: strace starting the program
  bool any = false;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, match, kLine)) continue;
    if (program.empty()) program = match[1];
    const std::string rest = match[2];
    const bool struck =
        rest.find("(INJECTED)") != std::string::npos || rest.rfind("+++ killed by", 0) == 0;
    if (!struck) continue;
    // This exemption must come before the next test, which ends the search at any other fault in
    // the program. A kill notice holds no path, so a killed program is never exempted.
    if (match[1] == program && rest.find("(AT_FDCWD, \"/") != std::string::npos) continue;
    if (match[1] == program) return false;
    any = true;
  }
  // A trace without a counted fault gives false, so an injection that struck nothing does not pass
  // as one outside the program.
  return any;
}

}  // namespace sbspacer::testing
