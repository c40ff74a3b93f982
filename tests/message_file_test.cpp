// Replacing one message: exact bytes, the scratch copy, and every way it
// can fail, each leaving the message whole.
#include "rewrite/message_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kBlock = "SEEN-BY: 1/2\r\x01PATH: 1/2\r";
const std::string kNeedsPadding = stored_message("Text\r" + kBlock);
const std::string kPadded = stored_message("Text\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");

std::string failure_line(const ProcessResult& run) {
  std::size_t start = run.output.rfind("\r\n", run.output.size() - 3);
  return start == std::string::npos ? run.output : run.output.substr(start + 2);
}

// The report's text without its code location.
std::string failure_text(const ProcessResult& run) {
  std::string line = failure_line(run);
  std::size_t at = line.find(" in module SBSPACER at address ");
  return at == std::string::npos ? line : line.substr(0, at);
}

TEST(MessageFile, RewriteKeepsEveryOtherByteAndTheFileMode) {
  TempDir mail;
  // A header that holds CRs and a NUL-less tail after the last CR.
  std::string header(190, '\r');
  std::string message = header + "Body\r\n" + kBlock + "tail";
  write_file(mail.file("1.msg"), message);
  chmod(mail.file("1.msg").c_str(), 0640);
  ProcessResult run = run_sbspacer(mail.path);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // The first marker-free header lines are left alone; the block starts at the marker.
  EXPECT_EQ(read_file(mail.file("1.msg")), header + "Body\r\nSEEN-BY: 1/2 \r\x01PATH: 1/2 \rtail");
  struct stat info {};
  stat(mail.file("1.msg").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(MessageFile, OutcomesBySize) {
  TempDir mail;
  write_file(mail.file("empty.msg"), "");
  std::string largest = kNeedsPadding + std::string(kMaxMessageLength - kNeedsPadding.size(), 'x');
  write_file(mail.file("largest.msg"), largest);
  ProcessResult run = run_sbspacer(mail.path);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(mail.file("empty.msg")), "");
  EXPECT_EQ(read_file(mail.file("largest.msg")).size(), kMaxMessageLength + 2);
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("  No SEEN-BY:s in EMPTY.MSG\r\n"),
            std::string::npos);
}

// A large post as a tosser stores it: text lines up to `size` bytes in all,
// then a block of `seen_by_lines` SEEN-BY lines and the path line, none
// ending in a space; `padded` is what it must become.
struct LargePost {
  std::string original;
  std::string padded;
};

LargePost large_post(std::size_t size, int seen_by_lines) {
  std::string block;
  std::string padded_block;
  for (int line = 0; line < seen_by_lines; ++line) {
    const std::string text = "SEEN-BY: 5020/" + std::to_string(100 + line % 900) + " 5030/1";
    block += text + "\r";
    padded_block += text + " \r";
  }
  block += "\x01PATH: 5020/316\r";
  padded_block += "\x01PATH: 5020/316 \r";
  const std::string frame = stored_message(block);  // header, block and the closing NUL
  std::string body;
  for (int line = 0; body.size() + frame.size() < size; ++line) {
    body += "Line " + std::to_string(line) + " of a long post about nothing much at all.\r";
  }
  body.resize(size - frame.size());
  body.back() = '\r';
  return {stored_message(body + block), stored_message(body + padded_block)};
}

// Posts of tens of kilobytes and more are real: each is padded like any
// other, and the run goes on past it to the ordinary messages after it.
TEST(MessageFile, LargeMessagesArePaddedAmongOrdinaryOnes) {
  struct Size {
    std::size_t bytes;
    int seen_by_lines;
  };
  // The fourth is mostly SEEN-BY block: two thousand lines to pad. A read
  // of 64 KiB takes the third whole; the fourth takes a second one.
  const Size sizes[] = {{32768, 3}, {41000, 2}, {65535, 3}, {65536, 2000}, {1000000, 40}};
  TempDir mail;
  std::vector<LargePost> posts;
  for (const Size& size : sizes) {
    posts.push_back(large_post(size.bytes, size.seen_by_lines));
    ASSERT_EQ(posts.back().original.size(), size.bytes);
    // 1.msg, 3.msg, 5.msg, 7.msg, 9.msg and 11.msg are ordinary; the large posts between them.
    write_file(mail.file(std::to_string(2 * posts.size() - 1) + ".msg"), kNeedsPadding);
    write_file(mail.file(std::to_string(2 * posts.size()) + ".msg"), posts.back().original);
  }
  write_file(mail.file("11.msg"), kNeedsPadding);
  ProcessResult run = run_sbspacer(mail.path);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_TRUE(read_file(mail.file(std::to_string(2 * i + 2) + ".msg")) == posts[i].padded)
        << posts[i].original.size() << " bytes";
  }
  for (const char* ordinary : {"1.msg", "3.msg", "5.msg", "7.msg", "9.msg", "11.msg"}) {
    EXPECT_EQ(read_file(mail.file(ordinary)), kPadded) << ordinary;
  }
  EXPECT_NE(read_file(mail.file("sbspacer.log"))
                .find("  Processed 11 messages.  Rewrote 11 messages.\r\n"),
            std::string::npos);
}

