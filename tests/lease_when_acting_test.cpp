// The lease and the watch are paid for only where the run acts. A message
// is read first without a lease: one with nothing to pad is left exactly
// as it is, whatever another program is doing with it. Only a message to
// pad is leased, read again under the lease and checked again before its
// scratch copy is written, and the directory's watch is set up at the
// first such message. Traces show the order of the calls; a writer that
// comes between the first read and the lease meets the run held there by
// strace, not by a sleep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kWhole = stored_message(
    "AREA:TEST\rHello\rSEEN-BY: 50/128 5020/32\rSEEN-BY: 5020/462\r\x01PATH: 5020/316\r");
const std::string kWholePadded = pad_seen_by_block_model(kWhole).text;
// What a writer has put down before its pause: it needs padding too.
const std::string kFirstPart = kWhole.substr(0, kWhole.find("SEEN-BY: 5020/462"));
const std::string kRest = kWhole.substr(kFirstPart.size());

// The program's calls, one line each, in the order it made them.
std::vector<std::string> program_calls(const std::string& trace) {
  std::vector<std::string> calls;
  for (const TracedCall& call : parse_trace(trace)) {
    if (call.in_program) calls.push_back(call.name + " " + call.line);
  }
  return calls;
}

std::vector<std::string> calls_holding(const std::vector<std::string>& calls,
                                       const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.find(text) != std::string::npos) found.push_back(call);
  }
  return found;
}

// The position of the first call from `from` on that starts with `name`
// and holds `text`; calls.size() when none does.
std::size_t first_call(const std::vector<std::string>& calls, const std::string& name,
                       const std::string& text, std::size_t from = 0) {
  for (std::size_t at = from; at < calls.size(); ++at) {
    if (calls[at].rfind(name + " ", 0) == 0 && calls[at].find(text) != std::string::npos) {
      return at;
    }
  }
  return calls.size();
}

// Messages with nothing to pad, and no messages at all: no inotify
// descriptor (whose close can keep the run waiting for the kernel), no
// lease and no signal handler for either.
TEST(LeaseWhenActing, RunWithNothingToPadSetsUpNoWatchAndTakesNoLease) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::vector<std::string>> directories = {{"1.msg", "2.msg", "3.msg"}, {}};
  for (const std::vector<std::string>& messages : directories) {
    SCOPED_TRACE(messages.size());
    TempDir mail;
    for (const std::string& name : messages) write_file(mail.file(name), kWholePadded);
    TracedRun run = run_sbspacer_traced(mail.path, {});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
    const std::vector<std::string> calls = program_calls(run.trace);
    EXPECT_EQ(calls_holding(calls, "inotify"), std::vector<std::string>{});
    EXPECT_EQ(calls_holding(calls, "F_SETLEASE"), std::vector<std::string>{});
    EXPECT_EQ(calls_holding(calls, "SIGIO"), std::vector<std::string>{});
    for (const std::string& name : messages) {
      EXPECT_EQ(read_file(mail.file(name)), kWholePadded) << name;
    }
  }
}

