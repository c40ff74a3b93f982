// The delete of a message: it is moved aside to NAME.$M$, checked there to
// be the file read, and removed only once its padded copy is under its
// name. Another program meddling at each step (a clean-up of *.$$$, a file
// swapped in under the scratch name, an editor saving a new version by
// rename) never costs a message, and a run killed with a message aside has
// it put back by the next run. Each window is held open by strace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding = stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
const std::string kPadded = pad_seen_by_block_model(kNeedsPadding).text;
const std::string kOther = stored_message("Another program's file\rSEEN-BY: 7/8\r");
const std::string kOtherPadded = pad_seen_by_block_model(kOther).text;
// Not a version of the message above: another subject.
const std::string kAnother =
    stored_message_about("Another subject", "Another program's file\rSEEN-BY: 7/8\r");
const std::string kAnotherPadded = pad_seen_by_block_model(kAnother).text;

void replace_by_rename(const TempDir& dir, const std::string& name, const std::string& bytes) {
  write_file(dir.file("new.tmp"), bytes);
  ASSERT_EQ(std::rename(dir.file("new.tmp").c_str(), dir.file(name).c_str()), 0);
}

std::optional<FailureReport> report_of(const TracedRun& run) {
  return failure_report(run.result.output);
}

class MovedAside : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, MovedAside, ::testing::Values(false, true),
                         interpreter_case_name);

// The scratch copy deleted (a clean-up of *.$$$) or replaced by another
// file after it was synced: the message is not deleted, it is back under
// its name, and the report says the scratch copy was taken away.
TEST_P(MovedAside, ScratchCopyTakenAwayBeforeTheDeleteLeavesTheMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const bool replaced : {false, true}) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    StoppedRun run(mail.path, "fsync", 1, environment());  // the copy made durable
    ASSERT_TRUE(run.wait_until_stopped());
    if (replaced) {
      replace_by_rename(mail, "1.$$$", kOther);
    } else {
      ASSERT_EQ(std::remove(mail.file("1.$$$").c_str()), 0);
    }
    TracedRun done = run.finish();
    EXPECT_EQ(done.result.exit_status, 1) << replaced;
    std::optional<FailureReport> report = report_of(done);
    ASSERT_TRUE(report) << done.result.output;
    EXPECT_EQ(report->text, "Permission denied: 1.$$$");
    EXPECT_EQ(report->site, 0x040Eu);
    EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
    EXPECT_FALSE(file_exists(mail.file("1.$m$")));
    if (!replaced) {
      expect_next_run_leaves_1_msg_padded(mail, environment(), kPadded);
      continue;
    }
    // The other file stays where it was put, and keeps the next run from
    // taking its name until the sysop has looked at it.
    EXPECT_EQ(read_file(mail.file("1.$$$")), kOther);
    ProcessResult next = run_sbspacer(mail.path, environment());
    std::optional<FailureReport> next_report = failure_report(next.output);
    ASSERT_TRUE(next_report) << next.output;
    EXPECT_EQ(next_report->text, "File already exists: 1.$$$");
    EXPECT_EQ(read_file(mail.file("1.$$$")), kOther);
    ASSERT_EQ(std::rename(mail.file("1.$$$").c_str(), mail.file("1.bak").c_str()), 0);
    ASSERT_EQ(std::remove(mail.file("1.bak").c_str()), 0);
    expect_next_run_leaves_1_msg_padded(mail, environment(), kPadded);
  }
}

// An editor saves a new version by rename (mv new 1.msg) right before the
// move aside, or right after it while the name is free: the new version is
// never deleted, and ends up padded under the name. Before the move that is
// no failure: the run leaves the new version as saved and says so. Found by
// the rename, the new version stands, and the padded copy of the old one,
// another text under the same header, is kept under a free number.
TEST_P(MovedAside, NewVersionSavedByRenameIsNeverDeleted) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    const char* call;    // the program is held right after its first such call
    const char* report;  // empty: a normal end with this line in the log
    unsigned site;
    const char* line;
  };
  const Case cases[] = {
      // After the check that the message may be deleted: the move takes the
      // new version, sees it is not the file read and puts it back.
      {"before the move", "faccessat2", "", 0, "  Changed meanwhile: 1.MSG\r\n"},
      // After the move: the rename refuses the taken name, and finds
      // another text there: the padded old one is kept under a free number.
      // With the built-in interpreter, after the exchange: the new version
      // took the name from the padded copy, and stands; the file read goes.
      GetParam() ? Case{"after the move", "renameat2", "", 0,
                        "  Restored 2.MSG from 1.$$$, 1.MSG being another message\r\n"}
                 : Case{"after the exchange", "renameat2", "", 0, "  Changed meanwhile: 1.MSG\r\n"},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    StoppedRun run(mail.path, c.call, 1, environment());
    ASSERT_TRUE(run.wait_until_stopped()) << c.what;
    replace_by_rename(mail, "1.msg", kOther);
    TracedRun done = run.finish();
    std::optional<FailureReport> report = report_of(done);
    if (std::string(c.report).empty()) {
      EXPECT_EQ(done.result.exit_status, 0) << c.what << done.result.output;
      EXPECT_FALSE(report) << c.what << done.result.output;
      EXPECT_NE(read_file(mail.file("sbspacer.log")).find(c.line), std::string::npos) << c.what;
      EXPECT_FALSE(file_exists(mail.file("1.$$$"))) << c.what;
    } else {
      EXPECT_EQ(done.result.exit_status, 1) << c.what;
      ASSERT_TRUE(report) << c.what << done.result.output;
      EXPECT_EQ(report->text, c.report) << c.what;
      EXPECT_EQ(report->site, c.site) << c.what;
    }
    EXPECT_EQ(read_file(mail.file("1.msg")), kOther) << c.what;
    EXPECT_FALSE(file_exists(mail.file("1.$m$"))) << c.what;
    if (file_exists(mail.file("1.$$$"))) {
      // The old text, padded, kept whole: the sysop decides what it is.
      EXPECT_EQ(read_file(mail.file("1.$$$")), kPadded) << c.what;
      ASSERT_EQ(std::remove(mail.file("1.$$$").c_str()), 0);
    }
    if (file_exists(mail.file("2.msg"))) {
      // The old text, padded, kept as a message: the sysop may delete it.
      EXPECT_EQ(read_file(mail.file("2.msg")), kPadded) << c.what;
      ASSERT_EQ(std::remove(mail.file("2.msg").c_str()), 0);
    }
    expect_next_run_leaves_1_msg_padded(mail, environment(), kOtherPadded);
  }
}