TEST(MessageFile, FileAboveTheLargestMessageIsRefusedBeforeAnythingIsWritten) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  std::string message =
      kNeedsPadding + std::string(kMaxMessageLength + 1 - kNeedsPadding.size(), 'x');
  write_file(mail.file("2.msg"), message);
  write_file(mail.file("3.msg"), kNeedsPadding);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(failure_text(run), "Illegal function call: 2.MSG");
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_TRUE(read_file(mail.file("2.msg")) == message);
  EXPECT_EQ(read_file(mail.file("3.msg")), kNeedsPadding);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "sbspacer.log", "temp"}));
}

// A file already under the scratch name: a copy of this same padding that
// an earlier run left, cut short or whole, is replaced; anything else may
// be the only copy of another message and stops the run before the
// message is touched.
TEST(MessageFile, LeftOverScratchCopyIsReplacedOnlyWhenItIsACopyOfThisPadding) {
  const std::string other = stored_message_about("Another message", "Text\rSEEN-BY: 3/4 \r");
  enum class Fate { kReplaced, kRefused, kRenumbered };
  struct Case {
    const char* what;
    std::string leftover;
    Fate fate;
  } cases[] = {
      {"empty", "", Fate::kReplaced},
      {"cut short", kPadded.substr(0, kPadded.size() / 2), Fate::kReplaced},
      {"whole", kPadded, Fate::kReplaced},
      // A whole padded copy of another message is healed before the
      // listing: it gets a free number.
      {"another message", other, Fate::kRenumbered},
      {"longer than the padding", kPadded + "x", Fate::kRefused},
      // The text of the message under its name, as an exchange swaps it
      // out: kept there, it goes before the listing.
      {"the unpadded message", kNeedsPadding, Fate::kReplaced},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    write_file(mail.file("1.$$$"), c.leftover);
    ProcessResult run = run_sbspacer(mail.path);
    if (c.fate == Fate::kRefused) {
      EXPECT_EQ(run.exit_status, 1) << c.what;
      EXPECT_EQ(failure_text(run), "File already exists: 1.$$$") << c.what;
      EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding) << c.what;
      EXPECT_EQ(read_file(mail.file("1.$$$")), c.leftover) << c.what;
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), kPadded) << c.what;
    std::vector<std::string> expected = {"1.msg", "sbspacer.log"};
    if (c.fate == Fate::kRenumbered) {
      EXPECT_EQ(read_file(mail.file("2.msg")), other) << c.what;
      expected.insert(expected.begin() + 1, "2.msg");
    }
    EXPECT_EQ(directory_names(mail.path), expected) << c.what;
  }
}

TEST(MessageFile, SymbolicLinkUnderTheScratchNameIsNotWrittenThrough) {
  TempDir mail;
  TempDir elsewhere;
  write_file(elsewhere.file("precious"), "keep me");
  write_file(mail.file("1.msg"), kNeedsPadding);
  ASSERT_EQ(symlink(elsewhere.file("precious").c_str(), mail.file("1.$$$").c_str()), 0);
  ProcessResult run = run_sbspacer(mail.path);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(elsewhere.file("precious")), "keep me");
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
}

// A directory where the program needs a file: the scratch copy, a message,
// the run log. Each is refused and the message needing padding stays as it was.
TEST(MessageFile, DirectoryWhereAFileBelongsIsRefused) {
  const std::pair<const char*, const char*> entries[] = {
      {"1.$$$", "1.$$$"}, {"0.msg", "0.MSG"}, {"sbspacer.log", "SBSPACER.LOG"}};
  for (const auto& [entry, named] : entries) {
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    ASSERT_EQ(mkdir(mail.file(entry).c_str(), 0755), 0);
    ProcessResult run = run_sbspacer(mail.path);
    EXPECT_EQ(run.exit_status, 1) << entry;
    EXPECT_EQ(failure_text(run), std::string("Path/File access error: ") + named) << entry;
    EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding) << entry;
  }
}

// Listed, then deleted or renumbered by another program before its open:
// no failure, nothing created, the messages after it padded.
TEST(MessageFile, VanishedMessageIsNotCreated) {
  TempDir mail;
  TempDir tools;
  write_file(mail.file("1.msg"), kNeedsPadding);
  std::string comspec = listing_interpreter(tools, dos_listing({"9", "1"}));
  ProcessResult run = run_sbspacer(mail.path, {comspec});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_FALSE(file_exists(mail.file("9.msg")));
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  const std::string log = read_file(mail.file("sbspacer.log"));
  EXPECT_NE(log.find("  Changed meanwhile: 9.MSG\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Processed 2 messages.  Rewrote 1 messages.\r\n"), std::string::npos) << log;
}

