// The copy that takes a message's name is the copy the run wrote, and no
// rename takes a name from a file that holds it: other programs act in
// exact windows (see StoppedRun) while a message is rewritten, on a local
// file system and on FAT through FUSE, where the kernel has neither
// RENAME_NOREPLACE nor RENAME_EXCHANGE nor hard links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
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
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

const std::string kOtherBytes = "another program's 26 bytes";
constexpr off_t kAttributeOffset = 186;  // the header's attribute word, as a mail reader sets it

std::string flagged(const std::string& message) {
  std::string bytes = message;
  bytes.replace(kAttributeOffset, 2, "\x01\x01");
  return bytes;
}

// Stores a file as a tosser does: created exclusively, so it never
// overwrites one; false when the name was taken.
bool store_exclusively(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

// The run ended with exit status 1 and this report.
void expect_ended_with(const TracedRun& done, const std::string& report_text) {
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  std::optional<FailureReport> report = failure_report(done.result.output);
  ASSERT_TRUE(report) << done.result.output;
  EXPECT_EQ(report->text, report_text);
}

// Another file under the scratch name, put there by a rename: the copy
// written is no longer there to be renamed in.
void replace_scratch_copy(const std::string& directory) {
  write_file(directory + "/1.new", kOtherBytes);
  ASSERT_EQ(std::rename((directory + "/1.new").c_str(), (directory + "/1.$$$").c_str()), 0);
}

// The occurrence of the run's last call `name` before its first call
// `next` whose line holds `text`, in a recorded run of one message.
std::size_t last_call_before(const std::string& name, const std::string& next,
                             const std::string& text,
                             const std::vector<std::string>& strace_arguments = {},
                             const std::vector<std::string>& environment = {}) {
  TempDir recorded;
  write_file(recorded.file("1.msg"), kNeedsPadding);
  TracedRun record = run_sbspacer_traced(recorded.path, strace_arguments, environment);
  std::size_t last = 0;
  for (const TracedCall& call : parse_trace(record.trace)) {
    if (call.name == next && call.line.find(text) != std::string::npos) break;
    if (call.name == name) last = call.occurrence;
  }
  return last;
}

// The look-up that finds the message's name free for the REN.
std::size_t last_look_up_before_the_ren(const std::vector<std::string>& strace_arguments = {}) {
  return last_call_before("newfstatat", "renameat2", "\"1.$$$\"", strace_arguments);
}

class WrittenCopy : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, WrittenCopy, ::testing::Values(false, true),
                         interpreter_case_name);

