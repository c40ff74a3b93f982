// Failures that only a real file system gives: read-only, no free inode,
// no free space. Each runs on a tmpfs of its own and needs the right to mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding =
    stored_message(std::string(9000, 'b') + "\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");

std::string failure_text(const ProcessResult& run) {
  std::size_t end = run.output.find(" in module SBSPACER at address ");
  if (end == std::string::npos) return run.output;
  std::size_t start = run.output.rfind("\r\n", end);
  return run.output.substr(start + 2, end - start - 2);
}

TEST(FileSystem, ReadOnlyFileSystemIsPermissionDenied) {
  TempDir base;
  TmpfsMount mail(base.file("mail"), "size=1m");
  if (!mail.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(mail.path + "/1.msg", kNeedsPadding);
  ASSERT_EQ(mount("tmpfs", mail.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(failure_text(run), "Permission denied: SBSPACER.LOG");
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kNeedsPadding);
}

TEST(FileSystem, NoFreeEntryForTheScratchCopyIsTooManyFiles) {
  TempDir base;
  // The root directory, 1.msg, the log and the listing use every inode there is.
  TmpfsMount mail(base.file("mail"), "size=1m,nr_inodes=4");
  if (!mail.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(mail.path + "/1.msg", kNeedsPadding);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_EQ(failure_text(run), "Too many files: 1.$$$");
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kNeedsPadding);
}

TEST(FileSystem, NoSpaceForTheScratchCopyIsDiskFull) {
  TempDir base;
  TmpfsMount mail(base.file("mail"), "size=256k");
  if (!mail.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(mail.path + "/1.msg", kNeedsPadding);
  // Leave one page: enough for the listing, not for a 9 KB scratch copy.
  struct statvfs info {};
  ASSERT_EQ(statvfs(mail.path.c_str(), &info), 0);
  std::size_t free_bytes = info.f_bavail * info.f_frsize;
  write_file(mail.path + "/filler", std::string(free_bytes - 4096, 'f'));
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_EQ(failure_text(run), "Disk full: 1.$$$");
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kNeedsPadding);
}

// The built-in interpreter's listing on a disk with no space left: the run
// ends with the report before any message is touched, never with a listing
// cut short taken for the whole.
TEST(FileSystem, NoSpaceForTheListingIsDiskFull) {
  TempDir base;
  TmpfsMount mail(base.file("mail"), "size=256k");
  if (!mail.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(mail.path + "/1.msg", kNeedsPadding);
  set_old_mtime(mail.path + "/1.msg");
  struct statvfs info {};
  ASSERT_EQ(statvfs(mail.path.c_str(), &info), 0);
  write_file(mail.path + "/filler", std::string(info.f_bavail * info.f_frsize, 'f'));
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_EQ(failure_text(run), "Disk full: TEMP");
  EXPECT_NE(run.output.find(" at address 0203:001C"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kNeedsPadding);
  EXPECT_EQ(mtime_ns(mail.path + "/1.msg"), kOldMtimeNs);
}

// The disk fills while the listing is written, by either interpreter: a
// listing cut short ends the run at the listing's step, before any message
// is touched: never "Processed N messages" for the part that was written.
TEST(FileSystem, DiskFullWhileTheListingIsWrittenEndsAtTheListing) {
  const std::string small = stored_message("Hi\rSEEN-BY: 1/2\r");
  struct Case {
    std::vector<std::string> environment;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Disk full: TEMP"},
      {{"COMSPEC=" + interpreter_program()},
       "Incomplete listing: the interpreter ended with status 1"},
  };
  for (const Case& c : cases) {
    TempDir base;
    TmpfsMount mail(base.file("mail"), "size=4m");
    if (!mail.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Some 16 KB of listing, with room for 8 KB of it.
    for (int i = 1; i <= 400; ++i) {
      write_file(mail.path + "/" + std::to_string(i) + ".msg", small);
      set_old_mtime(mail.path + "/" + std::to_string(i) + ".msg");
    }
    struct statvfs info {};
    ASSERT_EQ(statvfs(mail.path.c_str(), &info), 0);
    write_file(mail.path + "/filler", std::string(info.f_bavail * info.f_frsize - 8192, 'f'));

    ProcessResult run = run_sbspacer(mail.path, c.environment);

    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_EQ(failure_text(run), c.text);
    EXPECT_NE(run.output.find(" at address 0203:"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Processed "), std::string::npos) << run.output;
    for (int i = 1; i <= 400; ++i) {
      EXPECT_EQ(mtime_ns(mail.path + "/" + std::to_string(i) + ".msg"), kOldMtimeNs) << i;
    }
    ASSERT_TRUE(file_exists(mail.path + "/temp"));
    EXPECT_GT(read_file(mail.path + "/temp").size(), 4096u) << "the listing was begun";
  }
}

// A FAT file system through FUSE, by either interpreter: no owners or
// modes to give the scratch copy, and names that ignore letter case. The
// messages are spelled as tossers write them, in lower case, but one as
// the listing shows it.
void pad_on_fat(const std::string& mount_options) {
  const std::string padded =
      stored_message(std::string(9000, 'b') + "\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
  const std::string netmail = stored_message("Hi there\r\x01Via 2:5020/316\r");
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{}, {"COMSPEC=" + interpreter_program()}}) {
    TempDir base;
    FatMount mail(base.file("fat.img"), base.file("mail"), mount_options);
    if (!mail.mounted) GTEST_SKIP() << mail.why_not;
    write_file(mail.path + "/1.MSG", kNeedsPadding);
    write_file(mail.path + "/2.msg", padded);
    write_file(mail.path + "/3.msg", netmail);
    write_file(mail.path + "/4.msg", kNeedsPadding);
    // Traced where strace is at hand: inotify reports only this machine's
    // changes to a FUSE file system, so no watch may stand in for asking it.
    TracedRun traced;
    if (strace_program().empty()) {
      traced.result = run_sbspacer(mail.path, environment);
    } else {
      traced = run_sbspacer_traced(
          mail.path, {"-e", "trace=statfs,inotify_init1,inotify_add_watch,newfstatat"},
          environment);
      EXPECT_NE(traced.trace.find("statfs(\".\""), std::string::npos) << traced.trace;
      EXPECT_EQ(traced.trace.find("inotify_"), std::string::npos) << traced.trace;
      // The look-ups ask the file system, which folds letter case itself.
      EXPECT_NE(traced.trace.find("newfstatat(AT_FDCWD, \"4.msg\""), std::string::npos)
          << traced.trace;
    }
    const ProcessResult& run = traced.result;
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("  Processed 4 messages.  Rewrote 2 messages."), std::string::npos)
        << run.output;
    ASSERT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg", "sbspacer.log"}));
    EXPECT_EQ(read_file(mail.path + "/1.msg"), padded);
    EXPECT_EQ(read_file(mail.path + "/2.msg"), padded);
    EXPECT_EQ(read_file(mail.path + "/3.msg"), netmail);
    EXPECT_EQ(read_file(mail.path + "/4.msg"), padded);
  }
}

TEST(FileSystem, FatThroughFuseIsPaddedByteForByte) {
  // The kernel keeps no names of its own for the file system here: what it
  // says is what the image holds.
  pad_on_fat("rw+,entry_timeout=0,negative_timeout=0,attr_timeout=0");
}

// Where each name has an inode number of its own, the file moved aside
// (by a hard link, then the old name removed) is told by its bytes as
// read: the area is padded with either interpreter, no message is taken
// for another program's ("Changed meanwhile"), and nothing is left aside.
TEST(FileSystem, InodeNumbersThatChangeWithTheNameStillPad) {
  const std::string padded = stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
  const std::string to_pad = stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
  for (const bool outside : {false, true}) {
    TempDir base;
    PathHashMount mail(base.file("branch"), base.file("mail"));
    if (!mail.mounted) GTEST_SKIP() << mail.why_not;
    for (const char* name : {"1.msg", "2.msg"}) write_file(mail.path + "/" + name, to_pad);
    std::vector<std::string> environment;
    if (outside) environment.push_back("COMSPEC=" + interpreter_program());
    ProcessResult run = run_sbspacer(mail.path, environment);
    EXPECT_EQ(run.exit_status, 0) << outside << run.output;
    EXPECT_NE(run.output.find("Rewrote 2 messages."), std::string::npos) << outside << run.output;
    EXPECT_EQ(read_file(mail.path + "/1.msg"), padded) << outside;
    EXPECT_EQ(read_file(mail.path + "/2.msg"), padded) << outside;
    EXPECT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}))
        << outside;
    EXPECT_EQ(read_file(mail.path + "/sbspacer.log").find("Changed meanwhile"), std::string::npos)
        << outside;
  }
}

// As fusefat mounts by default, the kernel keeps each spelling it has
// looked up for a second. A message deleted by one spelling is then still
// found for a moment under another: the rename is refused. The check after
// it sees that the entry is not the copy it wrote and the run ends with
// "Rename failed, padded message kept as 1.$$$", nothing lost; padding
// there needs the mount options of the test above.
TEST(FileSystem, DISABLED_FatThroughFuseWithTheKernelsNameCache) {
  pad_on_fat("rw+");
}

}  // namespace
}  // namespace sbspacer::testing
