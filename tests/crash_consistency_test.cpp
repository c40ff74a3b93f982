// A crash at any moment of a rewrite: the program is killed for good at
// each system call it makes while it replaces a message, in turn, and every
// message must be whole afterwards. A trace shows the order that makes this
// hold on disk too: the scratch copy synced before the message goes, the
// directory synced after the renames.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/fault_injection.h"
#include "support/three_outcomes.h"

namespace sbspacer::testing {
namespace {

class CrashConsistency : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, CrashConsistency, ::testing::Values(false, true),
                         interpreter_case_name);

// The calls of the rewrite of 1.MSG, in every process: from the progress
// line that names it to the one that names the next message.
std::vector<TracedCall> rewrite_calls(const std::vector<TracedCall>& calls) {
  std::vector<TracedCall> window;
  bool inside = false;
  for (const TracedCall& call : calls) {
    if (call.name == "write" && call.line.find("Processing file: 1.MSG") != std::string::npos) {
      inside = true;
    } else if (call.name == "write" &&
               call.line.find("Processing file: 2.MSG") != std::string::npos) {
      break;
    }
    if (inside && call.occurrence > 0) window.push_back(call);
  }
  return window;
}

TEST_P(CrashConsistency, KilledAtEveryCallOfARewriteEveryMessageStaysWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = three_outcome_fixture();
  TempDir recorded;
  fixture.lay_out(recorded.path);
  TracedRun record = run_sbspacer_traced(recorded.path, {}, environment());
  ASSERT_EQ(record.result.exit_status, 0) << record.result.output;

  // strace counts per process and per call: one kill point per distinct pair.
  std::vector<std::pair<std::string, std::size_t>> points;
  std::set<std::pair<std::string, std::size_t>> seen;
  for (const TracedCall& call : rewrite_calls(parse_trace(record.trace))) {
    if (seen.insert({call.name, call.occurrence}).second)
      points.emplace_back(call.name, call.occurrence);
  }
  ASSERT_GT(points.size(), 10u) << "the rewrite was not found in the recorded run";

  std::mutex lock;
  std::vector<std::string> wrong;
  std::map<std::string, int> outcomes;
  run_in_parallel(points.size(), [&](std::size_t index) {
    const auto& [call, occurrence] = points[index];
    const std::string injection =
        "inject=" + call + ":signal=KILL:when=" + std::to_string(occurrence);
    TempDir mail;
    fixture.lay_out(mail.path);
    TracedRun run = run_sbspacer_traced(mail.path, {"-e", injection}, environment());
    // An interpreter killed while it lists goes unnoticed, by design.
    std::vector<std::string> broken = promise_violations(
        mail.path, fixture, run.result, faults_only_outside_the_program(run.trace));
    std::optional<FailureReport> report = failure_report(run.result.output);
    std::string outcome = run.result.signal != 0 ? "killed" : report ? report->text : "normal end";
    std::lock_guard<std::mutex> guard(lock);
    ++outcomes[outcome];
    for (const std::string& what : broken) wrong.push_back(injection + ": " + what);
  });

  std::string figures = std::to_string(points.size()) + " kill points in the rewrite; outcomes:";
  for (const auto& [outcome, count] : outcomes) {
    figures += " [" + outcome + "] " + std::to_string(count);
  }
  std::cout << figures << "\n";
  RecordProperty("figures", figures);
  EXPECT_GT(outcomes["killed"], 0) << figures;
  std::string listed;
  for (const std::string& what : wrong) listed += what + "\n";
  EXPECT_TRUE(wrong.empty()) << listed;
}

// The position of the first line of the trace that matches, or npos.
std::size_t first_match(const std::vector<std::string>& lines, const std::regex& pattern,
                        std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], pattern)) return i;
  }
  return std::string::npos;
}

std::size_t last_match(const std::vector<std::string>& lines, const std::regex& pattern) {
  std::size_t found = std::string::npos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], pattern)) found = i;
  }
  return found;
}

TEST_P(CrashConsistency, ScratchCopySyncedBeforeTheDeleteDirectorySyncedAfterTheRenames) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  MailFixture fixture = three_outcome_fixture();
  MessageCase second = fixture.messages.front();
  second.name = "4.msg";
  fixture.messages.push_back(second);  // two rewrites, so two renames before the one sync
  TempDir mail;
  fixture.lay_out(mail.path);
  // -y: every descriptor shown with the path it stands for.
  TracedRun run = run_sbspacer_traced(
      mail.path,
      {"-y", "-e",
       "trace=openat,write,fsync,fdatasync,close,unlink,unlinkat,rename,renameat2,"
       "exit_group"},
      environment());
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  ASSERT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{});

  std::vector<std::string> lines;
  std::istringstream text(run.trace);
  for (std::string line; std::getline(text, line);) lines.push_back(line);

  std::size_t last_rename = std::string::npos;
  for (const char* base : {"1", "4"}) {
    const std::string b = base;
    const std::string scratch = b + "\\.\\$\\$\\$";
    std::regex scratch_write("write\\(\\d+<[^>]*/" + scratch + ">");
    std::regex scratch_sync("fsync\\(\\d+<[^>]*/" + scratch + ">\\) += 0");
    std::regex message_delete("unlink(at)?\\((AT_FDCWD[^,]*, )?\"" + b + "\\.(MSG|msg)\"\\) += 0");
    std::regex rename("rename(at2)?\\(.*\"" + scratch + "\".*\"" + b + "\\.msg\"");
    std::size_t last_write = last_match(lines, scratch_write);
    std::size_t sync = first_match(lines, scratch_sync);
    std::size_t removal = first_match(lines, message_delete);
    std::size_t renamed = first_match(lines, rename);
    ASSERT_NE(last_write, std::string::npos) << b << ": no write of the scratch copy\n"
                                             << run.trace;
    ASSERT_NE(sync, std::string::npos) << b << ": scratch copy never synced\n" << run.trace;
    ASSERT_NE(removal, std::string::npos) << b << ": message never deleted\n" << run.trace;
    ASSERT_NE(renamed, std::string::npos) << b << ": scratch copy never renamed\n" << run.trace;
    EXPECT_LT(last_write, sync) << b << ": written after its sync";
    EXPECT_LT(sync, removal) << b << ": message deleted before its replacement was on disk";
    EXPECT_LT(removal, renamed) << b;
    last_rename = renamed;
  }
  // The program syncs the directory it runs in: its descriptor's path is the mail directory.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(mail.path.c_str(), resolved), nullptr);
  const std::string quoted =
      std::regex_replace(std::string(resolved), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
  std::regex directory_sync("^\\d+ +fsync\\(\\d+<" + quoted + ">\\) += 0");
  std::size_t directory_synced = first_match(lines, directory_sync, last_rename);
  ASSERT_NE(directory_synced, std::string::npos)
      << "the directory is not synced after the last rename\n"
      << run.trace;
  std::size_t end = last_match(lines, std::regex("exit_group"));
  EXPECT_LT(directory_synced, end);
}

}  // namespace
}  // namespace sbspacer::testing
