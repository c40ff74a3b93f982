// The whole run on real mail directories: screen output, run log, listing
// scan and the per-file outcomes, through the real program and interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Runs the program in temporary mail directories and compares its screen text, its log, the
// message bytes and the directory's entries with what a run must leave. A test fills a TempDir,
// starts sbspacer there and reads back the results. Some tests use the interpreters behind
// environment(), others one that writes a prepared listing or none. Screen and log text pass
// through normalized() before they are compared whole, because the expected text holds DATE, TIME
// and N in place of changing values. The message constants are shared and pair an input with its
// result.
const std::string kNeedsPadding = stored_message(
    "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
    "SEEN-BY: 50/128 5020/32\rSEEN-BY: 5020/462\r\x01PATH: 5020/316\r");
// The same message after padding: one space before the CR of both SEEN-BY lines and of the PATH
// line, three bytes more in all. A change to either constant has to be made in both.
const std::string kPadded = stored_message(
    "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
    "SEEN-BY: 50/128 5020/32 \rSEEN-BY: 5020/462 \r\x01PATH: 5020/316 \r");
const std::string kNetmail = stored_message("Hi there\r\x01Via 2:5020/316\r");

INSTANTIATE_TEST_SUITE_P(MailPass, EitherInterpreter, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(EitherInterpreter, ThreeMessagesTwoRewritten) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("2.msg"), kNeedsPadding);
  write_file(mail.file("3.msg"), kNetmail);

  ProcessResult run = run_sbspacer(mail.path, environment());

  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(normalized(run.output),
            opening_screen() +
                "  Looking for *.MSG files...  Processing file: 1.MSG        \r\n"
                "  Processing file: 2.MSG          Processing file: 3.MSG        \r\n"
                "  Processed 3 messages.  Rewrote 2 messages.\r\n"
                "  Program took N seconds.\r\n");
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))),
            log_block({"  No SEEN-BY:s in 3.MSG", "  Processed 3 messages.  Rewrote 2 messages."}));
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_EQ(read_file(mail.file("2.msg")), kPadded);
  EXPECT_EQ(read_file(mail.file("3.msg")), kNetmail);
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "sbspacer.log"}));
}

// One directory holds a message of each outcome: 1 and 2 need padding, 3 is padded already, 4 has
// no SEEN-BY lines, and readme.txt must not be counted. The second run meets the first run's
// results, so padding must not be added twice.
TEST_P(EitherInterpreter, AllOutcomesThenASecondRunThatRewritesNothing) {
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("2.MSG"), kNeedsPadding);  // comes back in lower case
  write_file(mail.file("3.msg"), kPadded);
  write_file(mail.file("4.msg"), kNetmail);
  write_file(mail.file("readme.txt"), "not mail");
  // Writing back the same bytes would pass the content checks below, so an old modification time
  // on these two files exposes a write to them.
  for (const char* name : {"3.msg", "4.msg"}) set_old_mtime(mail.file(name));
  const long long unchanged_mtime = mtime_ns(mail.file("3.msg"));

  ProcessResult first = run_sbspacer(mail.path, environment());
  ProcessResult second = run_sbspacer(mail.path, environment());

  EXPECT_EQ(first.exit_status, 0) << first.output;
  EXPECT_EQ(second.exit_status, 0) << second.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  EXPECT_EQ(read_file(mail.file("2.msg")), kPadded);
  EXPECT_EQ(read_file(mail.file("3.msg")), kPadded);
  EXPECT_EQ(read_file(mail.file("4.msg")), kNetmail);
  EXPECT_EQ(mtime_ns(mail.file("3.msg")), unchanged_mtime);
  EXPECT_EQ(mtime_ns(mail.file("4.msg")), unchanged_mtime);
  EXPECT_EQ(
      directory_names(mail.path),
      (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg", "readme.txt", "sbspacer.log"}));
  // The second block follows the first: 4 processed both times, 2 rewritten and then 0. The padded
  // 3.msg gets no line of its own.
  EXPECT_EQ(
      normalized(read_file(mail.file("sbspacer.log"))),
      log_block({"  No SEEN-BY:s in 4.MSG", "  Processed 4 messages.  Rewrote 2 messages."}) +
          log_block({"  No SEEN-BY:s in 4.MSG", "  Processed 4 messages.  Rewrote 0 messages."}));
}

TEST(MailPass, NoMessageFilesSaysSoAndDeletesTheListing) {
  TempDir mail;
  write_file(mail.file("readme.txt"), "not mail");

  ProcessResult run = run_sbspacer(mail.path);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(normalized(run.output),
            opening_screen() +
                "  Looking for *.MSG files...  No *.MSG files in this Drive/Directory!\r\n"
                "  Do you have SBSPACER in your Mail directory?\r\n"
                "End of SBSPACER\r\n"
                "  Program took N seconds.\r\n");
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))),
            log_block({"  No *.MSG files in this Drive/Directory!",
                       "  Do you have SBSPACER in your Mail directory?", "End of SBSPACER"}));
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"readme.txt", "sbspacer.log"}));
}

