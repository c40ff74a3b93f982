#include "support/fault_injection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/mail_dir.h"

extern char** environ;

namespace sbspacer::testing {
namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The entries of the directory that answer to this DOS name, letter case ignored.
std::vector<std::string> entries_answering(const std::vector<std::string>& entries,
                                           const std::string& dos_name) {
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (lower(entry) == lower(dos_name)) found.push_back(entry);
  }
  return found;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the run log names the message as left in use.
bool left_in_use(const std::string& directory, const std::string& base) {
  const std::string log_path = directory + "/sbspacer.log";
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return is_regular_file(log_path) &&
         read_file(log_path).find("  In use: " + upper + ".MSG\r\n") != std::string::npos;
}

}  // namespace

std::string strace_program() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    std::string candidate = directory + "/strace";
    if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<TracedCall> parse_trace(const std::string& trace_text) {
  static const std::regex kCall(R"(^(\d+) +([a-z_0-9]+)\((.*)$)");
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
      if (relative) started[call.pid] = true;
      call.in_program = started[call.pid];
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string leak_checker_off() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":detect_leaks=0";
}

TracedRun run_sbspacer_traced(const std::string& directory,
                              const std::vector<std::string>& strace_arguments,
                              const std::vector<std::string>& extra_environment) {
  // Beside the mail directory, never in it: the program lists that directory.
  const std::string trace_path = directory + ".trace";
  std::vector<std::string> argv = {strace_program(), "-f", "-qq", "-o", trace_path};
  argv.insert(argv.end(), strace_arguments.begin(), strace_arguments.end());
  argv.push_back(sbspacer_program());
  std::vector<std::string> environment = extra_environment;
  if (kSanitizedBuild) environment.push_back(leak_checker_off());
  TracedRun run;
  RunOptions options;
  options.directory = directory;
  options.environment = environment;
  run.result = run_process(argv, options);
  if (file_exists(trace_path)) {
    run.trace = read_file(trace_path);
    unlink(trace_path.c_str());
  }
  return run;
}

std::optional<FailureReport> failure_report(const std::string& output) {
  static const std::regex kReport(
      "\r\n([^\r\n]*) in module SBSPACER at address ([0-9A-F]{4}):([0-9A-F]{4})\r\n$");
  // Only the end: std::regex recurses per byte and would overflow the stack
  // on the megabytes an interpreter may print.
  const std::string tail = output.substr(output.size() > 512 ? output.size() - 512 : 0);
  std::smatch match;
  if (!std::regex_search(tail, match, kReport)) return std::nullopt;
  FailureReport report{match[1], static_cast<unsigned>(std::stoul(match[2], nullptr, 16)),
                       static_cast<unsigned>(std::stoul(match[3], nullptr, 16)), match[1], ""};
  // "File already exists: ..." names its entries as part of its cause.
  static const std::regex kNamed(
      "^([^:]+): ([A-Z0-9$!#%&'()@^_`{}~-]{1,8}(\\.[A-Z0-9$!#%&'()@^_`{}~-]{0,3})?)$");
  std::smatch named;
  if (report.text.rfind("File already exists: ", 0) != 0 &&
      std::regex_match(report.text, named, kNamed)) {
    report.cause = named[1];
    report.file = named[2];
  }
  return report;
}

void MailFixture::lay_out(const std::string& directory) const {
  for (const MessageCase& message : messages) {
    write_file(directory + "/" + message.name, message.original);
    set_old_mtime(directory + "/" + message.name);
  }
  if (!old_log.empty()) write_file(directory + "/sbspacer.log", old_log);
}

bool faults_only_outside_the_program(const std::string& trace) {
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
    if (match[1] == program && rest.find("(AT_FDCWD, \"/") != std::string::npos) continue;
    if (match[1] == program) return false;
    any = true;
  }
  return any;
}

