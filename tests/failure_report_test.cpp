// The failure report as a sysop reads it: the step that failed, the file
// it concerns by name, the progress row on the message concerned, and the
// files the run left. Faults are planted with strace on one file's path,
// so that every other file of the run works as usual.
#include "pass/failure_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/terminal_run.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

constexpr int kMessages = 9;

// Nine messages to pad, stored in lower case as the tosser stores them:
// a group of nine, the fifth one the failing one in most cases.
MailFixture nine_messages() {
  MailFixture fixture;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string message = stored_message("AREA:TEST\rMessage " + std::to_string(i) +
                                               "\rSEEN-BY: 1/" + std::to_string(i) + "\r");
    fixture.messages.push_back(
        {std::to_string(i) + ".msg", message, pad_seen_by_block_model(message).text});
  }
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

// The message the progress row showed last: "5.MSG" of "  Processing file: 5.MSG".
std::string last_progress_name(const std::string& output) {
  const std::string mark = "Processing file: ";
  const std::size_t at = output.rfind(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  return output.substr(start, output.find(' ', start) - start);
}

// Which of the nine are padded under their names, by number.
std::set<int> padded_messages(const std::string& directory, const MailFixture& fixture) {
  std::set<int> padded;
  for (std::size_t i = 0; i < fixture.messages.size(); ++i) {
    const MessageCase& message = fixture.messages[i];
    const std::string path = directory + "/" + message.name;
    if (file_exists(path) && read_file(path) == message.padded) {
      padded.insert(static_cast<int>(i) + 1);
    }
  }
  return padded;
}

std::set<int> up_to(int last) {
  std::set<int> numbers;
  for (int i = 1; i <= last; ++i) numbers.insert(i);
  return numbers;
}

struct StepCase {
  const char* what;
  const char* call;
  const char* path;  // in the mail directory; "" for the directory itself
  const char* error;
  std::string text;  // the report's text, the file it names included
  unsigned site;
  unsigned error_number;
  std::string progress;  // the progress row's last message; "" when none was shown
  std::set<int> padded;  // the messages padded under their names afterwards
};

// Every step that fails on a file of the area, one fault each, on that
// file only.
TEST(FailureReport, EveryStepNamesItsFileWithTheProgressRowOnItsMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = nine_messages();
  const std::vector<StepCase> cases = {
      {"open a message", "openat", "5.msg", "EACCES", "Path/File access error: 5.MSG", 0x0401,
       EACCES, "5.MSG", up_to(4)},
      {"read a message", "pread64", "5.msg", "EIO", "Device I/O error: 5.MSG", 0x0402, EIO, "5.MSG",
       up_to(4)},
      {"create the scratch copy", "openat", "5.$$$", "EMFILE", "Too many files: 5.$$$", 0x0403,
       EMFILE, "5.MSG", up_to(4)},
      {"write the scratch copy", "write", "5.$$$", "ENOSPC", "Disk full: 5.$$$", 0x0404, ENOSPC,
       "5.MSG", up_to(4)},
      // The group's syncs come once all nine are read: the row goes back to 5.
      {"sync the scratch copy",
       "fsync",
       "5.$$$",
       "EIO",
       "Device I/O error: 5.$$$",
       0x0405,
       EIO,
       "5.MSG",
       {}},
      {"delete the message", "renameat2", "5.msg", "EACCES", "Path/File access error: 5.MSG",
       0x0407, EACCES, "5.MSG", up_to(4)},
      // With the built-in interpreter the REN is the exchange of the copy
      // and the message: refused, it leaves the message whole under its
      // name, reported as a refused delete is, with the exchange's errno.
      {"exchange the scratch copy and the message", "renameat2", "5.$$$", "EACCES",
       "Path/File access error: 5.MSG", 0x0407, EACCES, "5.MSG", up_to(4)},
      {"exchange the scratch copy and the message on a failing device", "renameat2", "5.$$$", "EIO",
       "Device I/O error: 5.MSG", 0x0407, EIO, "5.MSG", up_to(4)},
      {"lock the run log",
       "flock",
       "sbspacer.log",
       "EAGAIN",
       "Permission denied: SBSPACER.LOG",
       0x0105,
       EAGAIN,
       "",
       {}},
      {"write the run log", "pwrite64", "sbspacer.log", "ENOSPC", "Disk full: SBSPACER.LOG", 0x0102,
       ENOSPC, "9.MSG", up_to(9)},
      {"write the listing", "write", "temp", "EIO", "Device I/O error: TEMP", 0x0203, EIO, "", {}},
      {"delete the listing", "unlink", "temp", "EACCES", "Path/File access error: TEMP", 0x0303,
       EACCES, "9.MSG", up_to(9)},
      // The directory is no file of the area: nothing is named.
      {"sync the directory", "fsync", "", "EIO", "Device I/O error", 0x0409, EIO, "9.MSG",
       up_to(9)},
  };
  for (const StepCase& c : cases) {
    TempDir mail;
    fixture.lay_out(mail.path);
    // The calls that name the file (relative to the mail directory) and
    // those on a descriptor of it (which strace knows by its full path).
    const std::string relative = std::string(c.path).empty() ? "." : c.path;
    const std::string path = std::string(c.path).empty() ? mail.path : mail.file(c.path);
    TracedRun run = run_sbspacer_traced(
        mail.path, {"-P", relative, "-P", path, "-e",
                    "inject=" + std::string(c.call) + ":error=" + c.error + ":when=1"});
    const std::string& output = run.result.output;

    EXPECT_EQ(run.result.exit_status, 1) << c.what << "\n" << output;
    std::optional<FailureReport> report = failure_report(output);
    ASSERT_TRUE(report) << c.what << "\n" << output;
    EXPECT_EQ(report->text, c.text) << c.what;
    EXPECT_EQ(report->site, c.site) << c.what;
    EXPECT_EQ(report->error_number, c.error_number) << c.what;
    EXPECT_EQ(last_progress_name(output), c.progress) << c.what << "\n" << output;
    EXPECT_EQ(padded_messages(mail.path, fixture), c.padded) << c.what;
    EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{})
        << c.what;
  }
}

