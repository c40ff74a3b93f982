// Stop requests wait for a safe point: SIGTERM and SIGHUP sent while a
// message is between its delete and its rename. strace holds the program
// right after the delete, so the signal lands in that window every time;
// the run must end with "Break" once the message is whole under its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/test_support.h"
#include "support/three_outcomes.h"
#include "support/tmux_terminal.h"

extern char** environ;

namespace sbspacer::testing {
namespace {

// The program run under strace in the background, in a process group of
// its own, so that a signal can be sent to the whole group as a terminal
// that hangs up sends it.
struct TracedProgram {
  pid_t strace = -1;
  std::string output_path;

  // strace's trace and the program's output go into `tools`.
  TracedProgram(const std::string& directory, const TempDir& tools,
                const std::vector<std::string>& strace_arguments,
                const std::vector<std::string>& environment, bool ignore_hangup)
      : output_path(tools.file("output")) {
    std::vector<std::string> argv = {strace_program(), "-f", "-qq", "-o", tools.file("trace")};
    argv.insert(argv.end(), strace_arguments.begin(), strace_arguments.end());
    argv.push_back(sbspacer_program());
    if (ignore_hangup) {
      // As nohup leaves it: the program starts with SIGHUP ignored.
      argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"});
    }
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "COMSPEC=", 8) != 0 &&
          std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
        entries.emplace_back(*entry);
      }
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    if (kSanitizedBuild) entries.push_back(leak_checker_off());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);
    if (spawn_program(&strace, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
      strace = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }

  ~TracedProgram() {
    if (strace > 0) {
      kill(-strace, SIGKILL);
      waitpid(strace, nullptr, 0);
    }
  }

  TracedProgram(const TracedProgram&) = delete;
  TracedProgram& operator=(const TracedProgram&) = delete;

  // The children of a process, from /proc.
  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    const std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    if (!file_exists(path)) return children;
    std::istringstream text(read_file(path));
    for (pid_t child; text >> child;) children.push_back(child);
    return children;
  }

  // The program: strace's child.
  pid_t program() const {
    std::vector<pid_t> children = children_of(strace);
    return children.empty() ? -1 : children.front();
  }

  ProcessResult wait() {
    ProcessResult result;
    int status = 0;
    while (waitpid(strace, &status, 0) < 0 && errno == EINTR) {
    }
    strace = -1;
    // strace ends as the program did: its exit status, or the signal that killed it.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.output = read_file(output_path);
    return result;
  }
};

// The system call a process is blocked or held in, from /proc; -1 when it
// is in none (running, or gone).
long call_in_progress(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  std::string fields;
  try {
    fields = read_file(path);
  } catch (...) {
    return -1;
  }
  std::istringstream text(fields);
  long number = -1;
  return text >> number ? number : -1;
}

struct StopCase {
  std::string name;
  int signal;
  bool comspec;
  bool to_group;       // to the whole process group, while the interpreter renames
  bool ignore_hangup;  // started with SIGHUP ignored
};

void PrintTo(const StopCase& stop, std::ostream* out) {
  *out << stop.name;
}

class StopRequest : public ::testing::TestWithParam<StopCase> {};

