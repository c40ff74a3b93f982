// A message that another program is writing is never rewritten. A writer
// (an editor saving in two parts, a tosser writing a long message in
// pieces) holds the message open, or opens it while the run holds a
// padded copy; the run leaves it whole as the writer has it, says so in
// its log, and a later run pads it. Where no lease can be had (a message
// of another owner, FUSE), the run goes on as it did without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/either_interpreter.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// What a writer puts down in two parts: the run must not take the first for the whole.
const std::string kWhole = stored_message(
    "AREA:TEST\rHello\rSEEN-BY: 50/128 5020/32\rSEEN-BY: 5020/462\r\x01PATH: 5020/316\r");
const std::string kFirstPart = kWhole.substr(0, kWhole.find("SEEN-BY: 5020/462"));
const std::string kRest = kWhole.substr(kFirstPart.size());
const std::string kWholePadded = pad_seen_by_block_model(kWhole).text;
constexpr off_t kAttributeOffset = 186;

const std::string kLeftInUse = "  In use: 1.MSG";

int open_for_writing(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

bool write_all_to(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Waits until a writer's open of the file has broken the run's lease and
// waits in the kernel, as /proc/locks shows it: a state, not a time.
void wait_until_lease_breaks(const std::string& path) {
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  ASSERT_TRUE(eventually([&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("LEASE  BREAKING") != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    return false;
  })) << "no writer's open broke the run's lease on "
      << path;
}

std::string normalized_log_of(const TempDir& mail) {
  return normalized(read_file(mail.file("sbspacer.log")));
}

// The second run, once the writer is done: the message padded under its name.
void expect_next_run_pads_it(const TempDir& mail, const std::vector<std::string>& environment,
                             const std::string& expected) {
  ProcessResult next = expect_next_run_leaves_1_msg_padded(mail, environment, expected);
  EXPECT_NE(next.output.find("Rewrote 1 messages."), std::string::npos) << next.output;
}

class ReadLease : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, ReadLease, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(ReadLease, MessageOpenForWritingIsLeftAsItIs) {
  TempDir mail;
  int writer = open_for_writing(mail.file("1.msg"));
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(write_all_to(writer, kFirstPart));
  ProcessResult run = run_sbspacer(mail.path, environment());
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("  Processed 1 messages.  Rewrote 0 messages."), std::string::npos)
      << run.output;
  EXPECT_EQ(normalized_log_of(mail),
            log_block({kLeftInUse, "  Processed 1 messages.  Rewrote 0 messages."}));
  EXPECT_EQ(read_file(mail.file("1.msg")), kFirstPart);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  ASSERT_TRUE(write_all_to(writer, kRest));
  ASSERT_EQ(close(writer), 0);
  expect_next_run_pads_it(mail, environment(), kWholePadded);
}

// The writer opens the message after the read, while its padded copy is
// being synced: its open waits for the run, which finds the lease broken
// once the message is aside, puts it back, removes the copy and lets go.
TEST_P(ReadLease, WriterOpeningDuringTheRewriteGetsTheMessageWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kFirstPart);
  StoppedRun run(mail.path, CallOnFile{"fsync", "1.$$$"}, environment());  // made durable
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(file_exists(mail.file("1.$$$")));
  bool written = false;
  std::thread writer([&] {
    int fd = open(mail.file("1.msg").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    written = fd >= 0 && write_all_to(fd, kRest) && close(fd) == 0;
  });
  wait_until_lease_breaks(mail.file("1.msg"));
  TracedRun done = run.finish();
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(done.result.output.find("Rewrote 0 messages."), std::string::npos)
      << done.result.output;
  EXPECT_NE(normalized_log_of(mail).find(kLeftInUse + "\r\n"), std::string::npos)
      << normalized_log_of(mail);
  EXPECT_EQ(read_file(mail.file("1.msg")), kWhole);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  expect_next_run_pads_it(mail, environment(), kWholePadded);
}

TEST_P(ReadLease, ReaderDoesNotKeepTheMessageFromBeingPadded) {
  TempDir mail;
  write_file(mail.file("1.msg"), kWhole);
  int reader = open(mail.file("1.msg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ProcessResult run = run_sbspacer(mail.path, environment());
  close(reader);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("Rewrote 1 messages."), std::string::npos) << run.output;
  EXPECT_EQ(normalized_log_of(mail).find("In use"), std::string::npos) << normalized_log_of(mail);
  EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
}

// A writer that reached the file read by a name it had looked up before
// the exchange (here a descriptor's name under /proc) and opens it while
// the copy is already under the message's name: the check after the
// exchange gives the writer's file its name back in the copy's place. The
// built-in interpreter exchanges in the program's own process, where
// strace can hold it right after.
TEST(ReadLeaseBuiltIn, WriterOpeningAfterTheRenameGetsTheMessageBack) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kWhole);
  int reader = open(mail.file("1.msg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string by_old_look_up = "/proc/self/fd/" + std::to_string(reader);
  StoppedRun run(mail.path,
                 CallOnFile{"renameat2", "1.$$$"});  // the exchange: the file read under 1.$$$
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_EQ(read_file(mail.file("1.$$$")), kWhole);
  bool written = false;
  std::thread writer([&] {
    int fd = open(by_old_look_up.c_str(), O_WRONLY | O_CLOEXEC);
    written = fd >= 0 && pwrite(fd, "\x01", 1, kAttributeOffset) == 1 && close(fd) == 0;
  });
  wait_until_lease_breaks(mail.file("1.$$$"));
  TracedRun done = run.finish();
  writer.join();
  close(reader);
  EXPECT_TRUE(written);
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(normalized_log_of(mail).find(kLeftInUse + "\r\n"), std::string::npos)
      << normalized_log_of(mail);
  std::string flagged = kWhole;
  flagged[kAttributeOffset] = '\x01';
  EXPECT_EQ(read_file(mail.file("1.msg")), flagged);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  std::string flagged_padded = kWholePadded;
  flagged_padded[kAttributeOffset] = '\x01';
  expect_next_run_pads_it(mail, {}, flagged_padded);
}

// Without a lease, today's checks: a message of another owner that the
// mail user may write is padded even while a writer holds it open (here
// with its whole text written). What such a writer writes after the read
// is not seen.
TEST(ReadLeaseUnavailable, MessageOfAnotherOwnerIsPaddedThoughOpenForWriting) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  TempDir mail;
  int writer = open_for_writing(mail.file("1.msg"));
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(write_all_to(writer, kWhole));
  ASSERT_EQ(fchmod(writer, 0666), 0);
  RunOptions options;
  options.directory = mail.path;
  ProcessResult run = run_process(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sbspacer_program()},
      options);
  close(writer);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("Rewrote 1 messages."), std::string::npos) << run.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_NE(next.output.find("Rewrote 0 messages."), std::string::npos) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kWholePadded);
}

