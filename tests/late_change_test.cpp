// Another program at work on a message while it is being rewritten: a
// change that is complete before the message is moved aside ends up in the
// replacement, the message under its name holding the newest text at every
// moment, and a message whose name now leads to another file is not
// deleted at all. Each run is stopped at the exact point (see StoppedRun)
// where the other program acts.
//
// A change made in place by a writer that opens the message is kept off by
// the read lease (read_lease_test); these runs go where no lease can be
// had, as the mail user over messages of another owner, so the checks
// without a lease are what is tried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kBody = "AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r";
const std::string kNeedsPadding = stored_message(kBody);
const std::string kPadded = stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
constexpr off_t kAttributeOffset = 186;  // the header's attribute word, as a mail reader sets it

// strace runs the program as this user; the messages stay root's.
const std::vector<std::string> kAsMailUser = {"-u", "nobody"};

// A message that root owns and everyone may write: the mail user can pad
// it but not lease it.
void write_foreign_message(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
}

void write_in_place(const std::string& path, off_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class LateChange : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, LateChange, ::testing::Values(false, true),
                         interpreter_case_name);

// The reader writes through its own descriptor, as mail readers do, after
// every check the program makes before the delete and before the delete itself.
TEST_P(LateChange, ChangeMadeJustBeforeTheDeleteIsInTheReplacement) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    std::string expected;
  };
  std::string flagged = kPadded;
  flagged.replace(kAttributeOffset, 2, "\x01\x01");
  const std::string grown_text = kBody + "SEEN-BY: 3/4\r";
  const Case cases[] = {
      {"a flag set in the header",
       [](const std::string& path) { write_in_place(path, kAttributeOffset, "\x01\x01"); },
       flagged},
      {"the message grown by a line to pad",
       [&](const std::string& path) { write_file(path, stored_message(grown_text)); },
       stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \rSEEN-BY: 3/4 \r")},
      {"the block padded meanwhile by another tool",
       [](const std::string& path) { write_file(path, kPadded + "x"); }, kPadded + "x"},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_foreign_message(mail.file("1.msg"), kNeedsPadding);
    // Right after the check that the message may be deleted, right before its move aside.
    StoppedRun run(mail.path, "faccessat2", 1, environment(), kAsMailUser);
    ASSERT_TRUE(run.wait_until_stopped()) << c.what;
    ASSERT_TRUE(file_exists(mail.file("1.$$$"))) << c.what << ": stopped too early";
    c.change(mail.file("1.msg"));
    TracedRun done = run.finish();
    EXPECT_EQ(done.result.exit_status, 0) << c.what << done.result.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), c.expected) << c.what;
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}))
        << c.what;
    EXPECT_NE(done.result.output.find("Rewrote 1 messages."), std::string::npos) << c.what;
  }
}

// A tosser replaces the message with a new file of the same name while the
// program holds a padded copy of the old one: no failure, the new file is
// left as it came, and the next run pads it.
TEST_P(LateChange, MessageReplacedByAnotherFileIsNotDeleted) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  const std::string replacement = stored_message("A new message\rSEEN-BY: 5/6\r");
  StoppedRun run(mail.path, "fsync", 1, environment());  // the scratch copy made durable
  ASSERT_TRUE(run.wait_until_stopped());
  write_file(mail.file("1.new"), replacement);
  ASSERT_EQ(std::rename(mail.file("1.new").c_str(), mail.file("1.msg").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("  Changed meanwhile: 1.MSG\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(mail.file("1.msg")), replacement);
  // The copy of the old message is gone, so it cannot stand in the next run's way.
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), stored_message("A new message\rSEEN-BY: 5/6 \r"));
}

// Two changes in place, each made while a padded copy is made durable: the
// first is never lost to the second. At each stop the name leads to the
// newest text the reader wrote, never to an earlier one padded.
TEST_P(LateChange, EveryChangeIsKeptTheNameNeverLeadsToAnOlderText) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_foreign_message(mail.file("1.msg"), kNeedsPadding);
  // The group's sync, then the sync of the copy of the first change.
  StoppedRun run(mail.path, "fsync", 1, environment(), kAsMailUser, 2);
  ASSERT_TRUE(run.wait_until_stopped(1));
  write_in_place(mail.file("1.msg"), kAttributeOffset, "\x01");
  std::string first = kNeedsPadding;
  first[kAttributeOffset] = '\x01';
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  EXPECT_EQ(read_file(mail.file("1.msg")), first) << "the first change was reverted";
  write_in_place(mail.file("1.msg"), kAttributeOffset + 1, "\x02");
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  std::string both = kPadded;
  both.replace(kAttributeOffset, 2, "\x01\x02");
  EXPECT_EQ(read_file(mail.file("1.msg")), both);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_NE(next.output.find("Rewrote 0 messages."), std::string::npos) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), both);
}

