// One run per directory at a time: a run holds the lock on the directory
// (and one on its run log, for runs of earlier versions) from its start to
// its end, and a second run in the same directory ends at once with
// "Permission denied", having written nothing, whatever happened to the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/logrotate_example.h"
#include "support/mail_dir.h"
#include "support/stopped_run.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

std::map<std::string, std::string> contents(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : directory_names(directory)) {
    files[name] = read_file(directory + "/" + name);
  }
  return files;
}

// Refused at the run's lock: the directory's names no file, the log's
// (held by a run of an earlier version) names the log.
void expect_refused_as_busy(const ProcessResult& run,
                            const std::string& text = "Permission denied") {
  EXPECT_EQ(run.exit_status, 1);
  std::optional<FailureReport> report = failure_report(run.output);
  ASSERT_TRUE(report) << run.output;
  EXPECT_EQ(report->text, text);
  EXPECT_EQ(report->site, 0x0105u);
}

TEST(RunLock, SecondRunInTheSameDirectoryWritesNothing) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), "* An earlier run *\r\n \r\n");
  // Holding the lock, nothing else done yet.
  StoppedRun first(mail.path, CallOnFile{"flock", "."});
  ASSERT_TRUE(first.wait_until_stopped());
  const auto before = contents(mail.path);

  ProcessResult second = run_sbspacer(mail.path);
  expect_refused_as_busy(second);
  EXPECT_EQ(contents(mail.path), before);

  TracedRun done = first.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// The log rotated away or removed while a run works, in the window where
// its scratch copy is written and the message is about to go: the second
// run must still find the directory busy, or it would take the first
// run's copy for its own. Each case is followed by the end of the first
// run and a third run that finds nothing left to do.
TEST(RunLock, LogRotatedOrRemovedMidRunLetsNoSecondRunIn) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string old_log = "* An earlier run *\r\n \r\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir& root, const std::string& area)> meddle;
    const char* old_log_now;  // where the earlier lines are afterwards
  };
  const Case cases[] = {
      {"renamed",
       [](const TempDir&, const std::string& area) {
         ASSERT_EQ(
             std::rename((area + "/sbspacer.log").c_str(), (area + "/sbspacer.log.1").c_str()), 0);
       },
       "sbspacer.log.1"},
      {"removed",
       [](const TempDir&, const std::string& area) {
         ASSERT_EQ(unlink((area + "/sbspacer.log").c_str()), 0);
       },
       nullptr},
      {"rotated by the packaged logrotate example",
       [](const TempDir& root, const std::string&) {
         const std::string logrotate = logrotate_program();
         if (logrotate.empty()) GTEST_SKIP() << "logrotate is not installed";
         ASSERT_TRUE(write_logrotate_example_for(root));
         ProcessResult rotated = run_process(
             {logrotate, "-f", "-s", root.file("state"), root.file("logrotate.conf")}, {});
         ASSERT_EQ(rotated.exit_status, 0) << rotated.output;
       },
       "sbspacer.log.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    mkdir(root.file("msg").c_str(), 0755);
    const std::string area = root.file("msg/sysop.chat");
    mkdir(area.c_str(), 0755);
    write_file(area + "/1.msg", kNeedsPadding);
    write_file(area + "/sbspacer.log", old_log);
    // The scratch copy written, the message still there.
    StoppedRun first(area, CallOnFile{"fsync", "1.$$$"});
    ASSERT_TRUE(first.wait_until_stopped());
    c.meddle(root, area);
    if (::testing::Test::IsSkipped()) return;
    const auto before = contents(area);

    ProcessResult second = run_sbspacer(area);
    expect_refused_as_busy(second);
    EXPECT_EQ(contents(area), before);

    TracedRun done = first.finish();
    EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
    EXPECT_EQ(read_file(area + "/1.msg"), kPadded);
    if (c.old_log_now != nullptr) {
      const std::string rotated = read_file(area + "/" + c.old_log_now);
      EXPECT_EQ(rotated.rfind(old_log, 0), 0u);
      EXPECT_NE(rotated.find("Rewrote 1 messages."), std::string::npos) << rotated;
    }
    ProcessResult third = run_sbspacer(area);
    EXPECT_EQ(third.exit_status, 0) << third.output;
    EXPECT_NE(third.output.find("Rewrote 0 messages."), std::string::npos) << third.output;
    EXPECT_EQ(read_file(area + "/1.msg"), kPadded);
  }
}