// FUSE: the kernel keeps leases on it where the file system does not
// refuse them (fusefat does not), so a writer on this machine keeps the
// message from being rewritten as on a local disk; where it refuses them,
// today's checks as above. Either way the second run pads it.
TEST(ReadLeaseOnFuse, MessageOpenForWritingThere) {
  TempDir base;
  FatMount mail(base.file("fat.img"), base.file("mail"), kFatWithoutNameCache);
  if (!mail.mounted) GTEST_SKIP() << mail.why_not;
  write_file(mail.path + "/probe", "x");
  int probe = open((mail.path + "/probe").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
  close(probe);
  unlink((mail.path + "/probe").c_str());

  int writer = open_for_writing(mail.path + "/1.msg");
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(write_all_to(writer, kWhole));
  ASSERT_EQ(fsync(writer), 0);
  ProcessResult run = run_sbspacer(mail.path);
  close(writer);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string log = normalized(read_file(mail.path + "/sbspacer.log"));
  if (leases) {
    EXPECT_NE(log.find(kLeftInUse + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(mail.path + "/1.msg"), kWhole);
  } else {
    EXPECT_NE(run.output.find("Rewrote 1 messages."), std::string::npos) << run.output;
    EXPECT_EQ(read_file(mail.path + "/1.msg"), kWholePadded);
  }
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.path + "/1.msg"), kWholePadded);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
}

}  // namespace
}  // namespace sbspacer::testing
