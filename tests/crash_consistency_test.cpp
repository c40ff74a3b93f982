// A crash at any moment of a rewrite: the program is killed for good at
// each system call it makes while it replaces messages, in turn, and every
// message must be whole afterwards, then whole and padded under its own
// name once the next run is done. A trace shows the order that makes this
// hold on disk too: every scratch copy of a group synced before the first
// of its messages goes, the directory synced after the renames.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/group_fixture.h"
#include "support/kill_sweep.h"
#include "support/promise_checks.h"
#include "support/test_support.h"
#include "support/three_outcomes.h"

namespace sbspacer::testing {
namespace {

class CrashConsistency : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, CrashConsistency, ::testing::Values(false, true),
                         interpreter_case_name);

struct CrashCase {
  const char* name;
  MailFixture fixture;
  std::string from;  // the window of kill points: from this output...
  std::string to;    // ...to this one
};

// Kills the run at every call it makes in the window, in turn, and checks
// each killed run, then a normal run after it, against the promises.
void kill_at_every_call(const CrashCase& c, const std::vector<std::string>& environment) {
  const std::vector<KillPoint> points = kill_points(c.fixture, c.from, c.to, environment);
  ASSERT_GT(points.size(), 10u) << "the rewrite was not found in the recorded run";
  const KillJudges judges = {[&](const std::string& directory, const TracedRun& run) {
                               // An interpreter killed while it lists goes unnoticed, by design.
                               return promise_violations(
                                   directory, c.fixture, run.result,
                                   faults_only_outside_the_program(run.trace));
                             },
                             [&](const std::string& directory, const ProcessResult& next) {
                               return not_finished_by_next_run(directory, c.fixture, next);
                             }};
  SweepResult sweep = kill_at_each_point(c.name, c.fixture, points, environment, judges);
  std::cout << sweep.figures << "\n";
  ::testing::Test::RecordProperty(c.name, sweep.figures);
  EXPECT_GT(sweep.outcomes["killed"], 0) << sweep.figures;
  std::string listed;
  for (const std::string& what : sweep.wrong) listed += what + "\n";
  EXPECT_TRUE(sweep.wrong.empty()) << listed;
}

TEST_P(CrashConsistency, KilledAtEveryCallOfARewriteEveryMessageStaysWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  kill_at_every_call(
      {"one rewrite", three_outcome_fixture(), "Processing file: 1.MSG", "Processed"},
      environment());
}

TEST_P(CrashConsistency, KilledAtEveryCallOfAGroupEveryMessageStaysWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  kill_at_every_call({"a group", group_fixture(), "Processing file: 1.MSG", "Processed"},
                     environment());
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

// The order that makes a group safe on disk: every scratch copy of the
// group written and synced before the first of its messages leaves its
// name (moved aside); the directory synced once, after the last rename.
TEST_P(CrashConsistency, ScratchCopiesSyncedBeforeTheFirstDeleteDirectorySyncedAfterTheRenames) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = group_fixture();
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

  std::size_t last_rename = 0;
  std::size_t last_sync = 0;
  std::size_t first_delete = std::string::npos;
  for (const char* base : {"1", "2", "4", "5", "7"}) {
    const std::string b = base;
    const std::string scratch = b + "\\.\\$\\$\\$";
    std::regex scratch_write("write\\(\\d+<[^>]*/" + scratch + ">");
    std::regex scratch_sync("fsync\\(\\d+<[^>]*/" + scratch + ">\\) += 0");
    // The message leaves its name by the exchange with its padded copy
    // (the built-in interpreter) or by its move aside; what was swapped
    // out or moved goes only after the padded copy holds the name.
    std::regex message_delete("rename(at2)?\\(.*\"" + b + "\\.(MSG|msg)\".*\"" + b +
                              "\\.\\$m\\$\".*\\) += 0|" + "renameat2\\(.*\"" + scratch + "\".*\"" +
                              b + "\\.(MSG|msg)\".*RENAME_EXCHANGE\\) += 0");
    std::regex aside_delete("unlink(at)?\\((AT_FDCWD[^,]*, )?\"" + b +
                            "\\.(\\$m\\$|\\$\\$\\$)\"\\) += 0");
    std::regex rename("rename(at2)?\\(.*\"" + scratch + "\".*\"" + b + "\\.(MSG|msg)\"");
    std::size_t last_write = last_match(lines, scratch_write);
    std::size_t sync = first_match(lines, scratch_sync);
    std::size_t removal = first_match(lines, message_delete);
    std::size_t renamed = first_match(lines, rename);
    std::size_t aside_removed = first_match(lines, aside_delete);
    ASSERT_NE(last_write, std::string::npos) << b << ": no write of the scratch copy\n"
                                             << run.trace;
    ASSERT_NE(sync, std::string::npos) << b << ": scratch copy never synced\n" << run.trace;
    ASSERT_NE(removal, std::string::npos) << b << ": message never deleted\n" << run.trace;
    ASSERT_NE(renamed, std::string::npos) << b << ": scratch copy never renamed\n" << run.trace;
    EXPECT_LT(last_write, sync) << b << ": written after its sync";
    EXPECT_LT(sync, removal) << b << ": message deleted before its replacement was on disk";
    EXPECT_LE(removal, renamed) << b;
    EXPECT_LT(renamed, aside_removed)
        << b << ": the file read deleted before its copy took its name";
    last_rename = std::max(last_rename, renamed);
    last_sync = std::max(last_sync, sync);
    first_delete = std::min(first_delete, removal);
  }
  EXPECT_LT(last_sync, first_delete) << "a message deleted before the group's last sync";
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

// The closing sync of the directory is owed to a run that rewrote a single
// message as much as to one that rewrote a group.
TEST_P(CrashConsistency, DirectorySyncedAfterTheOnlyRewrite) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = three_outcome_fixture();  // one message of three to pad
  TempDir mail;
  fixture.lay_out(mail.path);
  TracedRun run = run_sbspacer_traced(
      mail.path, {"-y", "-e", "trace=fsync,rename,renameat2,exit_group"}, environment());
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  ASSERT_NE(run.result.output.find("Rewrote 1 messages."), std::string::npos) << run.result.output;
  std::vector<std::string> lines;
  std::istringstream text(run.trace);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The interpreter's rename, in a process of its own, may be cut in two
  // lines by strace ("<unfinished ...>"): its start is what counts.
  const std::size_t renamed =
      last_match(lines, std::regex(R"re(rename(at2)?\(.*"1\.\$\$\$".*"1\.(MSG|msg)")re"));
  ASSERT_NE(renamed, std::string::npos) << run.trace;
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(mail.path.c_str(), resolved), nullptr);
  const std::string quoted =
      std::regex_replace(std::string(resolved), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
  EXPECT_NE(first_match(lines, std::regex("^\\d+ +fsync\\(\\d+<" + quoted + ">\\) += 0"), renamed),
            std::string::npos)
      << "the directory is not synced after the rename\n"
      << run.trace;
}

}  // namespace
}  // namespace sbspacer::testing
