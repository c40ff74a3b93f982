// What other programs do to a message every day while it is padded is no
// failure: an editor saving a new version by rename, a sysop deleting the
// message, a tosser renumbering the area. The run leaves the message as
// that program made it, says so in one log line, pads the others and ends
// normally; after the REN the padded message is the message, and what
// happens to it then stands. Each window is held open by strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

std::string message_text(const std::string& who) {
  return stored_message("AREA:TEST\r" + who + "\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
}
const std::string kNewVersion = stored_message("AREA:TEST\rSaved anew\rSEEN-BY: 3/4\r");

bool log_says_changed(const TempDir& mail, const std::string& name) {
  return log_of(mail).find("  Changed meanwhile: " + name + "\r\n") != std::string::npos;
}

// Three messages to pad; the middle one is the one another program meddles with.
void lay_out_three(const TempDir& mail) {
  for (const char* name : {"1", "2", "3"}) {
    write_file(mail.file(std::string(name) + ".msg"), message_text(name));
  }
}

void replace_by_rename(const TempDir& mail, const std::string& name, const std::string& bytes) {
  write_file(mail.file("new.tmp"), bytes);
  ASSERT_EQ(std::rename(mail.file("new.tmp").c_str(), mail.file(name).c_str()), 0);
}

// What another program does, and the directory it leaves once the run and
// the one after it are done: 1 and 3 padded, and for the middle one the
// names and texts given here.
struct Meddling {
  const char* what;
  std::function<void(const TempDir&)> act;
  std::vector<std::pair<std::string, std::string>> middle_after_next_run;  // name, text
};

void expect_outcome(const TempDir& mail, const Meddling& m, const ProcessResult& run) {
  EXPECT_EQ(run.exit_status, 0) << m.what << run.output;
  EXPECT_TRUE(log_says_changed(mail, "2.MSG")) << m.what << log_of(mail);
  EXPECT_NE(run.output.find("  Processed 3 messages."), std::string::npos) << m.what << run.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), padded(message_text("1"))) << m.what;
  EXPECT_EQ(read_file(mail.file("3.msg")), padded(message_text("3"))) << m.what;
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << m.what << next.output;
  std::vector<std::string> expected_names = {"1.msg", "3.msg", "sbspacer.log"};
  for (const auto& [name, text] : m.middle_after_next_run) {
    expected_names.push_back(name);
    EXPECT_EQ(read_file(mail.file(name)), text) << m.what << ": " << name;
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(directory_names(mail.path), expected_names) << m.what;
}

// The same in every window: whatever the run did to 2.msg before, the next
// run leaves the middle message as the other program made it, padded.
std::vector<Meddling> everyday_meddling() {
  return {
      {"an editor's save by rename",
       [](const TempDir& mail) { replace_by_rename(mail, "2.msg", kNewVersion); },
       {{"2.msg", padded(kNewVersion)}}},
      {"a deletion",
       [](const TempDir& mail) { ASSERT_EQ(std::remove(mail.file("2.msg").c_str()), 0); },
       {}},
      {"a renumbering",
       [](const TempDir& mail) {
         ASSERT_EQ(std::rename(mail.file("2.msg").c_str(), mail.file("9.msg").c_str()), 0);
       },
       {{"9.msg", padded(message_text("2"))}}},
  };
}

class ChangedMeanwhile : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, ChangedMeanwhile, ::testing::Values(false, true),
                         interpreter_case_name);

// While the group's scratch copies are synced, before any message moves:
// the message under the name is no longer the file read.
TEST_P(ChangedMeanwhile, SavedByRenameOrDeletedWhileTheCopiesAreSynced) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const Meddling& m : everyday_meddling()) {
    TempDir mail;
    lay_out_three(mail);
    StoppedRun run(mail.path, CallOnFile{"fsync", "1.$$$"}, environment());
    ASSERT_TRUE(run.wait_until_stopped()) << m.what;
    ASSERT_TRUE(file_exists(mail.file("2.$$$"))) << m.what << ": stopped too early";
    m.act(mail);
    TracedRun done = run.finish();
    EXPECT_NE(done.result.output.find("Rewrote 2 messages."), std::string::npos)
        << m.what << done.result.output;
    expect_outcome(mail, m, done.result);
  }
}