// A change, then a failure or a kill while its copy is made durable: the
// change stays under the message's name, where the report (or the next
// run) finds the message, and the next run pads it.
TEST_P(LateChange, ChangeThenFailureInTheRetryKeepsTheChangeUnderItsName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    std::string fault;  // on the second sync, that of the changed text's copy
    bool killed;
  };
  const Case cases[] = {{"disk full", "inject=fsync:error=ENOSPC:when=2", false},
                        {"killed", "inject=fsync:signal=KILL:when=2", true}};
  std::string changed = kNeedsPadding;
  changed[kAttributeOffset] = '\x01';
  std::string changed_padded = kPadded;
  changed_padded[kAttributeOffset] = '\x01';
  for (const Case& c : cases) {
    TempDir mail;
    write_foreign_message(mail.file("1.msg"), kNeedsPadding);
    std::vector<std::string> strace_arguments = kAsMailUser;
    strace_arguments.insert(strace_arguments.end(), {"-e", c.fault});
    StoppedRun run(mail.path, "faccessat2", 1, environment(), strace_arguments);
    ASSERT_TRUE(run.wait_until_stopped()) << c.what;
    write_in_place(mail.file("1.msg"), kAttributeOffset, "\x01");
    TracedRun done = run.finish();
    if (c.killed) {
      EXPECT_EQ(done.result.signal, SIGKILL) << c.what << done.result.output;
    } else {
      EXPECT_EQ(done.result.exit_status, 1) << c.what;
      std::optional<FailureReport> report = failure_report(done.result.output);
      ASSERT_TRUE(report) << c.what << done.result.output;
      EXPECT_EQ(report->text, "Disk full: 1.$$$") << c.what;
      EXPECT_EQ(report->site, 0x0405u) << c.what;
    }
    EXPECT_EQ(read_file(mail.file("1.msg")), changed) << c.what;
    EXPECT_FALSE(file_exists(mail.file("1.$m$"))) << c.what;
    ProcessResult next = run_sbspacer(mail.path, environment());
    EXPECT_EQ(next.exit_status, 0) << c.what << next.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), changed_padded) << c.what;
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}))
        << c.what;
  }
}

// The order on disk for a change caught late: the copy of the changed text
// is synced before the message leaves its name again, and the rename that
// puts it in place comes after that.
TEST_P(LateChange, CopyOfTheChangedTextIsSyncedBeforeTheMessageMovesAgain) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_foreign_message(mail.file("1.msg"), kNeedsPadding);
  std::vector<std::string> strace_arguments = kAsMailUser;
  strace_arguments.push_back("-y");  // every descriptor shown with its path
  StoppedRun run(mail.path, "faccessat2", 1, environment(), strace_arguments);
  ASSERT_TRUE(run.wait_until_stopped());
  write_in_place(mail.file("1.msg"), kAttributeOffset, "\x01");
  TracedRun done = run.finish();
  ASSERT_EQ(done.result.exit_status, 0) << done.result.output;

  std::vector<std::string> lines;
  std::istringstream text(done.trace);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  auto all = [&](const std::regex& pattern) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_search(lines[i], pattern)) at.push_back(i);
    }
    return at;
  };
  const auto created = all(std::regex(R"(openat\(.*"1\.\$\$\$", O_RDWR\|O_CREAT\|O_EXCL)"));
  const auto synced = all(std::regex(R"(fsync\(\d+<[^>]*/1\.\$\$\$>\) += 0)"));
  ASSERT_EQ(created.size(), 2u) << done.trace;
  std::size_t second_sync = std::string::npos;
  for (std::size_t at : synced) {
    if (at > created[1]) {
      second_sync = at;
      break;
    }
  }
  ASSERT_NE(second_sync, std::string::npos) << "the changed text's copy is never synced";
  if (!GetParam()) {
    // The built-in interpreter's REN is the exchange, which the change,
    // found before it, put off: the only exchange is of the new copy.
    const auto swapped =
        all(std::regex(R"re(renameat2\(.*"1\.\$\$\$".*"1\.msg", RENAME_EXCHANGE\) += 0)re"));
    ASSERT_EQ(swapped.size(), 1u) << done.trace;
    EXPECT_LT(second_sync, swapped[0]) << "swapped in before its new copy was on disk";
    return;
  }
  const auto moved = all(std::regex(R"(renameat2\(.*"1\.msg".*"1\.\$m\$".*\) += 0)"));
  // The interpreter's rename, in a process of its own, may be cut in two
  // lines by strace ("<unfinished ...>"): its start is what counts.
  const auto renamed = all(std::regex(R"(renameat2\(.*"1\.\$\$\$".*"1\.msg")"));
  ASSERT_EQ(moved.size(), 2u) << done.trace;
  ASSERT_EQ(renamed.size(), 1u) << done.trace;
  EXPECT_LT(moved[0], created[1]);
  EXPECT_LT(second_sync, moved[1]) << "moved again before its new copy was on disk";
  EXPECT_LT(moved[1], renamed[0]);
}

}  // namespace
}  // namespace sbspacer::testing