// Another program rewrites the scratch copy in place at each step from
// the copy's write to the REN, once truncating it to bytes of its own, once
// changing two bytes and keeping its size: the copy is not renamed in, the
// message stays under its name as it was, the other program's file is left
// to it, and the next run pads the message once that file is gone. With
// the built-in interpreter the last write comes after the last look at the
// copy before the exchange: the compare after it finds the change, and
// the exchange is taken back.
TEST_P(WrittenCopy, CopyRewrittenInPlaceNeverTakesTheName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Hold {
    const char* what;
    const char* call;
    std::size_t when;
  };
  const Hold holds[] = {
      {"before its sync", "sync_file_range", 1},
      {"before the move aside", "fsync", 1},
      GetParam() ? Hold{"before the REN", "renameat2", 1}  // the move aside made
                 : Hold{"before the exchange", "pread64",
                        last_call_before("pread64", "renameat2", "\"1.$$$\"")},
  };
  struct Writer {
    const char* what;
    std::string bytes;
    off_t offset;
    bool truncate;
    std::string leaves;
  };
  const Writer writers[] = {
      {"truncated", kOtherBytes, 0, true, kOtherBytes},
      {"same size", "\x01\x01", kAttributeOffset, false, flagged(kPadded)},
  };
  for (const Hold& hold : holds) {
    for (const Writer& writer : writers) {
      const std::string what = std::string(hold.what) + ", " + writer.what;
      TempDir mail;
      write_file(mail.file("1.msg"), kNeedsPadding);
      StoppedRun run(mail.path, hold.call, hold.when, environment());
      ASSERT_TRUE(run.wait_until_stopped()) << what;
      ASSERT_TRUE(file_exists(mail.file("1.$$$"))) << what;
      std::future<bool> written =
          write_in_place_later(mail.file("1.$$$"), writer.bytes, writer.offset, writer.truncate);
      TracedRun done = run.finish();
      ASSERT_TRUE(written.get()) << what;
      EXPECT_EQ(done.result.exit_status, 1) << what << done.result.output;
      std::optional<FailureReport> report = failure_report(done.result.output);
      ASSERT_TRUE(report) << what << done.result.output;
      EXPECT_EQ(report->text, "Permission denied: 1.$$$") << what;
      EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding) << what;
      EXPECT_EQ(read_file(mail.file("1.$$$")), writer.leaves) << what;
      EXPECT_FALSE(file_exists(mail.file("1.$m$"))) << what;
      ASSERT_EQ(std::remove(mail.file("1.$$$").c_str()), 0);
      ProcessResult next = run_sbspacer(mail.path, environment());
      EXPECT_EQ(next.exit_status, 0) << what << next.output;
      EXPECT_EQ(read_file(mail.file("1.msg")), kPadded) << what;
    }
  }
}

// A writer that opened the message before its exchange writes once the
// run lets it: the exchange that fails meanwhile leaves the writer's text
// under the message's name, never the padded copy of the text before it,
// and no copy beside it.
TEST(WrittenCopyBuiltIn, FailedRenAfterALeaseBreakKeepsTheWritersText) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::size_t look_up = last_look_up_before_the_ren();
  ASSERT_NE(look_up, 0u);
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // The exchange is the first rename.
  StoppedRun run(mail.path, "newfstatat", look_up, {}, {"-e", "inject=renameat2:error=EIO:when=1"});
  ASSERT_TRUE(run.wait_until_stopped());
  std::future<bool> writer =
      write_in_place_later(mail.file("1.msg"), "\x01\x01", kAttributeOffset, false);
  TracedRun done = run.finish();
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), flagged(kNeedsPadding));
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "sbspacer.log", "temp"}));
}

// Another program writes into the copy after the run's last look up of
// its name: the check of its bytes finds it, the message keeps its name,
// and the copy stays under the scratch name, left to the program that
// wrote it.
TEST(WrittenCopyBuiltIn, CopyWrittenIntoDuringTheRenIsTakenBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::size_t look_up = last_look_up_before_the_ren();
  ASSERT_NE(look_up, 0u);
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  StoppedRun run(mail.path, "newfstatat", look_up);
  ASSERT_TRUE(run.wait_until_stopped());
  std::future<bool> writer = write_in_place_later(mail.file("1.$$$"), kOtherBytes, 0, true);
  TracedRun done = run.finish();
  ASSERT_TRUE(writer.get());
  expect_ended_with(done, "Permission denied: 1.$$$");
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(mail.file("1.$$$")), kOtherBytes);
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
}

// A file another program stored exclusively under the listing's name,
// after the built-in interpreter found the name free, is not written.
TEST(WrittenCopyBuiltIn, ListingNeverWritesAFileThatTookItsName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  // A directory watch sees the file at once; without one the name is looked up by a stat.
  const std::vector<std::string> no_watch = {"-e", "inject=inotify_init1:error=ENOSYS"};
  const std::size_t look_up =
      last_call_before("newfstatat", "openat", "\"temp\", O_WRONLY", no_watch);
  ASSERT_NE(look_up, 0u);
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  StoppedRun run(mail.path, "newfstatat", look_up, {}, no_watch);  // the name found free
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(store_exclusively(mail.file("temp"), kOtherBytes));
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  EXPECT_NE(done.result.output.find("File creation error"), std::string::npos)
      << done.result.output;
  EXPECT_EQ(read_file(mail.file("temp")), kOtherBytes);
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
}

