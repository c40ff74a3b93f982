// A run as root in a mail directory that another user owns: the files the
// run creates there (the run log, the listing) are that user's, so that the
// user's own runs can go on using them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/mail_dir.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// The setpriv arguments below spell this number out for user and group alike, so a change here
// must be made there too.
constexpr uid_t kMailUser = 65534;  // nobody
constexpr gid_t kMailGroup = 65534;

struct Owner {
  uid_t user;
  gid_t group;
  bool operator==(const Owner&) const = default;
};

// Uses lstat, so a symbolic link would report its own owner, not its target's. A failed lstat is
// recorded but does not stop the test: the zeroed info then reads as 0:0, the same as root's.
Owner owner_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid};
}

TEST(DirectoryOwner, RootsRunLeavesTheRunLogToTheDirectorysOwner) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  ASSERT_EQ(chown(mail.path.c_str(), kMailUser, kMailGroup), 0);
  // Changing the directory's owner does not reach the files in it, and the test wrote this one as
  // root.
  ASSERT_EQ(chown(mail.file("1.msg").c_str(), kMailUser, kMailGroup), 0);

  ProcessResult as_root = run_sbspacer(mail.path);

  EXPECT_EQ(as_root.exit_status, 0) << as_root.output;
  EXPECT_EQ(owner_of(mail.file("sbspacer.log")), (Owner{kMailUser, kMailGroup}));
  EXPECT_EQ(owner_of(mail.file("1.msg")), (Owner{kMailUser, kMailGroup}));

  // The mail user's own run, as cron starts it next, with nothing given back by hand.
  RunOptions options;
  options.directory = mail.path;
  // setpriv drops the user, the group and the supplementary groups, so this run has no rights left
  // over from root when it opens the log the first run made.
  ProcessResult as_mail_user = run_process(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sbspacer_program()},
      options);

  EXPECT_EQ(as_mail_user.exit_status, 0) << as_mail_user.output;
  const std::string log = read_file(mail.file("sbspacer.log"));
  // Both totals stand in one log: root's run padded the single message, and the mail user's run
  // added its own lines after finding nothing left to pad.
  EXPECT_NE(log.find("Rewrote 1 messages."), std::string::npos) << log;
  EXPECT_NE(log.find("Rewrote 0 messages."), std::string::npos) << log;
}

TEST(DirectoryOwner, RootsListingIsTheDirectorysOwners) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // Only the directory changes hands; 1.msg stays root's, so the listing's expected owner can come
  // from the directory alone.
  ASSERT_EQ(chown(mail.path.c_str(), kMailUser, kMailGroup), 0);
  RunOptions options;
  options.directory = mail.path;

  ProcessResult listing = run_process({interpreter_program(), "/C", "dir *.MSG > temp"}, options);

  EXPECT_EQ(listing.exit_status, 0) << listing.output;
  EXPECT_EQ(owner_of(mail.file("temp")), (Owner{kMailUser, kMailGroup}));
}

TEST(DirectoryOwner, FilesThatAlreadyExistKeepTheirOwner) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("sbspacer.log"), "");
  write_file(mail.file("temp"), "");
  ASSERT_EQ(chown(mail.path.c_str(), kMailUser, kMailGroup), 0);
  // 1:1 is neither the directory's 65534:65534 nor the process's 0:0, so a listing handed over or
  // made anew would show.
  ASSERT_EQ(chown(mail.file("temp").c_str(), 1, 1), 0);
  RunOptions options;
  options.directory = mail.path;

  ProcessResult listing = run_process({interpreter_program(), "/C", "dir *.MSG > temp"}, options);

  EXPECT_EQ(listing.exit_status, 0) << listing.output;
  // The old file was empty, so this text proves the listing was written into it and the owner
  // check below is not met by an untouched file.
  EXPECT_NE(read_file(mail.file("temp")).find("1        MSG"), std::string::npos);
  EXPECT_EQ(owner_of(mail.file("temp")), (Owner{1, 1}));

  ProcessResult run = run_sbspacer(mail.path);

  EXPECT_EQ(run.exit_status, 0) << run.output;
  // The test made the log as root, so 0:0 means it was not handed to the directory's owner.
  EXPECT_EQ(owner_of(mail.file("sbspacer.log")), (Owner{0, 0}));
}

}  // namespace
}  // namespace sbspacer::testing
