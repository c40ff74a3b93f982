// The healing of leftovers at its edges: the free number a kept leftover
// takes (above every number of the area's messages and leftovers, eight
// digits at most, the next when the tosser takes one meanwhile), a copy
// too large to be one beside its message, a read-only leftover of the
// run's own, and a leftover whose name another program gave to another
// file after its read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/stopped_run.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kA = echomail_about("Message A");
const std::string kB = echomail_about("Message B");

bool logged(const TempDir& mail, const std::string& line) {
  return log_of(mail).find(line + "\r\n") != std::string::npos;
}

// 5.$$$, a whole padded copy, beside another message under 5.msg: kept,
// under one above the highest number the area's messages and leftovers
// have, a leftover that stays where it is (no copy of a rewrite, no file)
// included; none past eight digits, and then nothing is overwritten.
TEST(LeftoverLimits, FreeNumberIsAboveEveryNumberOfTheArea) {
  struct Case {
    const char* what;
    const char* high;  // the entry with the highest number
    bool directory;
    std::string line;  // empty: no free number
  };
  const Case cases[] = {
      {"a message", "12.msg", false, "  Restored 13.MSG from 5.$$$, 5.MSG being another message"},
      {"a scratch-named file left alone", "12.$$$", false,
       "  Restored 13.MSG from 5.$$$, 5.MSG being another message"},
      {"an aside name (a directory)", "12.$m$", true,
       "  Restored 13.MSG from 5.$$$, 5.MSG being another message"},
      {"99999998.msg", "99999998.msg", false,
       "  Restored 99999999.MSG from 5.$$$, 5.MSG being another message"},
      {"99999999.msg", "99999999.msg", false, ""},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("5.$$$"), padded(kA));
    write_file(mail.file("5.msg"), padded(kB));
    const std::string high = stored_message_about("High", "No block\r");
    if (c.directory) {
      ASSERT_EQ(mkdir(mail.file(c.high).c_str(), 0755), 0);
    } else {
      write_file(mail.file(c.high), high);
    }
    ProcessResult run = run_sbspacer(mail.path);
    if (!c.line.empty()) {
      EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
      EXPECT_TRUE(logged(mail, c.line)) << c.what << log_of(mail);
      continue;
    }
    EXPECT_EQ(run.exit_status, 1) << c.what << run.output;
    const std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << c.what << run.output;
    EXPECT_EQ(report->text, "File already exists: 5.$$$") << c.what;
    EXPECT_EQ(report->site, 0x040Du) << c.what;
    EXPECT_EQ(read_file(mail.file("5.$$$")), padded(kA)) << c.what;
    EXPECT_EQ(read_file(mail.file("5.msg")), padded(kB)) << c.what;
    EXPECT_EQ(read_file(mail.file(c.high)), high) << c.what;
    EXPECT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"5.$$$", "5.msg", "99999999.msg", "sbspacer.log"}));
  }
}

// The tosser stores a message under the free number between its pick and
// the rename (the rename finds it taken): no failure, the next number,
// for a copy and for a message moved aside with its copy beside it, which
// goes only once the file aside has a name.
TEST(LeftoverLimits, FreeNumberTakenMeanwhileGivesTheNext) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    bool aside;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a copy", false, {"  Restored 7.MSG from 5.$$$, 5.MSG being another message"}},
      {"a message moved aside and its copy",
       true,
       {"  Restored 7.MSG from 5.$m$, 5.MSG being another message",
        "  Removed 5.$$$, the same text as 7.MSG"}},
  };
  for (const Case& c : cases) {
    TempDir mail;
    if (c.aside) write_file(mail.file("5.$m$"), kA);
    write_file(mail.file("5.$$$"), padded(kA));
    write_file(mail.file("5.msg"), padded(kB));
    TracedRun run = run_sbspacer_traced(
        mail.path, {"-P", "6.msg", "-e", "inject=renameat2:error=EEXIST:when=1"});
    EXPECT_EQ(run.result.exit_status, 0) << c.what << run.result.output;
    std::string lines;
    for (const std::string& line : c.lines) lines += line + "\r\n";
    EXPECT_NE(log_of(mail).find(lines), std::string::npos) << c.what << log_of(mail);
    EXPECT_EQ(read_file(mail.file("7.msg")), padded(kA)) << c.what;
    EXPECT_EQ(directory_names(mail.path),
              (std::vector<std::string>{"5.msg", "7.msg", "sbspacer.log"}))
        << c.what;
  }
}