TEST(MessageFile, BaseNameWithBytesDosForbidsIsRefused) {
  const char* names[] = {"A B", "A;B", "A|B", "A>B", "A\"B", "A*B", "A.B"};
  for (const char* name : names) {
    TempDir mail;
    TempDir tools;
    write_file(mail.file("1.msg"), kNeedsPadding);
    std::string comspec = listing_interpreter(tools, dos_listing({"1", name}));
    ProcessResult run = run_sbspacer(mail.path, {comspec});
    EXPECT_EQ(run.exit_status, 1) << name;
    EXPECT_EQ(failure_text(run), "Bad file name") << name;
    EXPECT_EQ(read_file(mail.file("1.msg")), kPadded) << name;
  }
  TempDir mail;
  TempDir tools;
  ProcessResult blank = run_sbspacer(mail.path, {listing_interpreter(tools, dos_listing({""}))});
  EXPECT_EQ(failure_text(blank), "Bad file name");
}

TEST(MessageFile, FailedRenameNamesTheScratchCopy) {
  TempDir mail;
  TempDir tools;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // Lists like the real interpreter but leaves every rename undone.
  std::string comspec = stand_in_interpreter(
      tools, "case \"$2\" in\n  dir*) exec \"$REAL\" \"$@\" ;;\n  *) exit 1 ;;\nesac");
  ProcessResult run = run_sbspacer(mail.path, {comspec});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(failure_text(run), "Rename failed, padded message kept as 1.$$$");
  EXPECT_EQ(read_file(mail.file("1.$$$")), kPadded);
  EXPECT_FALSE(file_exists(mail.file("1.msg")));
}

TEST(MessageFile, InterpreterThatCannotBeStarted) {
  TempDir mail;
  TempDir tools;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(tools.file("not-executable"), "#!/bin/sh\n");
  write_file(tools.file("no-interpreter-line"), "dir\n");
  chmod(tools.file("no-interpreter-line").c_str(), 0755);
  const std::string interpreters[] = {tools.file("missing"), tools.file("not-executable"),
                                      tools.file("no-interpreter-line"), tools.path};
  for (const std::string& interpreter : interpreters) {
    ProcessResult run = run_sbspacer(mail.path, {"COMSPEC=" + interpreter});
    EXPECT_EQ(run.exit_status, 1) << interpreter;
    EXPECT_EQ(failure_text(run), "Illegal function call") << interpreter;
    EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
  }
}

TEST(MessageFile, ReadOnlyMessages) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("2.msg"), kPadded);
  chmod(mail.file("2.msg").c_str(), 0444);
  // 1.msg is padded; 2.msg needs nothing and is only read.
  ProcessResult run = run_sbspacer_unprivileged(mail.path);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);

  TempDir refusing;
  write_file(refusing.file("1.msg"), kNeedsPadding);
  chmod(refusing.file("1.msg").c_str(), 0444);
  ProcessResult refused = run_sbspacer_unprivileged(refusing.path);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(failure_text(refused), "Path/File access error: 1.MSG");
  // The message is left as it was, and no copy of the rewrite beside it.
  EXPECT_EQ(read_file(refusing.file("1.msg")), kNeedsPadding);
  EXPECT_FALSE(file_exists(refusing.file("1.$$$")));
  // Once the sysop makes it writable, the next run pads it.
  chmod(refusing.file("1.msg").c_str(), 0644);
  ProcessResult fixed = run_sbspacer_unprivileged(refusing.path);
  EXPECT_EQ(fixed.exit_status, 0) << fixed.output;
  EXPECT_EQ(read_file(refusing.file("1.msg")), kPadded);

  // Taken out of the area instead, the message does not come back.
  TempDir moved_out;
  write_file(moved_out.file("1.msg"), kNeedsPadding);
  chmod(moved_out.file("1.msg").c_str(), 0444);
  EXPECT_EQ(run_sbspacer_unprivileged(moved_out.path).exit_status, 1);
  ASSERT_EQ(::unlink(moved_out.file("1.msg").c_str()), 0);
  ProcessResult after = run_sbspacer_unprivileged(moved_out.path);
  EXPECT_EQ(after.exit_status, 0) << after.output;
  EXPECT_EQ(directory_names(moved_out.path), std::vector<std::string>{"sbspacer.log"});
}

TEST(MessageFile, ReadOnlyRunLogIsRefused) {
  TempDir read_only;
  write_file(read_only.file("1.msg"), kNeedsPadding);
  write_file(read_only.file("sbspacer.log"), "old\r\n");
  chmod(read_only.file("sbspacer.log").c_str(), 0444);
  ProcessResult refused = run_sbspacer_unprivileged(read_only.path);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(failure_text(refused), "Path/File access error: SBSPACER.LOG");
  EXPECT_EQ(read_file(read_only.file("sbspacer.log")), "old\r\n");
  EXPECT_EQ(read_file(read_only.file("1.msg")), kNeedsPadding);
}

}  // namespace
}  // namespace sbspacer::testing