// Killed with the message aside, its padded copy under the scratch name:
// the next run puts the message back, says so, and pads it. With the
// built-in interpreter, killed once the exchange is made: the next run
// removes the file read, whose padding is under the name, and says so.
TEST_P(MovedAside, RunKilledWithTheMessageAsideHasItPutBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  // Killed at the first look at the lease, once the message is aside.
  TempDir recorded;
  write_file(recorded.file("1.msg"), kNeedsPadding);
  // (The exchange looks at it once before it too.)
  std::size_t look = 0;
  bool moved = false;
  for (const TracedCall& call :
       parse_trace(run_sbspacer_traced(recorded.path, {}, environment()).trace)) {
    if (call.name == "renameat2") moved = true;
    if (moved && call.name == "fcntl" && call.line.find("F_GETLEASE") != std::string::npos) {
      look = call.occurrence;
      break;
    }
  }
  ASSERT_GT(look, 0u);
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  TracedRun killed = run_sbspacer_traced(
      mail.path, {"-e", "inject=fcntl:signal=KILL:when=" + std::to_string(look)}, environment());
  ASSERT_EQ(killed.result.signal, SIGKILL);
  if (!GetParam()) {
    ASSERT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"1.$$$", "1.msg", "sbspacer.log", "temp"}));
    EXPECT_EQ(read_file(mail.file("1.$$$")), kNeedsPadding);
    EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
    ProcessResult next = run_sbspacer(mail.path);
    EXPECT_EQ(next.exit_status, 0) << next.output;
    EXPECT_NE(next.output.find("  Removed 1.$$$, the message as it was before 1.MSG was padded"),
              std::string::npos)
        << next.output;
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
    return;
  }
  ASSERT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.$$$", "1.$m$", "sbspacer.log", "temp"}));
  EXPECT_EQ(read_file(mail.file("1.$m$")), kNeedsPadding);
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_NE(next.output.find("  Restored 1.MSG from 1.$m$"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find("Rewrote 1 messages."), std::string::npos) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

// What a later run finds beside a message moved aside, with no padded
// copy beside it (the rename was made): its padded copy under the name
// (killed after the rename) is the message, and the file aside goes;
// another message under the name (the padded one renumbered or deleted
// since, a tosser reusing the number) stands, and the file aside goes too.
TEST(MovedAsideRestore, FileAsideBesideAMessage) {
  struct Case {
    const char* what;
    std::string named;
    std::string line;
  };
  const Case cases[] = {{"its padded copy", kPadded, "  Removed 1.$m$, the same text as 1.MSG\r\n"},
                        {"another message", kAnother,
                         "  Removed 1.$m$, its padded message moved or deleted since\r\n"}};
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("1.msg"), c.named);
    write_file(mail.file("1.$m$"), kNeedsPadding);
    ProcessResult run = run_sbspacer(mail.path);
    EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
    EXPECT_NE(read_file(mail.file("sbspacer.log")).find(c.line), std::string::npos) << c.what;
    EXPECT_EQ(read_file(mail.file("1.msg")), pad_seen_by_block_model(c.named).text) << c.what;
    EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}))
        << c.what;
  }
}

// The scratch copy replaced in the last moment, after the check of its
// name and before the interpreter's rename, which then gives the other
// file the message's name: the file read is still aside, not deleted, and
// takes a free number, as the log says. An outside interpreter is held
// right after its start (each started process's first execve: the
// listing's interpreter, then the rename's).
TEST(MovedAsideComspec, ScratchCopyReplacedJustBeforeTheRenameGivesTheMessageAFreeNumber) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  StoppedRun run(mail.path, "execve", 1, {"COMSPEC=" + interpreter_program()});
  ASSERT_TRUE(run.wait_until_stopped(1));
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  ASSERT_TRUE(file_exists(mail.file("1.$m$")));
  replace_by_rename(mail, "1.$$$", kAnother);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(read_file(mail.file("sbspacer.log"))
                .find("  Restored 2.MSG from 1.$m$, 1.MSG being another message\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(mail.file("2.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(mail.file("1.msg")), kAnother);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}));
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kAnotherPadded);
  EXPECT_EQ(read_file(mail.file("2.msg")), kPadded);
}

}  // namespace
}  // namespace sbspacer::testing