// A name taken at every try (here every rename refused as taken): the
// run gives up on the leftover after a few numbers, never loops through
// the eight digits, and the leftover stays, named in the report.
TEST(LeftoverLimits, NumberTakenAtEveryTryEndsInAReport) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("5.$$$"), padded(kA));
  write_file(mail.file("5.msg"), padded(kB));
  TracedRun run = run_sbspacer_traced(mail.path, {"-e", "inject=renameat2:error=EEXIST"});
  EXPECT_EQ(run.result.exit_status, 1) << run.result.output;
  const std::optional<FailureReport> report = failure_report(run.result.output);
  ASSERT_TRUE(report) << run.result.output;
  EXPECT_EQ(report->text, "File already exists: 5.$$$");
  EXPECT_EQ(report->site, 0x040Du);
  EXPECT_EQ(read_file(mail.file("5.$$$")), padded(kA));
  EXPECT_EQ(read_file(mail.file("5.msg")), padded(kB));
}

// A copy above the largest padded message beside its message cannot be
// told whole, and is left to that message's rewrite: the run goes on and
// pads the area's other messages.
TEST(LeftoverLimits, CopyTooLargeBesideItsMessageDoesNotStopTheRun) {
  TempDir mail;
  const std::string large =
      std::string(32 * 1024 * 1024 - 16, 'x') + "\rSEEN-BY: 1/1 \r" + std::string(2, '\0');
  ASSERT_GT(large.size(), 32u * 1024 * 1024);
  write_file(mail.file("1.$$$"), large);
  write_file(mail.file("1.msg"), padded(kA));
  write_file(mail.file("2.msg"), kB);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(failure_report(run.output), std::nullopt) << run.output;
  EXPECT_EQ(read_file(mail.file("2.msg")), padded(kB));
  EXPECT_EQ(read_file(mail.file("1.msg")), padded(kA));
  EXPECT_EQ(read_file(mail.file("1.$$$")), large);
}

// A copy the run made keeps its message's mode: after a failed rewrite of
// a read-only message (chmod 444) and the sysop's chmod 644, the copy
// left, read-only, is no reason to stop: it goes, and the message is padded.
TEST(LeftoverLimits, ReadOnlyLeftoverOfTheRunsOwnGoes) {
  TempDir mail;
  write_file(mail.file("700.msg"), kA);
  write_file(mail.file("700.$$$"), padded(kA));
  ASSERT_EQ(chmod(mail.file("700.$$$").c_str(), 0444), 0);
  ProcessResult run = run_sbspacer_unprivileged(mail.path);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(logged(mail, "  Removed 700.$$$, the same text as 700.MSG")) << log_of(mail);
  EXPECT_EQ(read_file(mail.file("700.msg")), padded(kA));
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"700.msg", "sbspacer.log"}));
}

// Another program gives the leftover's name to another file after the
// leftover was read, while its text is compared with the message's: what
// goes is only the very file read, never the file now under its name.
TEST(LeftoverLimits, OnlyTheVeryFileReadIsRemoved) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("5.$$$"), padded(kA));
  write_file(mail.file("5.msg"), padded(kA));
  // Stopped after the open of 5.msg for the compare, the leftover read.
  StoppedRun run(mail.path, "openat", 1, {}, {"-P", "5.msg"});
  ASSERT_TRUE(run.wait_until_stopped());
  write_file(mail.file("new.tmp"), padded(kB));
  ASSERT_EQ(std::rename(mail.file("new.tmp").c_str(), mail.file("5.$$$").c_str()), 0);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("5.$$$")), padded(kB));
  EXPECT_EQ(read_file(mail.file("5.msg")), padded(kA));
  EXPECT_EQ(log_of(mail).find("Removed"), std::string::npos) << log_of(mail);
}

// On FAT through FUSE (no hard links, no exchange), a tosser stores a
// message of the same header under the name the REN is about to take: the
// padded copy is no version of it, and takes a free number; both stay.
TEST(LeftoverLimits, OnFatTheRenFindingItsNameTakenKeepsBoth) {
  TempDir base;
  FatMount fat(base.file("fat.img"), base.file("mail"),
               "rw+,entry_timeout=0,negative_timeout=0,attr_timeout=0");
  if (!fat.mounted) GTEST_SKIP() << fat.why_not;
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string tossed = stored_message_about(
      "Message A", "AREA:TEST\rA tossed text\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
  write_file(fat.path + "/1.msg", kA);
  StoppedRun run(fat.path, "link", 2);  // the REN's, the name found free
  ASSERT_TRUE(run.wait_until_stopped());
  write_file(fat.path + "/1.msg", tossed);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(fat.path + "/1.msg"), tossed);
  EXPECT_EQ(read_file(fat.path + "/2.msg"), padded(kA));
  EXPECT_NE(read_file(fat.path + "/sbspacer.log")
                .find("  Restored 2.MSG from 1.$$$, 1.MSG being another message\r\n"),
            std::string::npos);
  EXPECT_EQ(directory_names(fat.path),
            (std::vector<std::string>{"1.msg", "2.msg", "sbspacer.log"}));
}

}  // namespace
}  // namespace sbspacer::testing
