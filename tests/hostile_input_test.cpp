// Hostile input: crafted listings, odd entries where the program expects a
// message, its listing or its scratch copy, and interpreters that misbehave.
// Each case ends with a clear report or normally, and no message is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/failure_report.h"
#include "support/mail_dir.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Pads the name so that the extension starts at offset 9: "1" gets 8 spaces, "../2" gets 5, and an
// empty name gets 9. The min keeps the unsigned subtraction from wrapping for names over 8 bytes,
// which still get one space.
std::string file_line(const std::string& base) {
  return base + std::string(9 - std::min<std::size_t>(base.size(), 8), ' ') +
         "MSG       845  12-23-26   1:47a";
}
// Lines here are empty or begin with a space, whereas a file line begins with its name.
const std::string kHeader = "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n";
// The count has to agree with the file lines a case supplies. With two lines joined into one, the
// run finds 1 of 2 and stops before it touches a message.
const std::string kClosing =
    "        2 file(s)       845 bytes\r\n                 123456 bytes free\r\n";
// For the crafted listings with a single file line; with kClosing they would end as incomplete
// before the name itself was judged.
const std::string kClosingOfOne =
    "        1 file(s)       845 bytes\r\n                 123456 bytes free\r\n";

struct HostileCase {
  const char* name;
  // Lays out the mail directory (and any tools) and returns the environment entries.
  std::function<std::vector<std::string>(const TempDir& mail, const TempDir& tools)> setup;
  // Also selects the exit status: 0 when empty, 1 otherwise. The text is compared whole, so a
  // report with extra words fails the case.
  std::string failure;                                     // the report's text; "" for a normal end
  // Shows how far a run got. In PathInTheBaseName the first message is padded and the second is
  // not, because the bad name is met only when its line is reached; the incomplete listings leave
  // both as they were.
  std::vector<std::pair<std::string, std::string>> after;  // entries and their bytes
  std::vector<std::string> absent;
  // SameMessageListedTwice needs it: both lines count as processed, but the second visit finds the
  // message already padded, so only one rewrite is counted, which the files alone could not show.
  std::string shown = "";  // a text the output holds, when one matters
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// 1.msg and 2.msg both need padding; the listing is the given bytes.
std::function<std::vector<std::string>(const TempDir&, const TempDir&)> with_listing(
    const std::string& listing) {
  // Captured by value: the setup runs later, inside the test body, when the string passed to
  // with_listing no longer exists. A std::string also carries the NUL of the first case, which a C
  // string would end at.
  return [listing](const TempDir& mail, const TempDir& tools) {
    write_file(mail.file("1.msg"), kNeedsPadding);
    write_file(mail.file("2.msg"), kNeedsPadding);
    return std::vector<std::string>{listing_interpreter(tools, listing)};
  };
}

// 1.msg needs padding; the interpreter is a stand-in with this body.
std::function<std::vector<std::string>(const TempDir&, const TempDir&)> with_interpreter(
    const std::string& body) {
  // The bodies tell the two calls apart by their second argument: it starts with dir for the
  // listing, and anything else is the rename. That lets a case pass the listing on to $REAL and
  // misbehave only at the rename.
  return [body](const TempDir& mail, const TempDir& tools) {
    write_file(mail.file("1.msg"), kNeedsPadding);
    return std::vector<std::string>{stand_in_interpreter(tools, body)};
  };
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsClearlyAndLosesNothing) {
  const HostileCase& c = GetParam();
  TempDir mail;
  TempDir tools;
  std::vector<std::string> environment = c.setup(mail, tools);
  ProcessResult run = run_sbspacer(mail.path, environment);
  std::optional<FailureReport> report = failure_report(run.output);
  // Keeps failure messages readable when an interpreter prints megabytes: of 1000 bytes the last
  // 300 are kept, from offset 700, and output of 300 bytes or fewer is kept whole.
  const std::string tail = run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
  if (c.failure.empty()) {
    EXPECT_EQ(run.exit_status, 0) << tail;
    EXPECT_FALSE(report) << tail;
  } else {
    EXPECT_EQ(run.exit_status, 1) << tail;
    // The substitute text keeps an empty optional from being dereferenced and makes the mismatch
    // explain itself.
    EXPECT_EQ(report ? report->text : "no report", c.failure) << tail;
  }
  for (const auto& [name, bytes] : c.after) {
    // A missing file ends the test here, before its bytes are read; a wrong content below is
    // recorded and the loop goes on.
    ASSERT_TRUE(file_exists(mail.file(name))) << name << " is gone";
    EXPECT_EQ(read_file(mail.file(name)), bytes) << name;
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(mail.file(name))) << name;
  if (!c.shown.empty()) {
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << tail;
  }
}

// Differs from both message texts, so a listing or a log written through a link would show as
// changed bytes.
const std::string kPrecious = "not mail, kept as it is";

// The NUL case needs the explicit length 2, or the literal would end at its NUL. Dropping one
// space from file_line("") leaves 8, so once the reader drops the NUL the line equals
// file_line("1"). In the control byte case the literal is split because B is a hex digit and would
// otherwise join the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Hostile,
    ::testing::Values(
        // Listings: the byte rules of the reader, through the whole run.
        HostileCase{"NulInsideAFileLine",
                    with_listing(kHeader + std::string("1\0", 2) + file_line("").substr(1) +
                                 "\r\n" + file_line("2") + "\r\n" + kClosing),
                    "",
                    {{"1.msg", kPadded}, {"2.msg", kPadded}},
                    {"temp"}},
        // Two lines joined are one file line: fewer than the closing lines
        // count, so the listing is not taken for the area.
        HostileCase{
            "LoneLfJoinsTwoFileLines",
            with_listing(kHeader + file_line("1") + "\n" + file_line("2") + "\r\n" + kClosing),
            "Incomplete listing: TEMP lists 1 of the 2 files it counts",
            {{"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}},
            {}},
        HostileCase{
            "CrRightAfterLfIsPartOfTheLine",
            with_listing(kHeader + file_line("1") + "\n\r" + file_line("2") + "\r\n" + kClosing),
            "Incomplete listing: TEMP lists 1 of the 2 files it counts",
            {{"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}},
            {}},
        // The listing ends there, before its closing lines: cut short.
        HostileCase{"CtrlZInsideALineEndsTheListing",
                    with_listing(kHeader + file_line("1") + "\r\n" + "2    \x1a" +
                                 file_line("2").substr(5) + "\r\n" + kClosing),
                    "Incomplete listing: TEMP has no closing lines",
                    {{"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}},
                    {}},
        HostileCase{
            "LinesLongerThan32767Bytes",
            with_listing(kHeader + std::string(40000, 'h') + "\r\n" + file_line("1") +
                         std::string(40000, ' ') + "x\r\n" + file_line("2") + "\r\n" + kClosing),
            "",
            {{"1.msg", kPadded}, {"2.msg", kPadded}},
            {}},
        HostileCase{
            "PathInTheBaseName",
            with_listing(kHeader + file_line("1") + "\r\n" + file_line("../2") + "\r\n" + kClosing),
            "Bad file name",
            {{"1.msg", kPadded}, {"2.msg", kNeedsPadding}},
            {}},
        HostileCase{"ControlBytesInTheBaseName",
                    with_listing(kHeader +
                                 file_line("A\x07\x1b"
                                           "B") +
                                 "\r\n" + kClosingOfOne),
                    "Bad file name",
                    {{"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}},
                    {}},
        HostileCase{"BackslashInTheBaseName",
                    with_listing(kHeader + file_line("..\\2") + "\r\n" + kClosingOfOne),
                    "Bad file name",
                    {{"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}},
                    {}},
        HostileCase{
            "SameMessageListedTwice",
            with_listing(kHeader + file_line("1") + "\r\n" + file_line("1") + "\r\n" + kClosing),
            "",
            {{"1.msg", kPadded}, {"2.msg", kNeedsPadding}},
            {"1.$$$"},
            "Processed 2 messages.  Rewrote 1 messages."},
        HostileCase{"HighBytesInTheBaseNameAreAllowed",
                    [](const TempDir& mail, const TempDir& tools) {
                      // The listing gives the letters in upper case and the disk has them in lower
                      // case, but the byte C9 is the same in both: the match folds ASCII letters
                      // and has to pass the high byte through.
                      write_file(mail.file("caf\xc9.msg"), kNeedsPadding);
                      return std::vector<std::string>{listing_interpreter(
                          tools, kHeader + file_line("CAF\xc9") + "\r\n" + kClosingOfOne)};
                    },
                    "",
                    {{"caf\xc9.msg", kPadded}},
                    {}},
        // Messages of sizes the other tests leave out.
        HostileCase{"OneByteMessage",
                    [](const TempDir& mail, const TempDir&) {
                      // Far too short to hold a line to pad; the run must leave it alone and still
                      // end normally.
                      write_file(mail.file("1.msg"), "S");
                      // Nothing is added to the environment, so the listing describes the real
                      // directory instead of crafted text.
                      return std::vector<std::string>{};
                    },
                    "",
                    {{"1.msg", "S"}},
                    {}},
        // Entries that are not what their name says.
        HostileCase{"SymbolicLinkNamedLikeAMessage",
                    [](const TempDir& mail, const TempDir&) {
                      // The target does not end in .msg, so the link is the only entry that looks
                      // like a message. Its content needs padding, so following the link would
                      // show up as changed bytes.
                      write_file(mail.file("target.txt"), kNeedsPadding);
                      symlink("target.txt", mail.file("1.msg").c_str());
                      return std::vector<std::string>{};
                    },
                    "Path/File access error: 1.MSG",
                    {{"target.txt", kNeedsPadding}},
                    {"1.$$$"}},
        HostileCase{"FifoNamedLikeAMessage",
                    [](const TempDir& mail, const TempDir&) {
                      // Opening a FIFO for reading normally blocks until a writer comes, and none
                      // does here: the run has to report the entry instead of hanging. It ends
                      // there, which is why 2.msg stays unpadded.
                      mkfifo(mail.file("1.msg").c_str(), 0644);
                      write_file(mail.file("2.msg"), kNeedsPadding);
                      return std::vector<std::string>{};
                    },
                    "Path/File access error: 1.MSG",
                    {{"2.msg", kNeedsPadding}},
                    {"1.$$$"}},
        HostileCase{"DanglingLinkUnderTheScratchName",
                    [](const TempDir& mail, const TempDir& tools) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      // Creating the scratch copy through this link would put a file outside the
                      // mail directory. The expected end is the padded text in 1.msg itself and no
                      // scratch entry left.
                      symlink(tools.file("nowhere").c_str(), mail.file("1.$$$").c_str());
                      return std::vector<std::string>{};
                    },
                    "",
                    {{"1.msg", kPadded}},
                    {"1.$$$"}},
        HostileCase{"ScratchNameLinkedToTheMessageItself",
                    [](const TempDir& mail, const TempDir&) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      // Opening 1.$$$ for writing through this link would truncate the very
                      // message being padded, so the link must be removed or replaced, not
                      // followed.
                      symlink("1.msg", mail.file("1.$$$").c_str());
                      return std::vector<std::string>{};
                    },
                    "",
                    {{"1.msg", kPadded}},
                    {"1.$$$"}},
        HostileCase{"ListingNameIsADirectory",
                    [](const TempDir& mail, const TempDir&) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      // The listing cannot be written over a directory, so the run stops before
                      // any message is read and 1.msg keeps its bytes.
                      mkdir(mail.file("temp").c_str(), 0755);
                      return std::vector<std::string>{};
                    },
                    "Path/File access error: TEMP",
                    {{"1.msg", kNeedsPadding}},
                    {}},
        HostileCase{"ListingNameIsALink",
                    [](const TempDir& mail, const TempDir&) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      write_file(mail.file("precious.txt"), kPrecious);
                      // Following the link would overwrite precious.txt with the listing. The
                      // relative target is resolved from the directory that holds the link,
                      // whatever the current directory is.
                      symlink("precious.txt", mail.file("temp").c_str());
                      return std::vector<std::string>{};
                    },
                    "Path/File access error: TEMP",
                    {{"1.msg", kNeedsPadding}, {"precious.txt", kPrecious}},
                    {}},
        HostileCase{"RunLogLinkedToAMessage",
                    [](const TempDir& mail, const TempDir&) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      // Already padded, so the run has no reason of its own to change it; any
                      // difference would come from log lines appended through the link.
                      write_file(mail.file("2.msg"), kPadded);
                      symlink("2.msg", mail.file("sbspacer.log").c_str());
                      return std::vector<std::string>{};
                    },
                    "Path/File access error: SBSPACER.LOG",
                    {{"2.msg", kPadded}},
                    {}},
        // Interpreters that misbehave.
        HostileCase{"InterpreterThatPrintsMegabytes",
                    with_interpreter("\"$REAL\" \"$@\"\nhead -c 4000000 /dev/zero | tr '\\0' x"),
                    "",
                    {{"1.msg", kPadded}},
                    {"1.$$$", "temp"}},
        // The check after a rename judges it, whatever the status says.
        HostileCase{"InterpreterExitsNonZeroAfterItsRename",
                    with_interpreter("case \"$2\" in\n  dir*) exec \"$REAL\" \"$@\" ;;\nesac\n"
                                     "\"$REAL\" \"$@\"\nexit 7"),
                    "",
                    {{"1.msg", kPadded}},
                    {"1.$$$", "temp"}},
        // A listing is only taken from an interpreter that ended with 0.
        HostileCase{"InterpreterExitsNonZeroAfterItsListing",
                    with_interpreter("\"$REAL\" \"$@\"\nexit 7"),
                    "Incomplete listing: the interpreter ended with status 7",
                    {{"1.msg", kNeedsPadding}},
                    {"1.$$$"}},
        HostileCase{"InterpreterKilledBeforeTheRename",
                    with_interpreter("case \"$2\" in\n  dir*) exec \"$REAL\" \"$@\" ;;\n"
                                     "  *) kill -KILL $$ ;;\nesac"),
                    "Rename failed, padded message kept as 1.$$$",
                    {{"1.$$$", kPadded}},
                    {"1.msg"}},
        HostileCase{"EmptyComspec",
                    [](const TempDir& mail, const TempDir&) {
                      write_file(mail.file("1.msg"), kNeedsPadding);
                      // Set but empty, which is not the same as unset: it ends the run with a
                      // report, and the message is left untouched.
                      return std::vector<std::string>{"COMSPEC="};
                    },
                    "Illegal function call",
                    {{"1.msg", kNeedsPadding}},
                    {}},
        // The interpreter can be started for the listing but no longer for
        // the rename (removed or replaced meanwhile): by then the message
        // is only under its scratch name, and the report must say so.
        HostileCase{"InterpreterGoneBeforeTheRename",
                    with_interpreter("\"$REAL\" \"$@\"\nchmod a-x \"$0\""),
                    "Rename failed, padded message kept as 1.$$$",
                    {{"1.$$$", kPadded}},
                    {"1.msg"}}),
    [](const ::testing::TestParamInfo<HostileCase>& param_info) {
      // Replaces the default numbering, so a failure names its case. GoogleTest accepts only
      // letters, digits and underscores here, and each name must be unique in the suite.
      return std::string(param_info.param.name);
    });

// The files a run creates or appends to, the run log and the listing, are
// never written through a link to a file elsewhere: a hard link there gets
// the very report a symbolic link gets, and the linked file keeps its bytes.
// Once the link is gone, the next run does its job.
TEST(LinkedFiles, HardLinkIsRefusedAsASymbolicLinkIs) {
  struct Case {
    const char* name;
    const char* report;
    unsigned site;
    unsigned error_number;
  };
  // A hard link looks like any regular file and opening it gives no such error, so the program
  // itself must notice it and report the number the symbolic link gets. For the listing that
  // number is also the one for a directory, as the end of this test checks.
  const Case cases[] = {{"sbspacer.log", "Path/File access error: SBSPACER.LOG", 0x0101, ELOOP},
                        {"temp", "Path/File access error: TEMP", 0x0203, EISDIR}};
  for (const Case& c : cases) {
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (hard ? " hard-linked" : " symbolically linked"));
      TempDir mail;
      write_file(mail.file("1.msg"), kNeedsPadding);
      // A subdirectory keeps the linked file out of the listed area but on the same file system,
      // which a hard link requires.
      ASSERT_EQ(mkdir(mail.file("other").c_str(), 0755), 0);
      write_file(mail.file("other/precious.txt"), kPrecious);
      if (hard) {
        // link takes a path resolved from the current directory, hence the full one; the symbolic
        // link below stores its text, which is resolved from the mail directory.
        ASSERT_EQ(link(mail.file("other/precious.txt").c_str(), mail.file(c.name).c_str()), 0);
      } else {
        ASSERT_EQ(symlink("other/precious.txt", mail.file(c.name).c_str()), 0);
      }
      ProcessResult run = run_sbspacer(mail.path);
      EXPECT_EQ(run.exit_status, 1) << run.output;
      std::optional<FailureReport> report = failure_report(run.output);
      // Stops here without a report, since the lines below dereference it.
      ASSERT_TRUE(report) << run.output;
      EXPECT_EQ(report->text, c.report);
      EXPECT_EQ(report->site, c.site);
      EXPECT_EQ(report->error_number, c.error_number);
      EXPECT_EQ(read_file(mail.file("other/precious.txt")), kPrecious);
      // The refusal must come before any message is rewritten, for the log as well as for the
      // listing.
      EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);

      // Removes only the name in the mail directory; the file in other keeps its remaining name
      // and its bytes.
      ASSERT_EQ(unlink(mail.file(c.name).c_str()), 0);
      ProcessResult next = run_sbspacer(mail.path);
      EXPECT_EQ(next.exit_status, 0) << next.output;
      EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
      // Checked again after the successful run, which had to create its own log and listing and
      // must not have reached the old target.
      EXPECT_EQ(read_file(mail.file("other/precious.txt")), kPrecious);
    }
  }
  // A directory named like the listing gets the same report, at the same step.
  TempDir mail;
  // A fresh directory, so nothing from the link cases, such as a log or a padded message, affects
  // this run.
  write_file(mail.file("1.msg"), kNeedsPadding);
  ASSERT_EQ(mkdir(mail.file("temp").c_str(), 0755), 0);
  std::optional<FailureReport> report = failure_report(run_sbspacer(mail.path).output);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, "Path/File access error: TEMP");
  EXPECT_EQ(report->site, 0x0203u);
  // The field is unsigned and the errno constant is an int; the cast avoids a comparison of mixed
  // signedness.
  EXPECT_EQ(report->error_number, static_cast<unsigned>(EISDIR));
}

}  // namespace
}  // namespace sbspacer::testing