// One prepared listing and what the run must make of it. An empty log_lines marks a listing that
// must be refused, and report is then the expected text; for an accepted listing report is not
// looked at.
struct ListingCase {
  const char* name;
  std::string listing;
  std::string log_lines;  // between the search line and the elapsed-time line; "" for a failure
  std::string report = "Incomplete listing: TEMP has no closing lines";  // of a failure
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListingCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kListingHeader =
    "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n";
const std::string kListingClosing =
    "        2 file(s)       1690 bytes\r\n          123456 bytes free\r\n";

class OddListings : public ::testing::TestWithParam<ListingCase> {};

// A listing whole to its closing lines is scanned by its rules; one cut
// short (no closing lines, something else where file lines belong) is no
// listing of the area: the run ends at the listing's step, 1.msg and
// 2.msg untouched, with nothing counted and nothing said of any message.
TEST_P(OddListings, ScanStopsWhereTheListingSaysOrItIsNotTaken) {
  TempDir mail;
  TempDir tools;
  // The two messages differ so that the log tells how far the scan came: 1 alone gives one
  // processed and none rewritten, 1 and 2 give two processed and one rewritten.
  write_file(mail.file("1.msg"), kNetmail);
  write_file(mail.file("2.msg"), kNeedsPadding);
  std::string comspec = listing_interpreter(tools, GetParam().listing);

  ProcessResult run = run_sbspacer(mail.path, {comspec});

  std::string log = normalized(read_file(mail.file("sbspacer.log")));
  std::string header =
      "* Running SBSPACER (Version 1-4-89) on DATE at TIME *\r\n"
      "  Looking for *.MSG files...\r\n";
  if (GetParam().log_lines.empty()) {
    EXPECT_EQ(run.exit_status, 1) << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    // Has to stop the test here, since the next lines dereference the optional.
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->text, GetParam().report);
    EXPECT_EQ(report->site, 0x0203u);
    EXPECT_EQ(log, header);
    EXPECT_EQ(read_file(mail.file("2.msg")), kNeedsPadding);
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(log, header + GetParam().log_lines + "  Program took N seconds.\r\n \r\n");
  EXPECT_FALSE(file_exists(mail.file("temp")));
}

// The name of a case becomes part of the test's name through the lambda, so it must be unique and
// made of letters, digits or underscores. In CtrlZAfterTheClosingLines the literal is split after
// \x1a because the 2 that follows would otherwise be read as part of the hexadecimal escape; the
// Ctrl-Z ends the text, so message 2 is not processed. Placed before the closing lines it hides
// them, and the listing is refused. FileLineAfterTheClosingLines is refused as well, although
// closing lines stand at its end.
INSTANTIATE_TEST_SUITE_P(
    Listings, OddListings,
    ::testing::Values(
        ListingCase{"TwoClosingLines", dos_listing({"1", "2"}),
                    "  No SEEN-BY:s in 1.MSG\r\n"
                    "  Processed 2 messages.  Rewrote 1 messages.\r\n"},
        // Another DOS's closing lines, in other letter case, blanks after them.
        ListingCase{"OneClosingLineOfItsOwnLayout",
                    kListingHeader + "1        MSG       845  12-23-26   1:47a\r\n"
                                     "        1 File(s)    123456 Bytes Free  \r\n\r\n",
                    "  No SEEN-BY:s in 1.MSG\r\n"
                    "  Processed 1 messages.  Rewrote 0 messages.\r\n"},
        ListingCase{"NothingMatched", kListingHeader + "File not found\r\n",
                    "  No *.MSG files in this Drive/Directory!\r\n"
                    "  Do you have SBSPACER in your Mail directory?\r\nEnd of SBSPACER\r\n"},
        // No file line, but two files counted: not an area without messages.
        ListingCase{
            "LowerCaseExtensionIsNoFileLine",
            kListingHeader + "1        msg       845  12-23-26   1:47a\r\n" + kListingClosing, "",
            "Incomplete listing: TEMP lists 0 of the 2 files it counts"},
        ListingCase{"CtrlZAfterTheClosingLines",
                    dos_listing({"1"}) + "\x1a"
                                         "2        MSG\r\n",
                    "  No SEEN-BY:s in 1.MSG\r\n"
                    "  Processed 1 messages.  Rewrote 0 messages.\r\n"},
        ListingCase{"Empty", "", ""},
        ListingCase{"OnlyHeaderLines", "\r\n Volume in drive C has no label\r\n", ""},
        ListingCase{"OnlyFileLineIsLast", "header\r\n1        MSG\r\n", ""},
        ListingCase{"NoClosingLines", kListingHeader + "1        MSG\r\n2        MSG", ""},
        ListingCase{"CtrlZBeforeTheClosingLines",
                    kListingHeader + "1        MSG\r\n2        MSG\r\n\x1a" + kListingClosing, ""},
        ListingCase{"ErrorTextWhereFileLinesBelong",
                    kListingHeader + "1        MSG\r\nDevice I/O error\r\n2        MSG\r\n" +
                        kListingClosing,
                    ""},
        ListingCase{"ErrorTextInsteadOfTheListing", "Device I/O error\r\n", ""},
        ListingCase{"FileLineAfterTheClosingLines",
                    kListingHeader + "1        MSG\r\n" + kListingClosing + "2        MSG\r\n" +
                        kListingClosing,
                    ""}),
    [](const ::testing::TestParamInfo<ListingCase>& param_info) { return param_info.param.name; });

TEST(RunLog, NewBlockStartsAtACtrlZNearTheEnd) {
  TempDir mail;
  std::string old_block = "old block\r\n";
  // The Ctrl-Z is five bytes from the end, so the new block starts in its place and the four bytes
  // of "rest" go with it.
  write_file(mail.file("sbspacer.log"), old_block + "\x1a" + "rest");
  run_sbspacer(mail.path);
  std::string log = read_file(mail.file("sbspacer.log"));
  // Once this holds, the log is at least as long as the old block, so the substr below cannot
  // throw.
  ASSERT_EQ(log.substr(0, old_block.size()), old_block);
  EXPECT_EQ(log.find('\x1a'), std::string::npos);
  EXPECT_EQ(normalized(log.substr(old_block.size())),
            log_block({"  No *.MSG files in this Drive/Directory!",
                       "  Do you have SBSPACER in your Mail directory?", "End of SBSPACER"}));
}

TEST(RunLog, CtrlZFurtherBackStaysAndTheBlockGoesAtTheEnd) {
  TempDir mail;
  // The mark is 203 bytes from the end: itself, 200 times x and CR LF. That is outside the
  // searched range, so the old log stays whole.
  std::string old_log = "\x1a" + std::string(200, 'x') + "\r\n";
  write_file(mail.file("sbspacer.log"), old_log);
  run_sbspacer(mail.path);
  std::string log = read_file(mail.file("sbspacer.log"));
  ASSERT_EQ(log.substr(0, old_log.size()), old_log);
  EXPECT_EQ(normalized(log.substr(old_log.size())),
            log_block({"  No *.MSG files in this Drive/Directory!",
                       "  Do you have SBSPACER in your Mail directory?", "End of SBSPACER"}));
}

// The 60 message lines alone come to 1551 bytes, nine of 25 and 51 of 26 with CR LF, which is more
// than three blocks of 512; a line that falls across a block's edge must come out unbroken.
TEST(RunLog, ABlockLongerThanTheBufferIsWrittenWhole) {
  TempDir mail;
  std::vector<std::string> expected;
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) {
    names.push_back(std::to_string(i));
  }
  // Sorted as text, with 1, 10, 11 and so on before 2, because the expected lines must come in the
  // order the messages are listed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    write_file(mail.file(name + ".msg"), kNetmail);
    expected.push_back("  No SEEN-BY:s in " + name + ".MSG");
  }
  expected.push_back("  Processed 60 messages.  Rewrote 0 messages.");
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))), log_block(expected));
}

