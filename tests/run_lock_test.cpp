// One run per directory at a time: a run holds the lock on its run log from
// the open to the end, and a second run in the same directory ends at once
// with "Permission denied", having written nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/stopped_run.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding = stored_message("Text\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
const std::string kPadded = stored_message("Text\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");

std::map<std::string, std::string> contents(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : directory_names(directory)) {
    files[name] = read_file(directory + "/" + name);
  }
  return files;
}

TEST(RunLock, SecondRunInTheSameDirectoryWritesNothing) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), "* An earlier run *\r\n \r\n");
  StoppedRun first(mail.path, "flock", 1);  // holding the lock, nothing else done yet
  ASSERT_TRUE(first.wait_until_stopped());
  const auto before = contents(mail.path);

  ProcessResult second = run_sbspacer(mail.path);
  EXPECT_EQ(second.exit_status, 1);
  std::optional<FailureReport> report = failure_report(second.output);
  ASSERT_TRUE(report) << second.output;
  EXPECT_EQ(report->text, "Permission denied: SBSPACER.LOG");
  EXPECT_EQ(report->site, 0x0105u);
  EXPECT_EQ(contents(mail.path), before);

  TracedRun done = first.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

TEST(RunLock, RunInAnotherDirectoryIsNotHeldBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir held;
  TempDir other;
  write_file(held.file("1.msg"), kNeedsPadding);
  write_file(other.file("1.msg"), kNeedsPadding);
  StoppedRun first(held.path, "flock", 1);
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
  TempDir recorded;
  write_file(recorded.file("1.msg"), kNeedsPadding);
  write_file(recorded.file("sbspacer.log"), old_log);
  std::size_t log_open = 0;
  for (const TracedCall& call : parse_trace(run_sbspacer_traced(recorded.path, {}).trace)) {
    if (call.name == "openat" && call.line.find("\"sbspacer.log\"") != std::string::npos) {
      log_open = call.occurrence;
      break;
    }
  }
  ASSERT_GT(log_open, 0u) << "the run log's open was not found";

  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), old_log);
  StoppedRun run(mail.path, "openat", log_open);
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
        EXPECT_EQ(report->text, "Permission denied: SBSPACER.LOG") << "trial " << trial;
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
