// sbspacer-areas beside the tosser: crashmail's lock on its configuration
// ("<configuration>.busy", made by `crashmail LOCK` and by every crashmail
// run) keeps sbspacer-areas waiting, and sbspacer-areas holds the same lock
// while it pads, so that a toss started meanwhile waits for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/area_messages.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/split_output.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

// A node whose configuration has two areas "a" and "b" with a message to pad each.
struct Node {
  const std::string crashmail = program_on_path("crashmail");
  TempDir root;
  TempDir tools;
  std::vector<std::string> areas = {root.file("a"), root.file("b")};

  Node() {
    std::string prefs = "SYSOP \"Test Sysop\"\nAKA 2:200/1.0\n";
    for (const char* directory : {"in", "out", "tmp"}) {
      mkdir(root.file(directory).c_str(), 0755);
      prefs += std::string(directory[0] == 'i'   ? "INBOUND"
                           : directory[0] == 'o' ? "OUTBOUND"
                                                 : "TEMPDIR") +
               " \"" + root.file(directory) + "\"\n";
    }
    prefs += "LOGFILE \"" + root.file("crashmail.log") + "\"\n";
    for (const std::string& area : areas) {
      mkdir(area.c_str(), 0755);
      write_file(area + "/1.msg", kNeedsPadding);
      prefs += "AREA \"" + area.substr(area.size() - 1) + "\" 2:200/1.0 MSG \"" + area + "\"\n";
    }
    write_file(prefs_file(), prefs);
  }

  std::string prefs_file() const { return root.file("crashmail.prefs"); }
  std::string lock_file() const { return prefs_file() + ".busy"; }

  ProcessResult tosser(const std::string& command) const {
    RunOptions options;
    options.directory = root.path;
    return run_process({crashmail, "SETTINGS", prefs_file(), command}, options);
  }

  std::vector<std::string> areas_command(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {kAreasProgram, "--jobs", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--crashmail-prefs");
    argv.push_back(prefs_file());
    return argv;
  }

  RunOptions options(const std::vector<std::string>& environment = {}) const {
    RunOptions run_options;
    run_options.directory = root.path;
    run_options.environment = environment;
    return run_options;
  }

  bool untouched() const {
    for (const std::string& area : areas) {
      if (directory_names(area) != std::vector<std::string>{"1.msg"}) return false;
      if (read_file(area + "/1.msg") != kNeedsPadding) return false;
    }
    return true;
  }

  bool padded() const {
    for (const std::string& area : areas) {
      if (read_file(area + "/1.msg") != kPadded) return false;
    }
    return true;
  }
};

TEST(TosserLock, StillLockedAfterTheWaitNothingIsPadded) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  ASSERT_EQ(node.tosser("LOCK").exit_status, 0);

  SplitResult run = run_splitting_output(node.areas_command({"--lock-wait", "0"}), node.options());

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "sbspacer-areas: " + node.lock_file() +
                            ": still locked after 0 seconds; nothing padded\n");
  EXPECT_TRUE(node.untouched());
  EXPECT_TRUE(file_exists(node.lock_file())) << "the tosser's lock is left to it";
}

// A wait of its own length: it looks again and again until the time is
// up, then gives up as with no wait at all (the bounds are loose: a busy
// machine may be slow, but an answer at once is no wait).
TEST(TosserLock, StillLockedAfterAWaitOfTwoSeconds) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  ASSERT_EQ(node.tosser("LOCK").exit_status, 0);

  const auto start = std::chrono::steady_clock::now();
  SplitResult run = run_splitting_output(node.areas_command({"--lock-wait", "2"}), node.options());
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + node.lock_file() +
                            ": still locked after 2 seconds; nothing padded\n");
  EXPECT_GE(waited, 1.5);
  EXPECT_LT(waited, 60.0);
  EXPECT_TRUE(node.untouched());
  EXPECT_TRUE(file_exists(node.lock_file()));
}

// The lock is let go only while it is the file this run made: one that a
// sysop's UNLOCK and a tosser's new lock put in its place meanwhile is the
// tosser's, and stays.
TEST(TosserLock, ALockReplacedMeanwhileIsNotRemoved) {
  Node node;
  AreaGates gates(node.tools, {"a"});
  BackgroundRun padding(node.areas_command(), node.options({gates.comspec()}));
  ASSERT_TRUE(gates.reached("a"));
  ASSERT_TRUE(file_exists(node.lock_file()));
  // Made beside it first, so that it cannot be given the same inode.
  write_file(node.lock_file() + ".new", "");
  ASSERT_EQ(std::rename((node.lock_file() + ".new").c_str(), node.lock_file().c_str()), 0);
  ASSERT_TRUE(gates.open("a"));
  SplitResult run = padding.finish();

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_TRUE(node.padded());
  EXPECT_TRUE(file_exists(node.lock_file())) << "another's lock was removed";
}

