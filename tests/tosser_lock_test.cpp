// sbspacer-areas beside the tosser: crashmail's lock on its configuration
// ("<configuration>.busy", made by `crashmail LOCK` and by every crashmail
// run) keeps sbspacer-areas waiting, and sbspacer-areas holds the same lock
// while it pads, so that a toss started meanwhile waits for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

  // A run that ended normally, every area padded and the lock let go.
  void expect_padded_and_unlocked(const SplitResult& run) const {
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(padded());
    EXPECT_FALSE(file_exists(lock_file()));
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

// The same where the tosser's new lock has the inode this run's had (a
// file system gives a freed inode out again at once): told apart by its
// bytes. Written in place here, which keeps the inode.
TEST(TosserLock, ALockOnTheSameInodeSinceIsNotRemoved) {
  Node node;
  AreaGates gates(node.tools, {"a"});
  BackgroundRun padding(node.areas_command(), node.options({gates.comspec()}));
  ASSERT_TRUE(gates.reached("a"));
  ASSERT_TRUE(file_exists(node.lock_file()));
  write_file(node.lock_file(), "");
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

  node.expect_padded_and_unlocked(run);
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

// A file of /proc, "" once its process is gone.
std::string proc_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The children of a process, as the system lists them for each of its threads.
std::vector<pid_t> children_of(pid_t parent) {
  const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
  std::vector<pid_t> children;
  for (const std::string& task : directory_names(tasks)) {
    std::istringstream list(proc_file(tasks + "/" + task + "/children"));
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// The guard that sbspacer-areas starts for its locks: its child that runs
// the same program (its other children are runs of sbspacer).
pid_t guard_of(pid_t areas) {
  for (pid_t child : children_of(areas)) {
    if (proc_file("/proc/" + std::to_string(child) + "/cmdline").starts_with(kAreasProgram)) {
      return child;
    }
  }
  return 0;
}

// Its run of sbspacer: the child that is not the guard.
pid_t run_of(pid_t areas) {
  for (pid_t child : children_of(areas)) {
    if (child != guard_of(areas)) return child;
  }
  return 0;
}

// Opens a held area's gate when the test ends, if it has not yet: a test
// that stops at a failed check must not leave the run waiting for ever.
class GateOpener {
 public:
  GateOpener(const AreaGates& gates, std::string name) : gates_(gates), name_(std::move(name)) {}
  ~GateOpener() {
    if (!opened_) gates_.open(name_);
  }
  bool open() {
    opened_ = true;
    return gates_.open(name_);
  }

 private:
  const AreaGates& gates_;
  std::string name_;
  bool opened_ = false;
};

// Whether the program ends by itself within `seconds`, as a toss that
// looks at the lock every 10 seconds does once the lock is gone.
bool ends_within(BackgroundRun& run, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!run.ended()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Whether the process has ended (a zombie not yet reaped counts).
bool process_ended(pid_t process) {
  const std::string stat = proc_file("/proc/" + std::to_string(process) + "/stat");
  return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

// argv with its standard error sent to `file`: the guard's lines come
// after the program's end, once the run's own capture is read.
std::vector<std::string> errors_to(const std::string& file, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + file + "'"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool whole(const std::string& message) {
  return message == kNeedsPadding || message == kPadded;
}

const std::string kLetGoLine = ": lock let go: the run that held it ended without letting it go\n";

// kill -9 (the OOM killer, systemd's last resort) of a run that holds the
// tosser's lock while it pads: the guard lets the lock go at once, so the
// toss that waits for it goes on at its next look, with no hand on the
// lock. Every message stays whole, and the next run pads what is left.
TEST(TosserLock, ARunKilledWhileHoldingItLetsTheTossGoOn) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  AreaGates gates(node.tools, {"a"});
  const std::string errors = node.tools.file("errors");
  BackgroundRun padding(errors_to(errors, node.areas_command()), node.options({gates.comspec()}));
  ASSERT_TRUE(gates.reached("a"));
  GateOpener gate(gates, "a");
  ASSERT_TRUE(file_exists(node.lock_file()));
  const pid_t guard = guard_of(padding.pid());
  const pid_t lost_run = run_of(padding.pid());
  ASSERT_NE(guard, 0);
  ASSERT_NE(lost_run, 0);
  BackgroundRun toss({node.crashmail, "SETTINGS", node.prefs_file(), "TOSS"}, node.options());
  EXPECT_TRUE(eventually([&] { return toss.sleeping() || toss.ended(); }));
  const bool toss_waits = !toss.ended();
  EXPECT_TRUE(toss_waits) << "crashmail tossed beside the padding";

  padding.signal(SIGKILL);
  if (toss_waits) {
    EXPECT_TRUE(ends_within(toss, 25)) << "the toss still waits for the killed run's lock";
  }
  ASSERT_TRUE(gate.open());
  padding.finish();
  if (!toss.ended()) toss.signal(SIGTERM);
  SplitResult tossed = toss.finish();
  // The killed run's own run of sbspacer goes on to its end in its area.
  ASSERT_TRUE(eventually([&] { return process_ended(guard) && process_ended(lost_run); }));

  EXPECT_EQ(tossed.exit_status, 0) << tossed.output << tossed.errors;
  EXPECT_NE(read_file(errors).find("sbspacer-areas: " + node.lock_file() + kLetGoLine),
            std::string::npos)
      << read_file(errors);
  for (const std::string& area : node.areas) {
    EXPECT_TRUE(whole(read_file(area + "/1.msg"))) << area;
  }
  node.expect_padded_and_unlocked(
      run_splitting_output(node.areas_command({"--lock-wait", "0"}), node.options()));
}

// Killed while it waits for the second configuration's lock: the first,
// its own, is let go; the second, crashmail's, stays.
TEST(TosserLock, ARunKilledWhileWaitingLetsGoOnlyWhatItTook) {
  Node node;
  if (node.crashmail.empty()) GTEST_SKIP() << "crashmail is not installed";
  const std::string second = node.root.file("second.prefs");
  write_file(second, read_file(node.prefs_file()));
  ASSERT_EQ(run_process({node.crashmail, "SETTINGS", second, "LOCK"}, node.options()).exit_status,
            0);
  std::vector<std::string> argv = node.areas_command();
  argv.insert(argv.end(), {"--crashmail-prefs", second});

  const std::string errors = node.tools.file("errors");
  BackgroundRun waiting(errors_to(errors, argv), node.options());
  ASSERT_TRUE(eventually([&] { return waiting.sleeping() || waiting.ended(); }));
  ASSERT_FALSE(waiting.ended());
  ASSERT_TRUE(file_exists(node.lock_file()));
  const pid_t guard = guard_of(waiting.pid());
  ASSERT_NE(guard, 0);
  waiting.signal(SIGKILL);
  // Its line is the guard's, which ends after it.
  waiting.finish();
  ASSERT_TRUE(eventually([&] { return process_ended(guard); }));

  EXPECT_EQ(read_file(errors), "sbspacer-areas: " + node.lock_file() + kLetGoLine);
  EXPECT_FALSE(file_exists(node.lock_file()));
  EXPECT_TRUE(file_exists(second + ".busy")) << "crashmail's lock was removed";
  EXPECT_EQ(read_file(second + ".busy"), "");
  EXPECT_TRUE(node.untouched());
}

// This process's start, in clock ticks since the boot, as /proc shows it.
std::string own_start_ticks() {
  const std::string stat = read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;
  return field;
}

// `text` with the word after `key` (up to a blank or the line's end) replaced.
std::string with_field(std::string text, const std::string& key, const std::string& value) {
  const std::size_t at = text.find(key) + key.size();
  return text.replace(at, text.find_first_of(" \n", at) - at, value);
}

// The run and its guard both killed (as a power cut ends both): the lock
// stays, holding the line that names its maker. The next start removes it,
// saying so, when that maker is lost (ended, or of an earlier boot), and
// leaves every other lock: crashmail's own, a live run's, one made in
// another PID namespace, any other bytes.
TEST(TosserLock, ALockLeftByALostRunIsRemovedAtTheNextStart) {
  Node node;
  AreaGates gates(node.tools, {"a"});
  BackgroundRun padding(node.areas_command(), node.options({gates.comspec()}));
  ASSERT_TRUE(gates.reached("a"));
  GateOpener gate(gates, "a");
  const pid_t lost = padding.pid();
  const pid_t guard = guard_of(lost);
  const pid_t lost_run = run_of(lost);
  ASSERT_NE(guard, 0);
  ASSERT_NE(lost_run, 0);
  kill(guard, SIGKILL);
  padding.signal(SIGKILL);
  ASSERT_TRUE(gate.open());
  padding.finish();
  ASSERT_TRUE(eventually([&] { return process_ended(lost_run); }));
  ASSERT_TRUE(file_exists(node.lock_file()));
  const std::string left = read_file(node.lock_file());
  ASSERT_EQ(left.rfind("sbspacer-areas pid=" + std::to_string(lost) + " ", 0), 0u) << left;

  const std::string alive =
      with_field(with_field(left, "pid=", std::to_string(getpid())), "start=", own_start_ticks());
  const std::string other_boot = "00000000-0000-4000-8000-000000000000";
  struct Case {
    const char* what;
    std::string lock;  // the lock file's bytes
    std::string line;  // "" when the lock is to stay
  };
  const Case cases[] = {
      {"left by a run that ended", left,
       "lock removed: its run, process " + std::to_string(lost) + ", ended without letting it go"},
      {"of a live process, from an earlier boot", with_field(alive, "boot=", other_boot),
       "lock removed: its run, process " + std::to_string(getpid()) +
           ", was before the system started again"},
      {"crashmail's own", "", ""},
      {"of a live process", alive, ""},
      {"made in another PID namespace", with_field(left, "pidns=", "pid:[1]"), ""},
      {"whose maker could not read its boot", with_field(left, "boot=", ""), ""},
      {"whose maker could not read its start", with_field(left, "start=", "0"), ""},
      {"with a byte more", left + " ", ""},
      {"of another program", "crashmail" + left.substr(left.find(' ')), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(node.lock_file(), c.lock);

    SplitResult run =
        run_splitting_output(node.areas_command({"--lock-wait", "0"}), node.options());

    if (c.line.empty()) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.errors, "sbspacer-areas: " + node.lock_file() +
                                ": still locked after 0 seconds; nothing padded\n");
      EXPECT_EQ(read_file(node.lock_file()), c.lock);
      EXPECT_FALSE(node.padded());
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.errors;
      EXPECT_EQ(run.errors, "sbspacer-areas: " + node.lock_file() + ": " + c.line + "\n");
      EXPECT_FALSE(file_exists(node.lock_file()));
      EXPECT_TRUE(node.padded());
      for (const std::string& area : node.areas) write_file(area + "/1.msg", kNeedsPadding);
    }
  }
}

}  // namespace
}  // namespace sbspacer::testing
