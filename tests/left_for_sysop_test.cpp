// A name that needs a person (twins, another program's file under a
// message's scratch name) holds back only its own message: every other
// message of the area is padded, the files concerned are left as they are
// with a line in the run log, and the run ends with the report of the
// first such name, run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/area_messages.h"
#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kOtherProgramsBytes = "another program's bytes, not a copy of any padding";

struct LeftCase {
  const char* name;
  std::map<std::string, std::string>
      left;               // entries planted beside 1.msg .. 6.msg, kept as they are
  std::string held_back;  // the message among 1.msg .. 6.msg that stays unpadded
  std::string report;     // the failure report's text
  unsigned site;
  std::string log_line;
  int examined;  // each twin is listed, examined and left
};

const std::vector<LeftCase> kLeftCases = {
    {"Twins",
     {{"3.MSG", stored_message_about("A twin", "AREA:TEST\rSEEN-BY: 5020/32\r")}},
     "3.msg",
     "File already exists: 3.MSG, 3.msg",
     0x0501,
     "  Left for the sysop: 3.MSG, 3.msg (twins)",
     7},
    {"ForeignFileUnderTheScratchName",
     {{"1.$$$", kOtherProgramsBytes}},
     "1.msg",
     "File already exists: 1.$$$",
     0x040A,
     "  Left for the sysop: 1.$$$ (not a copy of 1.MSG)",
     6},
};

INSTANTIATE_TEST_SUITE_P(LeftForSysop, EitherInterpreter, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(EitherInterpreter, OnlyTheMessageConcernedIsHeldBackRunAfterRun) {
  run_in_parallel(kLeftCases.size(), [&](std::size_t index) {
    const LeftCase& c = kLeftCases[index];
    TempDir mail;
    std::vector<std::string> messages;
    for (int number = 1; number <= 6; ++number) {
      messages.push_back(std::to_string(number) + ".msg");
      write_file(mail.file(messages.back()), kNeedsPadding);
    }
    for (const auto& [name, bytes] : c.left) write_file(mail.file(name), bytes);
    std::vector<std::string> expected_entries = messages;
    for (const auto& entry : c.left) expected_entries.push_back(entry.first);
    expected_entries.push_back("sbspacer.log");
    std::sort(expected_entries.begin(), expected_entries.end());

    for (int run = 1; run <= 2; ++run) {
      const std::string what = std::string(c.name) + " run " + std::to_string(run);
      ProcessResult result = run_sbspacer(mail.path, environment());
      const std::string log = read_file(mail.file("sbspacer.log"));
      const std::string seen = what + "\n" + result.output + "\nthe run logs:\n" + log;
      EXPECT_EQ(result.exit_status, 1) << seen;
      std::optional<FailureReport> report = failure_report(result.output);
      ASSERT_TRUE(report) << seen;
      EXPECT_EQ(report->text, c.report) << seen;
      EXPECT_EQ(report->site, c.site) << seen;
      // This run's block of the log: the line naming the files, and the
      // counts as they are (the message left is examined, not rewritten).
      const std::string block = log.substr(log.rfind("* Running SBSPACER"));
      EXPECT_NE(block.find(c.log_line + "\r\n"), std::string::npos) << seen;
      EXPECT_NE(block.find("  Processed " + std::to_string(c.examined) + " messages.  Rewrote" +
                           std::string(run == 1 ? " 5" : " 0") + " messages.\r\n"),
                std::string::npos)
          << seen;
      for (const std::string& message : messages) {
        EXPECT_EQ(read_file(mail.file(message)), message == c.held_back ? kNeedsPadding : kPadded)
            << what << " " << message;
      }
      for (const auto& [name, bytes] : c.left) EXPECT_EQ(read_file(mail.file(name)), bytes) << what;
      EXPECT_EQ(directory_names(mail.path), expected_entries) << what;
    }
  });
}

// With both kinds in one area, the report is the first one's that the run
// met, and each has its line.
TEST_P(EitherInterpreter, TheReportIsTheFirstNameLeft) {
  TempDir mail;
  for (int number = 1; number <= 6; ++number) {
    write_file(mail.file(std::to_string(number) + ".msg"), kNeedsPadding);
  }
  write_file(mail.file("2.$$$"), kOtherProgramsBytes);
  write_file(mail.file("5.MSG"), kPadded);
  ProcessResult result = run_sbspacer(mail.path, environment());
  const std::string log = read_file(mail.file("sbspacer.log"));
  EXPECT_EQ(result.exit_status, 1) << result.output;
  const std::string twins = "  Left for the sysop: 5.MSG, 5.msg (twins)";
  const std::string foreign = "  Left for the sysop: 2.$$$ (not a copy of 2.MSG)";
  ASSERT_NE(log.find(twins), std::string::npos) << log;
  ASSERT_NE(log.find(foreign), std::string::npos) << log;
  std::optional<FailureReport> report = failure_report(result.output);
  ASSERT_TRUE(report) << result.output;
  EXPECT_EQ(report->text, log.find(twins) < log.find(foreign) ? "File already exists: 5.MSG, 5.msg"
                                                              : "File already exists: 2.$$$")
      << result.output << log;
  for (const char* name : {"1.msg", "3.msg", "4.msg", "6.msg"}) {
    EXPECT_EQ(read_file(mail.file(name)), kPadded) << name;
  }
  EXPECT_EQ(read_file(mail.file("2.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(mail.file("2.$$$")), kOtherProgramsBytes);
  EXPECT_EQ(read_file(mail.file("5.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(mail.file("5.MSG")), kPadded);
}

}  // namespace
}  // namespace sbspacer::testing
