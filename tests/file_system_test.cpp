// Failures that only a real file system gives: read-only, no free inode,
// no free space. Each runs on a tmpfs of its own and needs the right to mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <string>

#include "support/mail_dir.h"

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
  EXPECT_EQ(failure_text(run), "Permission denied");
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
  EXPECT_EQ(failure_text(run), "Too many files");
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
  EXPECT_EQ(failure_text(run), "Disk full");
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kNeedsPadding);
}

}  // namespace
}  // namespace sbspacer::testing