// Seen asleep between two looks at the lock, it is unlocked; it then pads
// everything and lets its own lock go.
TEST(TosserLock, WaitsWhileLockedAndPadsOnceUnlocked) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  ASSERT_EQ(node.tosser("LOCK").exit_status, 0);

  BackgroundRun waiting(node.areas_command(), node.options());
  ASSERT_TRUE(eventually([&] { return waiting.sleeping() || waiting.ended(); }));
  ASSERT_FALSE(waiting.ended());
  EXPECT_TRUE(node.untouched());
  ASSERT_EQ(node.tosser("UNLOCK").exit_status, 0);
  SplitResult run = waiting.finish();

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(node.padded());
  EXPECT_FALSE(file_exists(node.lock_file()));
}

TEST(TosserLock, AStopRequestEndsTheWaitAndLeavesTheTossersLock) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  ASSERT_EQ(node.tosser("LOCK").exit_status, 0);

  BackgroundRun waiting(node.areas_command(), node.options());
  ASSERT_TRUE(eventually([&] { return waiting.sleeping() || waiting.ended(); }));
  waiting.signal(SIGTERM);
  SplitResult run = waiting.finish();

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + node.areas[0] +
                            ": not padded: stopped by a signal\n"
                            "sbspacer-areas: " +
                            node.areas[1] + ": not padded: stopped by a signal\n");
  EXPECT_TRUE(node.untouched());
  EXPECT_TRUE(file_exists(node.lock_file()));
}

// Held in the first area: the lock is there, and a toss started now waits
// for it (crashmail sleeps between its looks) without storing anything.
// Once the run ends, normally or on a stop request, the lock is gone.
TEST(TosserLock, HeldWhilePaddingSoThatATossWaits) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped by SIGTERM" : "normal end");
    Node node;
    if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
    AreaGates gates(node.tools, {"a"});

    BackgroundRun padding(node.areas_command(), node.options({gates.comspec()}));
    ASSERT_TRUE(gates.reached("a"));
    EXPECT_TRUE(file_exists(node.lock_file()));
    BackgroundRun toss({node.crashmail, "SETTINGS", node.prefs_file(), "TOSS"}, node.options());
    EXPECT_TRUE(eventually([&] { return toss.sleeping() || toss.ended(); }));
    EXPECT_FALSE(toss.ended()) << "crashmail tossed beside the padding";
    if (stopped) padding.signal(SIGTERM);
    ASSERT_TRUE(gates.open("a"));
    SplitResult run = padding.finish();
    toss.signal(SIGTERM);

    EXPECT_EQ(run.exit_status, stopped ? 1 : 0) << run.errors;
    EXPECT_EQ(
        run.errors,
        stopped ? "sbspacer-areas: " + node.areas[1] + ": not padded: stopped by a signal\n" : "");
    EXPECT_EQ(read_file(node.areas[0] + "/1.msg"), kPadded);
    EXPECT_EQ(read_file(node.areas[1] + "/1.msg"), stopped ? kNeedsPadding : kPadded);
    EXPECT_FALSE(file_exists(node.lock_file()));
    EXPECT_FALSE(file_exists(node.root.file("crashmail.log"))) << "crashmail started its toss";
  }
}

// Cron jobs that queued up behind the tosser start together: the one that
// takes the lock pads, the other waits for it and finds nothing left.
TEST(TosserLock, TwoRunsStartedTogetherTakeTheLockInTurn) {
  Node node;
  SplitResult both[2];
  run_in_parallel(2, [&](std::size_t i) {
    both[i] = run_splitting_output(node.areas_command({"--verbose"}), node.options());
  });

  std::size_t rewrote = 0;
  for (const SplitResult& run : both) {
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    for (std::size_t at = run.output.find("Rewrote 1 "); at != std::string::npos;
         at = run.output.find("Rewrote 1 ", at + 1)) {
      ++rewrote;
    }
  }
  EXPECT_EQ(rewrote, node.areas.size()) << both[0].output << both[1].output;
  EXPECT_TRUE(node.padded());
  EXPECT_FALSE(file_exists(node.lock_file()));
}

// --verbose into a pipe whose reader has gone: the lines are lost, which
// the exit status says, but the areas are padded and the lock let go.
TEST(TosserLock, LetGoWhenStandardOutputIsABrokenPipe) {
  Node node;
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import os, subprocess, sys\n"
                                   "r, w = os.pipe()\n"
                                   "os.close(r)\n"
                                   "sys.exit(subprocess.run(sys.argv[1:], stdout=w).returncode)\n"};
  const std::vector<std::string> areas = node.areas_command({"--verbose"});
  argv.insert(argv.end(), areas.begin(), areas.end());

  SplitResult run = run_splitting_output(argv, node.options());

  EXPECT_EQ(run.exit_status, 1) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(node.padded());
  EXPECT_FALSE(file_exists(node.lock_file()));
}

}  // namespace
}  // namespace sbspacer::testing