// The run's block goes where a Ctrl-Z stands in the last 128 bytes of the
// log, else at the end: the only Ctrl-Z exactly 128 and 129 bytes from the end.
TEST(RunLog, CtrlZCountsOnlyInTheLast128Bytes) {
  const std::string before = std::string(300, 'a') + "\r\n";
  const std::string block =
      log_block({"  No *.MSG files in this Drive/Directory!",
                 "  Do you have SBSPACER in your Mail directory?", "End of SBSPACER"});
  for (std::size_t from_end : {std::size_t{128}, std::size_t{129}}) {
    TempDir mail;
    // The distance includes the Ctrl-Z itself, so 128 means the mark and 127 bytes after it.
    const std::string old_log = before + "\x1a" + std::string(from_end - 1, 'x');
    write_file(mail.file("sbspacer.log"), old_log);
    run_sbspacer(mail.path);
    // At 128 the log is cut back to the 302 bytes before the mark; at 129 the whole 431 bytes
    // stay, mark included.
    const std::string kept = from_end <= 128 ? before : old_log;
    const std::string log = read_file(mail.file("sbspacer.log"));
    ASSERT_EQ(log.substr(0, kept.size()), kept) << from_end;
    EXPECT_EQ(normalized(log.substr(kept.size())), block) << from_end;
  }
}

