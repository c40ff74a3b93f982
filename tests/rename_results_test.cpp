// What each rename of a rewrite came to, and what the rewrite does after
// it: the file system refuses or fails a step at the file it concerns
// (strace -P picks the name), and the message stays whole under its name,
// with no second name and no copy or placeholder of the run's left there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/lease_writer.h"
#include "support/mail_dir.h"
#include "support/stopped_run.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

class RenameResults : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, RenameResults, ::testing::Values(false, true),
                         interpreter_case_name);

// Where the file system has neither an exchange nor RENAME_NOREPLACE
// (every renameat2 on 1.msg answers EINVAL), the move aside takes the
// aside name by a hard link, then removes the old one; without hard links
// (link answers EPERM) by a placeholder, renamed over. A step after the
// first that fails takes the first back: the message keeps its one name,
// and nothing of the run's is left under the aside name.
TEST_P(RenameResults, FailedSecondHalfOfAMoveLeavesOneName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"the unlink after the link", {"-e", "inject=unlink:error=EIO:when=1"}},
      {"the rename over the placeholder",
       {"-e", "inject=link:error=EPERM", "-e", "inject=rename:error=EIO"}},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    std::vector<std::string> arguments = {"-P",    "1.msg", "-P",
                                          "1.$m$", "-e",    "inject=renameat2:error=EINVAL"};
    arguments.insert(arguments.end(), c.faults.begin(), c.faults.end());
    TracedRun run = run_sbspacer_traced(mail.path, arguments, environment());
    EXPECT_EQ(run.result.exit_status, 1) << c.what << run.result.output;
    std::optional<FailureReport> report = failure_report(run.result.output);
    ASSERT_TRUE(report) << c.what << run.result.output;
    EXPECT_EQ(report->site, 0x0407u) << c.what;
    EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding) << c.what;
    EXPECT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"1.msg", "sbspacer.log", "temp"}))
        << c.what;
  }
}