// The message to pad: read, leased, read again, and only then the watch
// and the scratch copy.
TEST(LeaseWhenActing, MessageToPadIsLeasedAndReadAgainBeforeItsScratchCopy) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kWhole);
  TracedRun run = run_sbspacer_traced(mail.path, {"-y"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
  const std::vector<std::string> calls = program_calls(run.trace);
  const std::size_t first_read = first_call(calls, "pread64", "1.msg>");
  const std::size_t lease = first_call(calls, "fcntl", "F_SETLEASE, F_RDLCK", first_read);
  const std::size_t read_again = first_call(calls, "pread64", "1.msg>", lease);
  const std::size_t watch = first_call(calls, "inotify_init1", "", read_again);
  const std::size_t scratch = first_call(calls, "openat", "\"1.$$$\", O_RDWR|O_CREAT", watch);
  ASSERT_LT(scratch, calls.size()) << run.trace;
  EXPECT_EQ(first_call(calls, "fcntl", "F_SETLEASE"), lease);
  EXPECT_EQ(first_call(calls, "inotify_init1", ""), watch);
  EXPECT_NE(calls[lease].find("1.msg>"), std::string::npos) << calls[lease];
}

// A writer opens the message after the run's first read and before its
// lease: it still has it open when the run asks (the message is left "In
// use", as the writer has it), or it is done by then (the newest text is
// padded). Never the text of the first read.
TEST(LeaseWhenActing, WriterBetweenTheFirstReadAndTheLease) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir recorded;
  write_file(recorded.file("1.msg"), kFirstPart);
  const std::size_t first_read = occurrence_of(
      parse_trace(run_sbspacer_traced(recorded.path, {"-y"}).trace), "pread64", "1.msg>");
  ASSERT_GT(first_read, 0u);
  for (const bool still_open : {true, false}) {
    SCOPED_TRACE(still_open ? "writer still has it open" : "writer done");
    TempDir mail;
    write_file(mail.file("1.msg"), kFirstPart);
    StoppedRun run(mail.path, "pread64", first_read, {}, {"-y"});
    ASSERT_TRUE(run.wait_until_stopped());
    int writer = open(mail.file("1.msg").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, kRest.data(), kRest.size()), static_cast<ssize_t>(kRest.size()));
    if (!still_open) {
      ASSERT_EQ(close(writer), 0);
    }
    TracedRun done = run.finish();
    EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
    const std::string log = normalized(read_file(mail.file("sbspacer.log")));
    if (still_open) {
      EXPECT_NE(log.find("  In use: 1.MSG\r\n"), std::string::npos) << log;
      EXPECT_EQ(read_file(mail.file("1.msg")), kWhole);
      ASSERT_EQ(close(writer), 0);
      ProcessResult next = run_sbspacer(mail.path);
      EXPECT_EQ(next.exit_status, 0) << next.output;
    } else {
      EXPECT_EQ(log.find("In use"), std::string::npos) << log;
      EXPECT_NE(done.result.output.find("Rewrote 1 messages."), std::string::npos)
          << done.result.output;
    }
    EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  }
}

// The index a run that only reads looks its names up in is the directory
// as read at the start: a message another program renames meanwhile (here
// to another spelling) is looked up again, as the watch then sees it, and
// read under its new name.
TEST(LeaseWhenActing, MessageRenamedWhileTheRunOnlyReadsIsFound) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir recorded;
  write_file(recorded.file("1.msg"), kWholePadded);
  write_file(recorded.file("2.msg"), kWholePadded);
  const std::size_t first_read = occurrence_of(
      parse_trace(run_sbspacer_traced(recorded.path, {"-y"}).trace), "pread64", "1.msg>");
  ASSERT_GT(first_read, 0u);
  TempDir mail;
  write_file(mail.file("1.msg"), kWholePadded);
  write_file(mail.file("2.msg"), kWholePadded);
  StoppedRun run(mail.path, "pread64", first_read, {}, {"-y"});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(rename(mail.file("2.msg").c_str(), mail.file("2.MSG").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(done.result.output.find("Processed 2 messages.  Rewrote 0 messages."),
            std::string::npos)
      << done.result.output;
  EXPECT_EQ(read_file(mail.file("2.MSG")), kWholePadded);
}

// The index through the run's own renames and a tosser's change after the
// first rewrite: a twin made beside the second message once the first is
// under its name again is seen, and nothing is done to either twin.
TEST(LeaseWhenActing, TwinAddedAfterTheFirstRewriteIsSeen) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kWhole);
  write_file(mail.file("2.msg"), kWhole);
  StoppedRun run(mail.path, "renameat2", 1);  // the exchange of 1.msg and its padded copy
  ASSERT_TRUE(run.wait_until_stopped());
  write_file(mail.file("2.MSG"), "tossed");
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  std::optional<FailureReport> report = failure_report(done.result.output);
  EXPECT_TRUE(report && report->text == "File already exists: 2.MSG, 2.msg") << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
  EXPECT_EQ(read_file(mail.file("2.msg")), kWhole);
  EXPECT_EQ(read_file(mail.file("2.MSG")), "tossed");
}

}  // namespace
}  // namespace sbspacer::testing
