// Another program at work on a message while it is being rewritten: a
// change that is complete before the message is deleted ends up in the
// replacement, and a message whose name now leads to another file is not
// deleted at all. Each run is stopped at the exact point (see StoppedRun)
// where the other program acts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/either_interpreter.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/stopped_run.h"

namespace sbspacer::testing {
namespace {

const std::string kBody = "AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r";
const std::string kNeedsPadding = stored_message(kBody);
const std::string kPadded = stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
constexpr off_t kAttributeOffset = 186;  // the header's attribute word, as a mail reader sets it

void write_in_place(const std::string& path, off_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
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
    write_file(mail.file("1.msg"), kNeedsPadding);
    // Right after the check that the message may be deleted, right before the delete.
    StoppedRun run(mail.path, "faccessat2", 1, environment());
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
// program holds a padded copy of the old one.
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
  EXPECT_EQ(done.result.exit_status, 1);
  std::optional<FailureReport> report = failure_report(done.result.output);
  ASSERT_TRUE(report) << done.result.output;
  EXPECT_EQ(report->text, "Permission denied: 1.MSG");
  EXPECT_EQ(report->site, 0x040Bu);
  EXPECT_EQ(read_file(mail.file("1.msg")), replacement);
  // The copy of the old message is gone, so it cannot stand in the next run's way.
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "sbspacer.log", "temp"}));
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), stored_message("A new message\rSEEN-BY: 5/6 \r"));
}

}  // namespace
}  // namespace sbspacer::testing