// Without a directory watch (no inotify), a lease break still only tells
// the run: SIGIO never ends it.
TEST(WrittenCopyBuiltIn, LeaseBreakWithoutADirectoryWatchDoesNotEndTheRun) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const char* error : {"ENOSYS", "EMFILE"}) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    // The first sync, that of 1.$$$, counted over all the run's calls:
    // inotify_init1 names no file, and strace fails it only where it
    // traces every call.
    StoppedRun run(mail.path, "fsync", 1, {},
                   {"-e", std::string("inject=inotify_init1:error=") + error});
    ASSERT_TRUE(run.wait_until_stopped()) << error;
    std::future<bool> writer =
        write_in_place_later(mail.file("1.msg"), "\x01\x01", kAttributeOffset, false);
    TracedRun done = run.finish();
    ASSERT_TRUE(writer.get()) << error;
    EXPECT_EQ(done.result.signal, 0) << error << done.result.output;
    EXPECT_EQ(done.result.exit_status, 0) << error << done.result.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), flagged(kNeedsPadding)) << error;
  }
}

// Another file put under the scratch name once the exchange swapped the
// message out is not the message read: it is not deleted, but takes the
// name back, and the padded copy of the file read goes.
TEST(WrittenCopyBuiltIn, FileSwappedInAsideIsNotDeleted) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  TempDir elsewhere;
  write_file(mail.file("1.msg"), kNeedsPadding);
  StoppedRun run(mail.path, CallOnFile{"renameat2", "1.$$$"});  // the exchange made
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(std::rename(mail.file("1.$$$").c_str(), elsewhere.file("1.msg").c_str()), 0);
  write_file(mail.file("1.$$$"), kTossed);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kTossed);
  EXPECT_EQ(read_file(elsewhere.file("1.msg")), kNeedsPadding);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

// The put-back of a message meets another spelling of its name, made
// after its look-up: the message goes back aside rather than make twins.
// The outside interpreter's rewrite moves the message aside (the REN is
// never run here: the copy is replaced before it).
TEST(WrittenCopyBuiltIn, PutBackMakesNoTwin) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  StoppedRun run(mail.path, CallOnFile{"renameat2", "1.$m$"}, {"COMSPEC=" + interpreter_program()},
                 {}, 2);
  ASSERT_TRUE(run.wait_until_stopped(1));  // moved aside
  replace_scratch_copy(mail.path);
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));  // put back
  ASSERT_TRUE(store_exclusively(mail.file("1.MSG"), kTossed));
  TracedRun done = run.finish();
  expect_ended_with(done, "File already exists: 1.$m$");
  EXPECT_EQ(read_file(mail.file("1.MSG")), kTossed);
  EXPECT_EQ(read_file(mail.file("1.$m$")), kNeedsPadding);
  EXPECT_FALSE(file_exists(mail.file("1.msg")));
}

// A scratch copy that holds another message, beside a message moved
// aside, is never deleted: the run that puts the message back leaves it.
TEST(WrittenCopyBuiltIn, ScratchCopyOfAnotherMessageBesideAnAsideOneStays) {
  TempDir mail;
  write_file(mail.file("1.$m$"), kNeedsPadding);
  write_file(mail.file("1.$$$"), kTossed);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(read_file(mail.file("1.$$$")), kTossed) << run.output;
  EXPECT_FALSE(file_exists(mail.file("1.$m$")));
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
}