std::vector<std::string> promise_violations(const std::string& directory,
                                            const MailFixture& fixture, const ProcessResult& result,
                                            bool listing_unchecked) {
  std::vector<std::string> wrong;
  const bool stopped = result.signal != 0;
  const bool normal_end = !stopped && result.exit_status == 0;
  if (!stopped && result.exit_status != 0 && result.exit_status != 1) {
    wrong.push_back("exit status " + std::to_string(result.exit_status));
  }
  const std::optional<FailureReport> report = failure_report(result.output);
  if (!stopped && result.exit_status == 1 && !report) wrong.push_back("exit 1 without a report");
  if (normal_end && report) wrong.push_back("normal end with a failure report");

  const std::vector<std::string> entries = directory_names(directory);
  for (const MessageCase& message : fixture.messages) {
    const std::string base = message.name.substr(0, message.name.find('.'));
    const std::vector<std::string> named = entries_answering(entries, base + ".MSG");
    const std::vector<std::string> scratch = entries_answering(entries, base + ".$$$");
    if (named.size() > 1) {
      wrong.push_back(std::to_string(named.size()) + " entries answer to " + message.name);
      continue;
    }
    if (named.size() == 1) {
      const std::string path = directory + "/" + named.front();
      if (!is_regular_file(path)) {
        wrong.push_back(named.front() + " is no longer a regular file");
        continue;
      }
      const std::string bytes = read_file(path);
      if (bytes != message.original && bytes != message.padded) {
        wrong.push_back(named.front() + " is neither as it was nor padded (" +
                        std::to_string(bytes.size()) + " bytes)");
      }
      if (message.original == message.padded && mtime_ns(path) != kOldMtimeNs) {
        wrong.push_back(named.front() + " needed nothing but was rewritten");
      }
      // A run that ends normally has done its job, not merely done no harm:
      // a message is left only when the run log says it was in use.
      if (normal_end && !listing_unchecked && bytes != message.padded &&
          !left_in_use(directory, base)) {
        wrong.push_back("normal end left " + named.front() + " unpadded");
      }
      continue;
    }
    // Not under its name: moved aside as it was, while the run was killed
    // or with a report that names where it is.
    const std::vector<std::string> aside = entries_answering(entries, base + ".$M$");
    if (aside.size() == 1 && is_regular_file(directory + "/" + aside.front()) &&
        read_file(directory + "/" + aside.front()) == message.original) {
      const std::string named_in_report = "File already exists: " + aside.front();
      if (!stopped && !(report && report->text == named_in_report)) {
        wrong.push_back(message.name + " is only under " + aside.front() +
                        " but the report says \"" + (report ? report->text : "nothing") + "\"");
      }
      continue;
    }
    // Otherwise only the padded scratch copy may stand for it.
    if (scratch.size() != 1 || !is_regular_file(directory + "/" + scratch.front())) {
      wrong.push_back(message.name + " is lost: neither its name nor one scratch copy");
      continue;
    }
    if (read_file(directory + "/" + scratch.front()) != message.padded) {
      wrong.push_back(message.name + " is missing and " + scratch.front() +
                      " is not its padded text");
    }
    const std::string named_in_report = "Rename failed, padded message kept as " + scratch.front();
    if (!stopped && !(report && report->text == named_in_report)) {
      wrong.push_back(message.name + " is only under " + scratch.front() +
                      " but the report says \"" + (report ? report->text : "nothing") + "\"");
    }
  }
  if (normal_end) {
    for (const std::string& entry : entries) {
      if (ends_with(entry, ".$$$") || ends_with(lower(entry), ".$m$")) {
        wrong.push_back("normal end left " + entry);
      }
      if (lower(entry) == "temp") wrong.push_back("normal end left the listing " + entry);
    }
  }
  if (!fixture.old_log.empty()) {
    const std::string log_path = directory + "/sbspacer.log";
    if (!is_regular_file(log_path) || read_file(log_path).rfind(fixture.old_log, 0) != 0) {
      wrong.push_back("the run log lost its earlier lines");
    }
  }
  return wrong;
}

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (std::size_t index = next++; index < count; index = next++) task(index);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

std::size_t occurrence_of(const std::vector<TracedCall>& calls, const std::string& name,
                          const std::string& text) {
  for (const TracedCall& call : calls) {
    if (call.name == name && call.line.find(text) != std::string::npos) return call.occurrence;
  }
  return 0;
}

}  // namespace sbspacer::testing