INSTANTIATE_TEST_SUITE_P(
    Signals, StopRequest,
    ::testing::Values(StopCase{"TermBuiltIn", SIGTERM, false, false, false},
                      StopCase{"HupBuiltIn", SIGHUP, false, false, false},
                      StopCase{"TermComspec", SIGTERM, true, false, false},
                      StopCase{"HupComspec", SIGHUP, true, false, false},
                      StopCase{"HupToTheGroupDuringTheRename", SIGHUP, true, true, false},
                      StopCase{"HupIgnoredAsUnderNohup", SIGHUP, false, false, true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_P(StopRequest, WaitsUntilTheMessageIsWholeUnderItsName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const StopCase stop = GetParam();
  const MailFixture fixture = three_outcome_fixture();
  TempDir mail;
  TempDir tools;
  fixture.lay_out(mail.path);
  std::vector<std::string> environment;
  if (stop.comspec) environment.push_back("COMSPEC=" + interpreter_program());
  // Held for two seconds once 1.MSG has left its name, by its move aside,
  // the first rename of the run (with the built-in interpreter, once the
  // name leads to the padded copy, by the exchange); in the group case the
  // interpreter is held as its rename begins, and the hang-up, which
  // reaches the interpreter too, ends it as soon as the rename is done.
  const std::string hold = stop.to_group ? "inject=renameat2:delay_enter=2000000:when=1"
                                         : "inject=renameat2:delay_exit=2000000:when=1";
  TracedProgram run(mail.path, tools, {"-e", hold}, environment, stop.ignore_hangup);
  ASSERT_GT(run.strace, 0);
  pid_t program = -1;
  ASSERT_TRUE(eventually([&] {
    program = run.program();
    const bool away = stop.comspec
                          ? !file_exists(mail.file("1.MSG"))
                          : file_exists(mail.file("1.$$$")) &&
                                read_file(mail.file("1.$$$")) == fixture.messages.front().original;
    if (program <= 0 || !away) return false;
    if (!stop.to_group) return true;
    // The interpreter is in its rename.
    const std::vector<pid_t> children = run.children_of(program);
    return !children.empty() && call_in_progress(children.front()) == SYS_renameat2;
  })) << read_file(tools.file("output"));
  ASSERT_EQ(kill(stop.to_group ? -run.strace : program, stop.signal), 0);
  ProcessResult result = run.wait();

  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(directory_names(mail.path).size(), stop.ignore_hangup ? 4u : 5u)
      << "1.msg, 2.msg, 3.msg and the run log, and temp after a Break";
  EXPECT_FALSE(file_exists(mail.file("1.$$$")));
  EXPECT_EQ(read_file(mail.file("1.msg")), fixture.messages.front().padded);
  EXPECT_EQ(promise_violations(mail.path, fixture, result), std::vector<std::string>{});
  if (stop.ignore_hangup) {
    EXPECT_EQ(result.exit_status, 0) << result.output;
    return;
  }
  EXPECT_EQ(result.exit_status, 1) << result.output;
  std::optional<FailureReport> report = failure_report(result.output);
  ASSERT_TRUE(report) << result.output;
  EXPECT_EQ(report->text, "Break");
  EXPECT_EQ(report->site, 0x0601u);
  EXPECT_EQ(report->error_number, static_cast<unsigned>(stop.signal));
  // Stopped at the safe point after 1.MSG's group: the run does not come to its end.
  EXPECT_EQ(result.output.find("Processed"), std::string::npos) << result.output;
}

// The name of the message a read of the trace is of (strace -y shows the
// descriptor's path), "" when it reads no message.
std::string message_read(const TracedCall& call) {
  if (call.name != "pread64") return "";
  const std::size_t open = call.line.find('<');
  const std::size_t close = call.line.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  const std::string path = call.line.substr(open + 1, close - open - 1);
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.size() > 4 && name.substr(name.size() - 4) == ".msg" ? name : "";
}

// A run that only reads (nothing to pad) meets a stop request within a
// message or two: SIGTERM sent while the program is held in the read of
// the eighth message of twenty ends the run with "Break" at the progress
// line of that message or the next, every message untouched.
TEST(StopRequestWhileReading, IsMetWithinAMessageOrTwo) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string padded = stored_message("AREA:TEST\rHi\r--- \rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
  TempDir recorded;
  for (int number = 1; number <= 20; ++number) {
    write_file(recorded.file(std::to_string(number) + ".msg"), padded);
  }
  TracedRun record = run_sbspacer_traced(recorded.path, {"-y"});
  ASSERT_EQ(record.result.exit_status, 0) << record.result.output;
  std::vector<std::string> order;
  std::size_t eighth_read = 0;
  for (const TracedCall& call : parse_trace(record.trace)) {
    const std::string name = message_read(call);
    if (name.empty()) continue;
    order.push_back(name.substr(0, name.size() - 4));
    if (order.size() == 8) eighth_read = call.occurrence;
  }
  ASSERT_EQ(order.size(), 20u) << record.trace;

  TempDir mail;
  for (int number = 1; number <= 20; ++number) {
    write_file(mail.file(std::to_string(number) + ".msg"), padded);
    set_old_mtime(mail.file(std::to_string(number) + ".msg"));
  }
  StoppedRun run(mail.path, "pread64", eighth_read);
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(kill(run.program(), SIGTERM), 0);
  TracedRun stopped = run.finish();
  EXPECT_EQ(stopped.result.exit_status, 1) << stopped.result.output;
  std::optional<FailureReport> report = failure_report(stopped.result.output);
  ASSERT_TRUE(report) << stopped.result.output;
  EXPECT_EQ(report->text, "Break");
  EXPECT_EQ(report->site, 0x0601u);
  const std::string progress = "Processing file: ";
  const std::size_t last = stopped.result.output.rfind(progress);
  ASSERT_NE(last, std::string::npos) << stopped.result.output;
  std::string shown = stopped.result.output.substr(last + progress.size());
  shown = shown.substr(0, shown.find(".MSG"));
  EXPECT_TRUE(shown == order[7] || shown == order[8]) << shown << "\n" << stopped.result.output;
  for (int number = 1; number <= 20; ++number) {
    const std::string name = mail.file(std::to_string(number) + ".msg");
    EXPECT_EQ(read_file(name), padded) << name;
    EXPECT_EQ(mtime_ns(name), kOldMtimeNs) << name;
  }
}

}  // namespace
}  // namespace sbspacer::testing
