// A run stopped between a message's delete and its rename leaves the padded
// message only as NAME.$$$. The next run gives it its name back before the
// listing, names it in the run log, and then examines it like any other;
// a scratch-named file that does not look like a finished rewrite is left
// alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding = stored_message("Text\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
const std::string kPadded = stored_message("Text\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");

class InterruptedRewrite : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, InterruptedRewrite, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(InterruptedRewrite, OrphanedScratchCopyIsRestoredLoggedAndExamined) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("4.$$$"), kPadded);
  ProcessResult run = run_sbspacer(mail.path, environment());
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(mail.file("4.msg")), kPadded);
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
      {"its message still there", "5.$$$", kPadded, "5.MSG"},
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

}  // namespace
}  // namespace sbspacer::testing
