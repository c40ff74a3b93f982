// DOSBox's own shell as COMSPEC (tests/support/dosbox_comspec.sh): its DIR
// writes a listing of its own layout and its REN names files in capitals,
// which the run names back in lower case, as its own REN names them.
// Each area is padded on two copies, once with the built-in interpreter and
// once with DOSBox: the same files, the same log block and the same exit
// status, but for what the manual says DOSBox does otherwise.
#include "support/dosbox_comspec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/names/dos_name_rules.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

using Files = std::map<std::string, std::string>;  // name: bytes

Files files_of(const std::string& directory) {
  Files files;
  for (const std::string& name : directory_names(directory)) {
    files[name] = read_file(directory + "/" + name);
  }
  return files;
}

// The same area twice, one for each interpreter.
struct TwoAreas {
  TempDir built_in;
  TempDir dosbox;
  explicit TwoAreas(const Files& files) {
    for (const auto& [name, bytes] : files) {
      write_file(built_in.file(name), bytes);
      write_file(dosbox.file(name), bytes);
    }
  }
};

// Messages of the sample area: 1.msg and 2.msg to pad, 3.msg padded
// already, 4.msg without SEEN-BY lines.
Files sample_messages(const std::vector<std::string>& names) {
  Files files;
  for (const std::string& name : names) {
    files[name] = read_file(std::string(SBSPACER_SOURCE_DIR) + "/samples/mail/" + name);
  }
  return files;
}

struct TwoRuns {
  ProcessResult built_in;
  ProcessResult dosbox;
};

void expect_same_outcome(const TwoRuns& runs, const TwoAreas& areas) {
  EXPECT_EQ(runs.dosbox.exit_status, runs.built_in.exit_status) << runs.dosbox.output;
  const Files built_in_files = files_of(areas.built_in.path);
  Files dosbox_files = files_of(areas.dosbox.path);
  EXPECT_EQ(normalized(dosbox_files["sbspacer.log"]),
            normalized(built_in_files.at("sbspacer.log")));
  dosbox_files.erase("sbspacer.log");
  Files expected = built_in_files;
  expected.erase("sbspacer.log");
  // A listing left behind is in its interpreter's own layout, and DOSBox's
  // is named in capitals.
  for (Files* files : {&dosbox_files, &expected}) {
    for (const char* listing : {"temp", "TEMP"}) {
      if (files->erase(listing) > 0) (*files)["TEMP"] = "a listing";
    }
  }
  EXPECT_EQ(dosbox_files, expected);
}

TwoRuns run_both(const TwoAreas& areas) {
  return {run_sbspacer(areas.built_in.path),
          run_sbspacer(areas.dosbox.path, {"COMSPEC=" + dosbox_comspec()})};
}

class DosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = why_no_dosbox();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// What the closing-line rule knows of DOSBox is what DOSBox writes.
TEST_F(DosBox, ListsInTheLayoutTheRunKnows) {
  TempDir area;
  write_file(area.file("1.msg"), std::string(224, 'x'));
  write_file(area.file("22.MSG"), std::string(199, 'y'));
  TempDir empty;
  RunOptions options;
  options.directory = area.path;
  ProcessResult run = run_process({dosbox_comspec(), "/C", "dir *.MSG > temp"}, options);
  options.directory = empty.path;
  ProcessResult run_empty = run_process({dosbox_comspec(), "/C", "dir *.MSG > temp"}, options);

  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run_empty.exit_status, 0) << run_empty.output;
  EXPECT_EQ(directory_names(area.path), (std::vector<std::string>{"1.msg", "22.MSG", "TEMP"}));
  const std::string listing = read_file(area.file("TEMP"));
  const std::regex layout(
      "Directory of C:\\\\\\.\r\n"
      "1        MSG                224 \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d\r\n"
      "22       MSG                199 \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d\r\n"
      "    2 File\\(s\\)               423 Bytes\\.\r\n"
      " +0 Dir\\(s\\) +[0-9,]+ Bytes free\\.\r\n");
  EXPECT_TRUE(std::regex_match(listing, layout)) << listing;
  EXPECT_EQ(read_file(empty.file("TEMP")), "Directory of C:\\.\r\nFile *.MSG not found.\r\n");
}