// A run of an earlier version locks only the log: it still keeps a run
// out, and once it is gone the next run works.
TEST(RunLock, RunThatLocksOnlyTheLogKeepsARunOut) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), "* An earlier run *\r\n \r\n");
  const int earlier = open(mail.file("sbspacer.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(flock(earlier, LOCK_EX | LOCK_NB), 0);
  const auto before = contents(mail.path);
  expect_refused_as_busy(run_sbspacer(mail.path), "Permission denied: SBSPACER.LOG");
  EXPECT_EQ(contents(mail.path), before);
  close(earlier);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// A directory the user may not read can be neither locked nor listed: the
// run ends at the lock, with the directory's own report, before anything
// is written.
TEST(RunLock, UnreadableDirectoryIsRefusedAtTheLock) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  ASSERT_EQ(chown(mail.path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(mail.path.c_str(), 0300), 0);
  ProcessResult run = run_sbspacer_unprivileged(mail.path);
  chmod(mail.path.c_str(), 0755);
  EXPECT_EQ(run.exit_status, 1);
  std::optional<FailureReport> report = failure_report(run.output);
  ASSERT_TRUE(report) << run.output;
  EXPECT_EQ(report->text, "Path/File access error");
  EXPECT_EQ(report->site, 0x0105u);
  EXPECT_EQ(report->error_number, static_cast<unsigned>(EACCES));
  EXPECT_EQ(directory_names(mail.path), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  ProcessResult next = run_sbspacer_unprivileged(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

TEST(RunLock, RunInAnotherDirectoryIsNotHeldBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir held;
  TempDir other;
  write_file(held.file("1.msg"), kNeedsPadding);
  write_file(other.file("1.msg"), kNeedsPadding);
  StoppedRun first(held.path, CallOnFile{"flock", "."});
  ASSERT_TRUE(first.wait_until_stopped());
  ProcessResult run = run_sbspacer(other.path);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(other.file("1.msg")), kPadded);
  EXPECT_EQ(first.finish().result.exit_status, 0);
}

// logrotate moving the log away between a run's open of it and its lock:
// the lock must be held on the file that has the name, or a second run
// would find the name free. The run lets go of the old file and takes the new.
TEST(RunLock, LogRotatedBeforeTheLockIsTakenIsLetGo) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string old_log = "* An earlier run *\r\n \r\n";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), old_log);
  StoppedRun run(mail.path, CallOnFile{"openat", "sbspacer.log"});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(std::rename(mail.file("sbspacer.log").c_str(), mail.file("sbspacer.log.1").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("sbspacer.log.1")), old_log);
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("Rewrote 1 messages."), std::string::npos);
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// Cron overlapping itself: two runs started together, many times. Each
// message ends up padded once, by exactly one of them; the other either
// found the directory busy or came after and found nothing left to pad.
TEST(RunLock, RunsStartedTogetherPadEveryMessageOnce) {
  constexpr int kTrials = 8;
  constexpr int kMessages = 300;
  for (int trial = 0; trial < kTrials; ++trial) {
    TempDir mail;
    for (int i = 1; i <= kMessages; ++i)
      write_file(mail.file(std::to_string(i) + ".msg"), kNeedsPadding);
    ProcessResult runs[2];
    std::thread other([&] { runs[1] = run_sbspacer(mail.path); });
    runs[0] = run_sbspacer(mail.path);
    other.join();

    int rewritten = 0;
    int busy = 0;
    for (const ProcessResult& run : runs) {
      if (run.exit_status == 0) {
        std::size_t at = run.output.find("Rewrote ");
        ASSERT_NE(at, std::string::npos) << run.output;
        rewritten += std::stoi(run.output.substr(at + 8));
      } else {
        std::optional<FailureReport> report = failure_report(run.output);
        ASSERT_TRUE(report) << run.output;
        EXPECT_EQ(report->text, "Permission denied") << "trial " << trial;
        ++busy;
      }
    }
    EXPECT_EQ(rewritten, kMessages) << "trial " << trial;
    EXPECT_LE(busy, 1) << "trial " << trial;
    for (int i = 1; i <= kMessages; ++i) {
      const std::string name = std::to_string(i) + ".msg";
      ASSERT_TRUE(file_exists(mail.file(name))) << "trial " << trial << ": " << name << " lost";
      EXPECT_EQ(read_file(mail.file(name)), kPadded) << "trial " << trial << ": " << name;
    }
    EXPECT_EQ(directory_names(mail.path).size(), static_cast<std::size_t>(kMessages) + 1)
        << "trial " << trial << ": something besides the messages and the log was left";
  }
}

}  // namespace
}  // namespace sbspacer::testing