// A copy whose read back fails (every read of 1.$$$ answers EIO) is not
// taken for the copy written: the message keeps its name as it was, and
// the next run pads it.
TEST_P(RenameResults, CopyThatCannotBeReadBackNeverTakesTheName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  TracedRun run = run_sbspacer_traced(
      mail.path, {"-P", "1.$$$", "-P", mail.file("1.$$$"), "-e", "inject=pread64:error=EIO"},
      environment());
  EXPECT_EQ(run.result.exit_status, 1) << run.result.output;
  std::optional<FailureReport> report = failure_report(run.result.output);
  ASSERT_TRUE(report) << run.result.output;
  EXPECT_EQ(report->text, "Device I/O error: 1.$$$");
  EXPECT_EQ(report->site, 0x040Eu);
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// A message deleted by another program after the run's last look at it,
// just before it leaves its name: no failure, the deletion stands, and the
// padded copy of it goes.
TEST_P(RenameResults, MessageDeletedJustBeforeItsMoveIsChangedMeanwhile) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // The check that the message may be deleted is the last look before the move.
  StoppedRun run(mail.path, "faccessat2", 1, environment());
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(unlink(mail.file("1.msg").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("  Changed meanwhile: 1.MSG\r\n"),
            std::string::npos);
  EXPECT_EQ(directory_names(mail.path), std::vector<std::string>{"sbspacer.log"});
}

// A program that renumbers the area (crashmaint PACK, plain renames) can
// take the message's name away at the very moment of the exchange, and
// give it back or to another message a moment later: the exchange answers
// ENOENT (struck here on the exchange of 1.$$$, the file read still under
// its name afterwards). That is the renumbering's doing, no failure:
// nothing moved, the copy goes, and the next run pads the message.
TEST(RenameResultsBuiltIn, ExchangeMeetingItsNameGoneIsAChangeMeanwhile) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  TracedRun run =
      run_sbspacer_traced(mail.path, strike(mail.path, {"renameat2", "1.$$$"}, "error=ENOENT"));
  EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("  Changed meanwhile: 1.MSG\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// A renumbering beside the run can take the message's name between its
// look-up and the check that it may be deleted: that check then answers
// ENOENT (struck here), which is the same change meanwhile, with either
// interpreter: nothing moved, and the next run pads the message.
TEST_P(RenameResults, NameGoneAtTheDeleteCheckIsAChangeMeanwhile) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  TracedRun run = run_sbspacer_traced(
      mail.path, strike(mail.path, {"faccessat2", "1.msg"}, "error=ENOENT"), environment());
  EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("  Changed meanwhile: 1.MSG\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// A file system that has no exchange may say so with EOPNOTSUPP rather
// than EINVAL: nothing was done, and the message is replaced by the move
// aside instead, in the same run.
TEST(RenameResultsBuiltIn, ExchangeRefusedAsNotSupportedFallsBackToTheMoveAside) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  TracedRun run =
      run_sbspacer_traced(mail.path, strike(mail.path, {"renameat2", "1.$$$"}, "error=EOPNOTSUPP"));
  EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

// Without a directory watch (no inotify) the run cannot tell the outside
// interpreter's REN, made, from another program's rename of the copy: the
// padded message removed right after the REN, the REN is not counted as
// made, and the message moved aside goes back under its free name.
TEST(RenameResultsOutside, RenTheWatchCannotTellIsNotCountedAsMade) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // Each process stops after its first two renames: the program's move
  // aside, then the interpreter's REN.
  StoppedRun run(mail.path, "renameat2", 1, {"COMSPEC=" + interpreter_program()},
                 {"-e", "inject=inotify_init1:error=ENOSYS"}, 2);
  ASSERT_TRUE(run.wait_until_stopped(1));
  ASSERT_TRUE(file_exists(mail.file("1.$m$")));
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  ASSERT_EQ(read_file(mail.file("1.msg")), kPadded);
  ASSERT_EQ(unlink(mail.file("1.msg").c_str()), 0);
  run.resume();
  if (run.wait_until_stopped(3)) run.resume();  // the put back
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  std::optional<FailureReport> report = failure_report(done.result.output);
  ASSERT_TRUE(report) << done.result.output;
  EXPECT_EQ(report->site, 0x040Bu);
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
}

// Another program writes into the padded copy while the outside
// interpreter's REN gives it the name: the compare after the REN finds it,
// the copy goes back under the scratch name, left to its writer, and the
// message takes its name back as it was.
TEST(RenameResultsOutside, CopyWrittenIntoDuringTheRenIsTakenBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  const std::string other = "another program's bytes";
  // Each process stops after its first two renames: the program's move
  // aside, then the interpreter's REN.
  StoppedRun run(mail.path, "renameat2", 1, {"COMSPEC=" + interpreter_program()}, {}, 2);
  ASSERT_TRUE(run.wait_until_stopped(1));
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  ASSERT_EQ(read_file(mail.file("1.msg")), kPadded);
  write_file(mail.file("1.msg"), other);  // in place: the copy's own inode
  run.resume();
  for (std::size_t nth = 3; run.wait_until_stopped(nth); ++nth) run.resume();  // the undo
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  std::optional<FailureReport> report = failure_report(done.result.output);
  ASSERT_TRUE(report) << done.result.output;
  EXPECT_EQ(report->text, "Permission denied: 1.$$$");
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(mail.file("1.$$$")), other);
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
}

// The outside interpreter's REN finds the name taken by a tossed message
// while a writer that opened the message aside broke its lease: the
// message aside, the writer's, is what becomes a message again (under a
// free number), never the padded copy of the text before the writer's.
TEST(RenameResultsOutside, RenFindingItsNameTakenAfterALeaseBreakKeepsTheWritersText) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // The last look at the copy before the REN: the message is aside.
  StoppedRun run(mail.path, "pread64", 1, {"COMSPEC=" + interpreter_program()},
                 {"-P", "1.$$$", "-P", mail.file("1.$$$")});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(file_exists(mail.file("1.$m$")));
  std::future<bool> writer = write_in_place_later(mail.file("1.$m$"), "\x01\x01", 186, false);
  write_file(mail.file("1.msg"), kTossed);
  TracedRun done = run.finish();
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  std::string flagged = kNeedsPadding;
  flagged.replace(186, 2, "\x01\x01");
  EXPECT_EQ(read_file(mail.file("1.msg")), kTossed);
  EXPECT_EQ(read_file(mail.file("2.msg")), flagged);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}));
}

}  // namespace
}  // namespace sbspacer::testing