// Right after the REN, before the run looks at what it did: the padded
// message is the message, and its deletion or its new name stands. What
// was moved aside is deleted as usual, never put back.
TEST_P(ChangedMeanwhile, DeletedOrRenamedRightAfterTheRename) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  std::vector<Meddling> cases = everyday_meddling();
  // A renumbering of a big area makes hundreds of changes in the directory
  // at once: the REN's rename is still told from the deletion after it.
  cases.push_back({"a deletion amid many other changes",
                   [](const TempDir& mail) {
                     for (int i = 0; i < 200; ++i) {
                       const std::string name = mail.file("x" + std::to_string(i));
                       write_file(name + ".tmp", "x");
                       ASSERT_EQ(std::rename((name + ".tmp").c_str(), (name + ".new").c_str()), 0);
                       ASSERT_EQ(std::remove((name + ".new").c_str()), 0);
                     }
                     ASSERT_EQ(std::remove(mail.file("2.msg").c_str()), 0);
                   },
                   {}});
  for (const Meddling& m : cases) {
    TempDir mail;
    lay_out_three(mail);
    // Held after the first rename of 2.$$$, whichever process makes it:
    // the REN, by the built-in interpreter or the one COMSPEC names.
    StoppedRun run(mail.path, CallOnFile{"rename,renameat,renameat2", "2.$$$"}, environment());
    ASSERT_TRUE(run.wait_until_stopped()) << m.what;
    ASSERT_EQ(read_file(mail.file("2.msg")), padded(message_text("2")))
        << m.what << ": not stopped right after the REN";
    m.act(mail);
    TracedRun done = run.finish();
    EXPECT_FALSE(file_exists(mail.file("2.$m$"))) << m.what;
    expect_outcome(mail, m, done.result);
  }
}

// Where no lease can be had (the mail user padding root's messages), the
// message changes in place at every sync of its rewrite: the run gives up
// on it with the newest text under its name and no copy left behind, and
// the next run pads that text.
TEST_P(ChangedMeanwhile, MessageChangingAllThroughItsRewriteLeavesNoCopy) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  constexpr off_t kAttributeOffset = 186;  // the header's attribute word
  TempDir mail;
  const std::string original = message_text("1");
  write_file(mail.file("1.msg"), original);
  ASSERT_EQ(chmod(mail.file("1.msg").c_str(), 0666), 0);
  constexpr std::size_t kSyncs = 3;  // the group's, then one per copy of a changed text
  StoppedRun run(mail.path, CallOnFile{"fsync", "1.$$$"}, environment(), {"-u", "nobody"}, kSyncs);
  std::string newest = original;
  for (std::size_t sync = 1; sync <= kSyncs; ++sync) {
    ASSERT_TRUE(run.wait_until_stopped(sync)) << "sync " << sync;
    newest[kAttributeOffset] = static_cast<char>(sync);
    int fd = open(mail.file("1.msg").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, newest.data() + kAttributeOffset, 1, kAttributeOffset), 1);
    close(fd);
    run.resume();
  }
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  std::optional<FailureReport> report = failure_report(done.result.output);
  ASSERT_TRUE(report) << done.result.output;
  EXPECT_EQ(report->text, "Permission denied: 1.MSG");
  EXPECT_EQ(read_file(mail.file("1.msg")), newest);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "sbspacer.log", "temp"}));
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), padded(newest));
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

// The other side of telling the REN's rename from what came after: a
// clean-up of *.$$$ just before the REN (the interpreter started, its
// rename not yet made) leaves the REN nothing to move. The message, moved
// aside, is then all there is of it: it goes back under its name, whole.
TEST(ChangedMeanwhileComspec, ScratchCopyRemovedJustBeforeTheRenameCostsNoMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  const std::string original = message_text("1");
  write_file(mail.file("1.msg"), original);
  // Held after the execve of each interpreter: the listing's, then the REN's.
  StoppedRun run(mail.path, CallOnFile{"execve", interpreter_program()},
                 {"COMSPEC=" + interpreter_program()});
  ASSERT_TRUE(run.wait_until_stopped(1));
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  ASSERT_TRUE(file_exists(mail.file("1.$m$")));
  ASSERT_EQ(std::remove(mail.file("1.$$$").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(read_file(mail.file("1.msg")), original) << done.result.output;
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
  EXPECT_FALSE(log_says_changed(mail, "1.MSG"));
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), padded(original));
}

}  // namespace
}  // namespace sbspacer::testing
