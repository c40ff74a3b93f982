// A run stopped between a message's delete and its rename leaves the padded
// message only as NAME.$$$. The next run gives it its name back before the
// listing, names it in the run log, and then examines it like any other;
// a scratch-named file that does not look like a finished rewrite is left
// alone, and one that looks like it but cannot be told whole is reported,
// never restored. A run that fails writing a copy leaves none behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/group_fixture.h"
#include "support/mail_dir.h"
#include "support/promise_checks.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Another message, padded: its subject tells it from the one above.
const std::string kOtherPadded =
    stored_message_about("Another subject", "Text\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");

class InterruptedRewrite : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, InterruptedRewrite, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(InterruptedRewrite, OrphanedScratchCopyIsRestoredLoggedAndExamined) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("4.$$$"), kOtherPadded);
  ProcessResult run = run_sbspacer(mail.path, environment());
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(mail.file("4.msg")), kOtherPadded);
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "4.msg", "sbspacer.log"}));
  // Between the run header and the search line.
  std::string expected = log_block({"  Processed 2 messages.  Rewrote 1 messages."});
  expected.insert(expected.find("  Looking for"), "  Restored 4.MSG from 4.$$$\r\n");
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))), expected);
  EXPECT_NE(run.output.find("  Restored 4.MSG from 4.$$$\r\n"), std::string::npos);
}

TEST_P(InterruptedRewrite, OtherScratchNamedFilesAreLeftAlone) {
  struct Case {
    const char* what;
    const char* entry;
    std::string bytes;
    const char* beside;  // a file under the message's name, or nullptr
  } cases[] = {
      {"a line still to pad", "5.$$$", kNeedsPadding, nullptr},
      {"no SEEN-BY block", "5.$$$", stored_message("Just text\r"), nullptr},
      {"empty", "5.$$$", "", nullptr},
      {"a cut copy beside its message", "5.$$$", kPadded.substr(0, kPadded.size() - 2), "5.MSG"},
      {"a name DOS does not allow", "a b.$$$", kPadded, nullptr},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file(c.entry), c.bytes);
    if (c.beside != nullptr) write_file(mail.file(c.beside), kPadded);
    ProcessResult run = run_sbspacer(mail.path, environment());
    EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
    EXPECT_EQ(read_file(mail.file(c.entry)), c.bytes) << c.what;
    EXPECT_EQ(read_file(mail.file("sbspacer.log")).find("Restored"), std::string::npos) << c.what;
    std::vector<std::string> expected = {c.entry, "sbspacer.log"};
    if (c.beside != nullptr) expected.insert(expected.begin() + 1, c.beside);
    EXPECT_EQ(directory_names(mail.path), expected) << c.what;
  }
  TempDir mail;
  ASSERT_EQ(mkdir(mail.file("6.$$$").c_str(), 0755), 0);
  EXPECT_EQ(run_sbspacer(mail.path, environment()).exit_status, 0) << "a directory";
}

// Stored messages ending without their NUL, as some software leaves them.
TEST_P(InterruptedRewrite, WholeCopyWithoutItsNulIsRestored) {
  for (const char* ending : {"\r", "\x1a"}) {
    TempDir mail;
    std::string copy = kPadded;
    copy.back() = ending[0];
    write_file(mail.file("4.$$$"), copy);
    ProcessResult run = run_sbspacer(mail.path, environment());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("  Restored 4.MSG from 4.$$$\r\n"), std::string::npos);
    EXPECT_EQ(read_file(mail.file("4.msg")), copy);
  }
}

// A padded message whose block runs across byte 4096, where a full disk cut its copy.
std::string padded_across_a_page() {
  std::string text = "AREA:TEST\r" + std::string(3800, 'x') + "\r";
  for (int line = 0; line < 20; ++line) {
    text += "SEEN-BY: 5020/" + std::to_string(100 + line) + " 5020/200 5020/300 5020/400 \r";
  }
  return stored_message(text + "\x01PATH: 5020/316 \r");
}