// On FAT through FUSE: no RENAME_NOREPLACE, no RENAME_EXCHANGE, no hard
// links. Each name the run takes is taken by a file created exclusively,
// so a tosser's file that took it first is never replaced. The run's
// link calls, each refused, come right after it found the name free:
// the move aside's, the REN's, then the put-back's.
class OnFat : public ::testing::Test {
 protected:
  void SetUp() override {
    fat_ =
        std::make_unique<FatMount>(base_.file("fat.img"), base_.file("mail"), kFatWithoutNameCache);
    if (!fat_->mounted) GTEST_SKIP() << fat_->why_not;
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    write_file(file("1.msg"), kNeedsPadding);
  }
  std::string file(const std::string& name) const { return fat_->path + "/" + name; }
  std::string path() const { return fat_->path; }

 private:
  TempDir base_;
  std::unique_ptr<FatMount> fat_;
};

TEST_F(OnFat, MessageStoredUnderTheNameTheRenFoundFreeIsKept) {
  StoppedRun run(path(), CallOnFile{"link", "1.$$$"});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(store_exclusively(file("1.msg"), kTossed));
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(file("1.msg")), kTossed);
  EXPECT_EQ(read_file(file("2.msg")), kPadded);
  EXPECT_EQ(directory_names(path()), (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}));
  // The tossed message keeps the name; the padded copy takes a free number.
  EXPECT_NE(read_file(file("sbspacer.log"))
                .find("  Restored 2.MSG from 1.$$$, 1.MSG being another message\r\n"),
            std::string::npos);
}

// A tosser that found the name free a moment before the REN's placeholder
// took it opens that placeholder with O_TRUNC and writes its message into
// it: the placeholder is no longer the run's, and is never renamed over.
// The tossed message keeps the name; the padded copy takes a free number.
TEST_F(OnFat, MessageWrittenIntoTheRensPlaceholderIsKept) {
  StoppedRun run(path(), "write", 1, {}, {"-P", file("1.msg")});  // the placeholder marked
  ASSERT_TRUE(run.wait_until_stopped());
  write_file(file("1.msg"), kTossed);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(file("1.msg")), kTossed);
  EXPECT_EQ(read_file(file("2.msg")), kPadded);
  EXPECT_EQ(directory_names(path()), (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}));
}

TEST_F(OnFat, FileStoredUnderTheAsideNameIsKept) {
  StoppedRun run(path(), CallOnFile{"link", "1.$m$"});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(store_exclusively(file("1.$m$"), kTossed));
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 1) << done.result.output;
  EXPECT_EQ(read_file(file("1.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(file("1.$m$")), kTossed);
}

TEST_F(OnFat, MessageStoredUnderTheNameThePutBackFoundFreeIsKept) {
  StoppedRun run(path(), CallOnFile{"link", "1.$m$"}, {}, {}, 2);
  ASSERT_TRUE(run.wait_until_stopped(1));  // about to move the message aside
  replace_scratch_copy(path());
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));  // about to put it back
  ASSERT_TRUE(store_exclusively(file("1.msg"), kTossed));
  TracedRun done = run.finish();
  expect_ended_with(done, "File already exists: 1.$m$");
  EXPECT_EQ(read_file(file("1.msg")), kTossed);
  EXPECT_EQ(read_file(file("1.$m$")), kNeedsPadding);
  EXPECT_EQ(read_file(file("1.$$$")), kOtherBytes);
}

// A writer that opened the message before its move aside breaks the lease
// while the REN runs: the message goes back under its name in steps, the
// writer's text is what the name holds, and no copy is left.
TEST_F(OnFat, WriterBreakingTheLeaseDuringTheRenHasTheName) {
  StoppedRun run(path(), CallOnFile{"link", "1.$$$"});
  ASSERT_TRUE(run.wait_until_stopped());
  std::future<bool> writer =
      write_in_place_later(file("1.$m$"), "\x01\x01", kAttributeOffset, false);
  TracedRun done = run.finish();
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(file("1.msg")), flagged(kNeedsPadding));
  EXPECT_EQ(directory_names(path()), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

}  // namespace
}  // namespace sbspacer::testing