TEST_F(DosBox, PadsAnAreaAsTheBuiltInInterpreterDoes) {
  const std::vector<std::vector<std::string>> contents = {
      {"1.msg", "2.msg", "3.msg", "4.msg"},  // messages to pad
      {"3.msg", "4.msg"},                    // nothing to pad
      {},                                    // no message
  };
  for (const std::vector<std::string>& names : contents) {
    SCOPED_TRACE(std::to_string(names.size()) + " messages");
    const Files before = sample_messages(names);
    const TwoAreas areas(before);

    TwoRuns runs = run_both(areas);

    EXPECT_EQ(runs.dosbox.exit_status, 0) << runs.dosbox.output;
    expect_same_outcome(runs, areas);
    // DOSBox's listing, TEMP, was found as "temp" and deleted.
    EXPECT_FALSE(file_exists(areas.dosbox.file("TEMP")));
  }
}

// DOSBox lists a name that is not 8.3 by an alias of its own, which names
// no file here: the message is left as it is, logged as changed meanwhile,
// where the built-in interpreter does not list it at all.
TEST_F(DosBox, ANameThatIsNoDosNameIsLeftAsItIs) {
  Files before = sample_messages({"1.msg", "3.msg"});
  before["longname1.msg"] = before["1.msg"];
  before.erase("1.msg");
  const TwoAreas areas(before);

  TwoRuns runs = run_both(areas);

  EXPECT_EQ(runs.built_in.exit_status, 0) << runs.built_in.output;
  EXPECT_EQ(runs.dosbox.exit_status, 0) << runs.dosbox.output;
  EXPECT_EQ(normalized(read_file(areas.built_in.file("sbspacer.log"))),
            log_block({"  Processed 1 messages.  Rewrote 0 messages."}));
  EXPECT_EQ(normalized(read_file(areas.dosbox.file("sbspacer.log"))),
            log_block({"  Changed meanwhile: LONGNA~1.MSG",
                       "  Processed 2 messages.  Rewrote 0 messages."}));
  Files after = files_of(areas.dosbox.path);
  after.erase("sbspacer.log");
  EXPECT_EQ(after, before);
}

// DOSBox refuses the REN of 2.$$$ (its rename fails): the run stops as it
// does when sbspacer-cmd's REN fails as COMSPEC (the run's own interpreter
// makes no REN: it exchanges the two files in one call), and the next run
// heals the area. Neither shell says why the system refused: the report's
// code location tells no error number.
TEST_F(DosBox, ARenDosBoxRefusesEndsTheRunAsWithTheBuiltInInterpreter) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const Files before = sample_messages({"1.msg", "2.msg", "3.msg", "4.msg"});
  const TwoAreas areas(before);

  TwoRuns refused;
  refused.built_in =
      run_sbspacer_traced(areas.built_in.path,
                          {"-e", "trace=renameat2", "-e", "inject=renameat2:error=EACCES", "-P",
                           "2.$$$", "-P", areas.built_in.file("2.$$$")},
                          {"COMSPEC=" + interpreter_program()})
          .result;
  TracedRun traced = run_sbspacer_traced(areas.dosbox.path,
                                         {"-e", "trace=rename", "-e", "inject=rename:error=EACCES",
                                          "-P", "./2.$$$", "-P", areas.dosbox.file("2.$$$")},
                                         {"COMSPEC=" + dosbox_comspec()});
  refused.dosbox = traced.result;

  EXPECT_TRUE(faults_only_outside_the_program(traced.trace)) << traced.trace;
  EXPECT_EQ(refused.dosbox.exit_status, 1) << refused.dosbox.output;
  std::optional<FailureReport> built_in_report = failure_report(refused.built_in.output);
  std::optional<FailureReport> dosbox_report = failure_report(refused.dosbox.output);
  ASSERT_TRUE(built_in_report) << refused.built_in.output;
  ASSERT_TRUE(dosbox_report) << refused.dosbox.output;
  EXPECT_EQ(dosbox_report->text, "Rename failed, padded message kept as 2.$$$");
  EXPECT_EQ(dosbox_report->text, built_in_report->text);
  EXPECT_EQ(dosbox_report->site, 0x0408u);
  EXPECT_EQ(dosbox_report->site, built_in_report->site);
  EXPECT_EQ(built_in_report->error_number, 0u);
  EXPECT_EQ(dosbox_report->error_number, 0u);
  expect_same_outcome(refused, areas);
  EXPECT_TRUE(file_exists(areas.dosbox.file("TEMP")));  // a failed run leaves its listing

  TwoRuns next = run_both(areas);

  EXPECT_EQ(next.dosbox.exit_status, 0) << next.dosbox.output;
  expect_same_outcome(next, areas);
}

}  // namespace
}  // namespace sbspacer::testing