// Copies that look like a rewrite's (a block with nothing to pad) but are
// not a whole message, or are too large to be one, stop every run with a
// report naming them until the sysop moves them; nothing is restored.
TEST_P(InterruptedRewrite, LeftoverThatCannotBeToldWholeIsReportedNotRestored) {
  const std::string whole = padded_across_a_page();
  const std::string cut = whole.substr(0, 4096);
  ASSERT_NE(cut.back(), '\r');
  ASSERT_NE(cut.find("SEEN-BY: "), std::string::npos);
  struct Case {
    const char* what;
    const char* entry;
    std::string bytes;
  } cases[] = {
      {"shorter than a message's header", "NOTES.$$$", "SEEN-BY: 1/1 \r"},
      {"cut inside its SEEN-BY block", "1.$$$", cut},
      {"larger than any padded message", "2.$$$",
       std::string(32 * 1024 * 1024 - 32, 'x') + "\rSEEN-BY: 1/1 \r" + std::string(17, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir mail;
    write_file(mail.file(c.entry), c.bytes);
    write_file(mail.file("3.msg"), kNeedsPadding);
    for (int run_number = 1; run_number <= 2; ++run_number) {
      ProcessResult run = run_sbspacer(mail.path, environment());
      EXPECT_EQ(run.exit_status, 1) << run.output;
      std::optional<FailureReport> report = failure_report(run.output);
      ASSERT_TRUE(report) << run.output;
      EXPECT_EQ(report->text, std::string("File already exists: ") + c.entry);
      EXPECT_EQ(report->site, 0x040Du);
      EXPECT_EQ(read_file(mail.file(c.entry)), c.bytes);
      EXPECT_EQ(read_file(mail.file("3.msg")), kNeedsPadding);
      std::vector<std::string> expected = {c.entry, "3.msg", "sbspacer.log"};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(directory_names(mail.path), expected);
    }
    ASSERT_EQ(std::rename(mail.file(c.entry).c_str(), mail.file("kept.bak").c_str()), 0);
    ProcessResult after = run_sbspacer(mail.path, environment());
    EXPECT_EQ(after.exit_status, 0) << after.output;
    EXPECT_EQ(read_file(mail.file("3.msg")), kPadded);
  }
}

// A whole padded copy above the largest message: it gets its name back and
// is then refused like any message that large, at every run, never passed
// over as if the area held no message.
TEST_P(InterruptedRewrite, RestoredCopyAboveTheLargestMessageIsRefusedLoudly) {
  TempDir mail;
  const std::string copy =
      stored_message(std::string(17 * 1024 * 1024, 'x') + "\rSEEN-BY: 1/1 \r\x01PATH: 1/1 \r");
  write_file(mail.file("1.$$$"), copy);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    ProcessResult run = run_sbspacer(mail.path, environment());
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_EQ(run.output.find("No *.MSG files"), std::string::npos) << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->text, "Illegal function call: 1.MSG");
    EXPECT_EQ(report->site, 0x0402u);
    EXPECT_EQ(read_file(mail.file("1.msg")), copy);
    EXPECT_FALSE(file_exists(mail.file("1.$$$")));
  }
}

// A full disk while a copy is written: the cut copy goes, the message is
// untouched, the messages ahead in its group are replaced, and the next run
// pads the rest. So a copy left under the scratch name was written whole.
TEST(CutCopies, FailedWriteOfACopyLeavesNoneBehind) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = group_fixture();  // 1, 2, 4, 5 and 7 to pad
  TempDir mail;
  fixture.lay_out(mail.path);
  TracedRun run =
      run_sbspacer_traced(mail.path, strike(mail.path, {"write", "4.$$$"}, "error=ENOSPC"));
  EXPECT_EQ(run.result.exit_status, 1);
  std::optional<FailureReport> report = failure_report(run.result.output);
  ASSERT_TRUE(report) << run.result.output;
  EXPECT_EQ(report->text, "Disk full: 4.$$$");
  EXPECT_EQ(report->site, 0x0404u);
  for (const MessageCase& message : fixture.messages) {
    // Replaced ones come back in lower case.
    const bool ahead = message.name < "4";
    const std::string now = ahead && message.padded != message.original
                                ? read_file(mail.file(message.name.substr(0, 2) + "msg"))
                                : read_file(mail.file(message.name));
    EXPECT_EQ(now, ahead ? message.padded : message.original) << message.name;
  }
  for (const std::string& entry : directory_names(mail.path)) {
    EXPECT_EQ(entry.find(".$$$"), std::string::npos) << entry << " left behind";
  }
  EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{});

  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(promise_violations(mail.path, fixture, next), std::vector<std::string>{});
}

}  // namespace
}  // namespace sbspacer::testing