// The log is written in whole blocks of 512 bytes as lines fill them, the
// rest when it is closed, each block where the last one ended.
TEST(RunLog, WrittenIn512ByteBlocks) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  // Seventy lines make 1811 bytes, enough for several blocks. The messages need no padding, so no
  // rewrite adds writes of its own to the trace.
  for (int i = 1; i <= 70; ++i) write_file(mail.file(std::to_string(i) + ".msg"), kNetmail);
  TracedRun run = run_sbspacer_traced(mail.path, {"-e", "trace=pwrite64"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  // Takes length, offset and result from the end of a trace line, as in ", 512, 1024) = 512". The
  // anchor keeps the logged text inside the line from matching.
  static const std::regex kWrite(R"(, ([0-9]+), ([0-9]+)\) = ([0-9]+)$)");
  std::vector<std::size_t> sizes;
  std::size_t next_offset = 0;
  for (const TracedCall& call : parse_trace(run.trace)) {
    std::smatch match;
    if (call.name != "pwrite64" || !std::regex_search(call.line, match, kWrite)) continue;
    sizes.push_back(std::stoul(match[1]));
    EXPECT_EQ(std::stoul(match[2]), next_offset) << call.line;
    EXPECT_EQ(match[1], match[3]) << call.line;
    next_offset += sizes.back();
  }
  const std::size_t length = read_file(mail.file("sbspacer.log")).size();
  ASSERT_GT(length, 1024u);
  // Rounded up: 1100 bytes would give 1611 / 512 = 3 writes, two of 512 and one of 76.
  ASSERT_EQ(sizes.size(), (length + 511) / 512);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 512u) << i;
  EXPECT_EQ(next_offset, length);
}

TEST(MailPass, MissingListingEndsWithTheFailureReport) {
  TempDir mail;
  TempDir tools;
  write_file(mail.file("1.msg"), kNeedsPadding);
  // The interpreter reports success but writes no listing: its exit status must not be taken as
  // proof of one.
  std::string comspec = stand_in_interpreter(tools, "exit 0");

  ProcessResult run = run_sbspacer(mail.path, {comspec});

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(normalized(run.output),
            opening_screen() +
                "  Looking for *.MSG files...\r\n"
                "File not found: TEMP in module SBSPACER at address 0301:0002\r\n");
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))),
            "* Running SBSPACER (Version 1-4-89) on DATE at TIME *\r\n"
            "  Looking for *.MSG files...\r\n");
  EXPECT_EQ(read_file(mail.file("1.msg")), kNeedsPadding);
}

}  // namespace
}  // namespace sbspacer::testing