// A read-only area directory has no run log to blame: the report names the
// log the run could not create. An unlistable one cannot be locked: the
// directory's failure, which names no file.
TEST(FailureReport, ReadOnlyAndUnlistableDirectories) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  const MailFixture fixture = nine_messages();
  struct DirectoryCase {
    mode_t mode;
    std::string text;
    unsigned site;
  };
  const DirectoryCase cases[] = {{0555, "Path/File access error: SBSPACER.LOG", 0x0101},
                                 {0311, "Path/File access error", 0x0105}};
  for (const DirectoryCase& c : cases) {
    TempDir mail;
    MailFixture without_log = fixture;
    without_log.old_log.clear();
    without_log.lay_out(mail.path);
    ASSERT_EQ(lchown(mail.path.c_str(), 65534, 65534), 0);
    // The entries become nobody's first; then the directory is closed to them.
    for (const std::string& name : directory_names(mail.path)) {
      ASSERT_EQ(lchown(mail.file(name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(mail.path.c_str(), c.mode), 0);
    ProcessResult run = run_sbspacer_unprivileged(mail.path);
    chmod(mail.path.c_str(), 0777);

    EXPECT_EQ(run.exit_status, 1) << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->text, c.text);
    EXPECT_EQ(report->site, c.site);
    EXPECT_EQ(report->error_number, static_cast<unsigned>(EACCES));
    EXPECT_EQ(padded_messages(mail.path, fixture), std::set<int>{});
    EXPECT_FALSE(file_exists(mail.file("sbspacer.log")));
  }
}

// The report's text as sbspacer-areas passes it on: the whole line, the
// file it names included.
TEST(FailureReport, TheFileNamedComesBeforeTheAddress) {
  const Failure failure{FailureKind::kPathFileAccessError, FailureSite::kDeleteMessage, EACCES,
                        "5.msg"};
  EXPECT_EQ(failure_report_text(failure),
            "\r\nPath/File access error: 5.MSG in module SBSPACER at address 0407:000D\r\n");
  // What names no file of the area, or names its files itself.
  const Failure unnamed[] = {
      {FailureKind::kPathFileAccessError, FailureSite::kLookUpName, EACCES, "."},
      {FailureKind::kDeviceIoError, FailureSite::kWriteScreen, EIO, "standard output"},
      {FailureKind::kIllegalFunctionCall, FailureSite::kRunCommand, ENOENT, "/no/such/program"},
      {FailureKind::kBadFileName, FailureSite::kCheckBaseName, 0, "A.B"},
      {FailureKind::kRenameFailed, FailureSite::kCheckRename, 0, "5.$$$"},
      {FailureKind::kFileAlreadyExists, FailureSite::kLookUpName, 0, "1.MSG, 1.msg"},
      {FailureKind::kBreak, FailureSite::kStopRequested, SIGTERM, ""},
  };
  for (const Failure& f : unnamed) EXPECT_EQ(failure_named_file(f), "") << f.subject;
}

// On a terminal the progress row stands on the last message read when a
// group's replacement fails at its fifth: the row goes back to the fifth.
class FailureReportTerminal : public TerminalTest {};

TEST_F(FailureReportTerminal, ProgressRowGoesBackToTheFailingMemberOfAGroup) {
  TerminalRun run;
  const MailFixture fixture = nine_messages();
  fixture.lay_out(run.mail.path);
  // An interpreter whose rename of the fifth does nothing.
  const std::string comspec = stand_in_interpreter(
      run.tools, "case \"$2\" in 'REN 5.$$$ 5.MSG') exit 0 ;; esac\nexec \"$REAL\" \"$@\"\n");
  ASSERT_NO_FATAL_FAILURE(run.start({80, 25}, {comspec}));
  ASSERT_NO_FATAL_FAILURE(run.run());
  ASSERT_TRUE(eventually([&] { return run.terminal->shows("Hit any key to return to system"); }))
      << run.terminal->screen_text();
  ASSERT_TRUE(eventually([&] { return run.reading_keyboard(); }));
  run.terminal->type("y");
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 1);
  const std::vector<std::string> rows = run.screen();
  ASSERT_GE(rows.size(), 9u);
  EXPECT_EQ(rows[5], "  Processing file: 5.MSG");
  // The report is longer than a row: it goes on in the next one.
  EXPECT_EQ(rows[6] + rows[7],
            "Rename failed, padded message kept as 5.$$$ in module SBSPACER at address 0408:0000");
  EXPECT_EQ(padded_messages(run.mail.path, fixture), up_to(4));
  EXPECT_EQ(read_file(run.mail.file("5.$$$")), fixture.messages[4].padded);
}

}  // namespace
}  // namespace sbspacer::testing
