// Whether a listing is taken for the area: the listings DOS shells write,
// read from real files as the run reads "temp", and the ones that must
// not be taken.
#include "pass/whole_listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "pass/closing_lines.h"
#include "support/in_directory.h"
#include "support/test_support.h"

namespace sbspacer {
namespace {

using testing::InDirectory;
using testing::TempDir;
using testing::write_file;

// The report a listing gets from check_listing_is_whole, "" when it is taken.
std::string judged(const std::string& bytes, CommandEnd end = {}) {
  // Declared before `here`, so it is destroyed after it: the directory outlives the object that
  // made it the current one. Keep this order.
  TempDir dir;
  write_file(dir.file("temp"), bytes);
  // The check is given the bare name "temp", so the listing must lie in the current directory when
  // it is read.
  InDirectory here(dir.path);
  Directory directory;
  try {
    check_listing_is_whole(directory, end, "temp");
    // Reached only when the check threw nothing. Only a Failure becomes a report; another
    // exception leaves this function and fails the test.
    return "";
  } catch (const Failure& failure) {
    // Text and code location are joined by " at ", so an expected report must hold both, as in
    // "Incomplete listing: TEMP has no closing lines at 0203:0000".
    return failure_message_text(failure) + " at " + failure_code_location(failure);
  }
}

// Ends every text with CR LF, the last one too, which is the line end the damages below take off
// or replace. An empty text gives a blank line, and an empty list gives no bytes at all.
std::string lines(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + "\r\n";
  return bytes;
}

// Two messages, 1.MSG of 224 bytes and 22.MSG of 199, in each shell's
// layout, and the area with none. The closing lines are the shells' own.
const std::string kMsDos =
    lines({"", " Volume in drive C is MS-DOS_6", " Volume Serial Number is 1A2B-3C4D",
           " Directory of C:\\MAIL", "", "1        MSG           224 04-01-27   2:35p",
           "22       MSG           199 04-01-27   2:35p", "       2 file(s)        423 bytes",
           "             262,111,744 bytes free"});
// Only the heading differs from kMsDos: the file lines, the count of 2 and the total, 224 + 199 =
// 423, are the same, so a different verdict could come only from the missing volume lines.
const std::string kMsDosWithoutVolume =
    lines({"", " Directory of C:\\MAIL", "", "1        MSG           224 04-01-27   2:35p",
           "22       MSG           199 04-01-27   2:35p", "       2 file(s)        423 bytes",
           "             262,111,744 bytes free"});
// There is neither a count nor a free space line here: the message itself has to close the
// listing.
const std::string kMsDosNothing =
    lines({"", " Volume in drive C is MS-DOS_6", " Volume Serial Number is 1A2B-3C4D",
           " Directory of C:\\MAIL", "", "File not found"});
// Count and free space share the last line, with no total of bytes and no separators in the
// number. That one line must both give the 2 files to compare and close the listing.
const std::string kDos33 =
    lines({"", " Volume in drive C has no label", " Directory of  C:\\MAIL", "",
           "1        MSG      224   4-01-27   2:35p", "22       MSG      199   4-01-27   2:35p",
           "        2 File(s)  262111744 bytes free"});
const std::string kDos33Nothing =
    lines({"", " Volume in drive C has no label", " Directory of  C:\\MAIL", "", "File not found"});
// No blank line comes first, and the free space follows a count of directories on its line, so the
// number before "bytes free" is not the first number there.
const std::string kFreeDos =
    lines({" Volume in drive C is FREEDOS2016", " Volume Serial Number is 1A2B-3C4D",
           " Directory of C:\\MAIL", "", "1        MSG           224  04-01-27  2:35p",
           "22       MSG           199  04-01-27  2:35p", "         2 file(s)            423 bytes",
           "         0 dir(s)     262,111,744 bytes free"});
const std::string kFreeDosNothing =
    lines({" Volume in drive C is FREEDOS2016", " Volume Serial Number is 1A2B-3C4D",
           " Directory of C:\\MAIL", "", "File not found."});
// The count stands inside the line, after the total: in "423 bytes in 2 files and 0 dirs" the
// number to compare with the file lines is 2, not 423.
const std::string kFourDos =
    lines({"", " Volume in drive C is unlabeled      Serial number is 1A2B:3C4D",
           " Directory of  C:\\MAIL\\*.MSG", "", "1        MSG         224   4-01-27  14:35",
           "22       MSG         199   4-01-27  14:35",
           "       423 bytes in 2 files and 0 dirs    4,096 bytes allocated",
           "   262,111,744 bytes free"});
// The whole listing is this one line, without any heading, and the pattern follows the message in
// quotes.
const std::string kFourDosNothing = lines({"File not found \"C:\\MAIL\\*.MSG\""});
const std::string kCmdNothing =
    lines({" Volume in drive C has no label.", " Volume Serial Number is 1A2B-3C4D", "",
           " Directory of C:\\MAIL", "", "File Not Found"});
// As DOSBox 0.74 wrote them, headless, for `dir *.MSG > temp`.
const std::string kDosBox = lines(
    {"Directory of C:\\.", "1        MSG                224 04-01-2027 14:35",
     "22       MSG                199 04-01-2027 14:35", "    2 File(s)               423 Bytes.",
     "    0 Dir(s)        262,111,744 Bytes free."});
// The pattern stands between "File" and "not found", so the three words are not next to each other
// as in the other shells' messages.
const std::string kDosBoxNothing = lines({"Directory of C:\\.", "File *.MSG not found."});

// What the bundled interpreter writes for the same command, run for real.
std::string sbspacer_cmd_listing(const std::vector<std::string>& names) {
  TempDir dir;
  for (const std::string& name : names) write_file(dir.file(name), "message");
  testing::RunOptions options;
  // Both the pattern and the redirection in the command are relative, so the interpreter has to
  // run in the directory that holds the files. The name "temp" does not match *.MSG, so the
  // listing does not list itself.
  options.directory = dir.path;
  testing::ProcessResult run =
      testing::run_process({testing::interpreter_program(), "/C", "dir *.MSG > temp"}, options);
  // An EXPECT, since googletest's ASSERT macros return without a value and cannot be used in a
  // function that returns a string. After a failure here the file is still read.
  EXPECT_EQ(run.exit_status, 0) << run.output;
  return testing::read_file(dir.file("temp"));
}

// What may happen to the end of a listing on its way: the last CR LF
// missing, an LF alone for it or after it, a Ctrl-Z after it.
std::string without_last_line_end(std::string bytes) {
  // Bytes that do not end in CR LF, such as an empty listing or one cut inside a line, come back
  // unchanged; the test also keeps the size from going below zero.
  if (bytes.ends_with("\r\n")) bytes.resize(bytes.size() - 2);
  return bytes;
}
// One way to alter a listing. The function takes its string by value, so the case's own bytes stay
// as they are for the next damage. The member is a plain function pointer: a lambda put in the
// table must capture nothing.
struct Damage {
  const char* what;
  std::string (*done_to)(std::string);
};
const Damage kDamages[] = {
    {"as written", [](std::string bytes) { return bytes; }},
    {"without its last CR LF", without_last_line_end},
    {"with an LF for its last CR LF",
     [](std::string bytes) { return without_last_line_end(bytes) + "\n"; }},
    {"with an LF after its last CR LF", [](std::string bytes) { return bytes + "\n"; }},
    {"with a Ctrl-Z after it", [](std::string bytes) { return bytes + "\x1a"; }},
};

// A listing and the exact report it must get. `shell` only labels a failed expectation.
struct ListingCase {
  const char* shell;
  std::string bytes;
  std::string report;  // "" when the listing is taken
};

// The report has to be the same under every damage, for the two listings refused at the end of the
// table as well. The bundled interpreter runs while the table is built, once for each of its two
// cases, and the damages are then done to the bytes it wrote.
TEST(WholeListing, EveryShellsListingIsTakenWhateverBefellItsEnd) {
  const ListingCase cases[] = {
      {"MS-DOS 6.22", kMsDos, ""},
      {"MS-DOS 5 without the volume lines", kMsDosWithoutVolume, ""},
      {"MS-DOS 6.22, nothing found", kMsDosNothing, ""},
      {"DOS 3.3", kDos33, ""},
      {"DOS 3.3, nothing found", kDos33Nothing, ""},
      {"FreeDOS", kFreeDos, ""},
      {"FreeDOS, nothing found", kFreeDosNothing, ""},
      {"4DOS", kFourDos, ""},
      {"4DOS, nothing found", kFourDosNothing, ""},
      {"4DOS, nothing found, no pattern", lines({"File not found"}), ""},
      {"cmd.exe, nothing found", kCmdNothing, ""},
      {"DOSBox", kDosBox, ""},
      {"DOSBox, nothing found", kDosBoxNothing, ""},
      {"DOSBox, nothing found, no pattern", lines({"Directory of C:\\.", "File not found."}), ""},
      {"sbspacer-cmd", sbspacer_cmd_listing({"1.msg", "22.MSG"}), ""},
      {"sbspacer-cmd, nothing found", sbspacer_cmd_listing({"other.txt"}), ""},
      // cmd.exe writes a file's name last: no line of its listing is read
      // as a file line, and the count says that two were there.
      {"cmd.exe",
       lines({" Volume in drive C has no label.", " Volume Serial Number is 1A2B-3C4D", "",
              " Directory of C:\\MAIL", "", "04/01/2027  02:35 PM               224 1.MSG",
              "04/01/2027  02:35 PM               199 22.MSG",
              "               2 File(s)            423 bytes",
              "               0 Dir(s)  262,111,744 bytes free"}),
       "Incomplete listing: TEMP lists 0 of the 2 files it counts at 0203:0000"},
      // DOSBox with DIRCMD=/W, as it wrote it: names across, ended by an LF alone.
      {"DOSBox, a wide listing",
       "Directory of C:\\.\r\n"
       "1.MSG           22.MSG          3.MSG           4.MSG           5.MSG           "
       "6.MSG           7.MSG           \n"
       "    7 File(s)             1,543 Bytes.\r\n"
       "    0 Dir(s)        262,111,744 Bytes free.\r\n",
       "Incomplete listing: TEMP lists 0 of the 7 files it counts at 0203:0000"},
  };
  for (const ListingCase& c : cases) {
    for (const Damage& damage : kDamages) {
      EXPECT_EQ(judged(damage.done_to(c.bytes)), c.report) << c.shell << ", " << damage.what;
    }
  }
}

// The cuts are placed by searching the listings above for a piece of text, so changing those texts
// can move a cut. A search that finds nothing gives npos: `substr(0, npos)` would then keep the
// whole listing, and `substr(npos)` would throw.
TEST(WholeListing, AListingCutShortOrSpoiledFailsAtTheListingStep) {
  const std::string kNoClosing = "Incomplete listing: TEMP has no closing lines at 0203:0000";
  // The listing ends in "Bytes free." and CR LF, 13 bytes. Dropping 12 leaves "262,111,744 B": a
  // number with the unit begun but no free space line.
  const std::string dosbox_cut_in_free_line = kDosBox.substr(0, kDosBox.size() - 12);
  // Two different reports are told apart. With a file line lost the closing lines are intact, so
  // the count is compared: 1 listed of 2. An error among the file lines, or "File not found."
  // after one, spoils the listing as a whole, and it is reported as having no closing lines
  // although closing words are there.
  const ListingCase cases[] = {
      {"DOSBox, cut after a file line", kDosBox.substr(0, kDosBox.find("22 ")), kNoClosing},
      {"DOSBox, cut before the free space", kDosBox.substr(0, kDosBox.find("    0 Dir")),
       kNoClosing},
      {"DOSBox, cut in the free space", dosbox_cut_in_free_line, kNoClosing},
      {"MS-DOS, cut in its free space", kMsDos.substr(0, kMsDos.find(" bytes free")) + " bytes fr",
       kNoClosing},
      {"MS-DOS, a file line lost",
       kMsDos.substr(0, kMsDos.find("22 ")) + kMsDos.substr(kMsDos.find("       2 file(s)")),
       "Incomplete listing: TEMP lists 1 of the 2 files it counts at 0203:0000"},
      {"DOSBox, an error among the file lines",
       kDosBox.substr(0, kDosBox.find("22 ")) + "Device I/O error\r\n" +
           kDosBox.substr(kDosBox.find("22 ")),
       kNoClosing},
      {"FreeDOS, nothing found after a file line",
       kFreeDos.substr(0, kFreeDos.find("22 ")) + "File not found.\r\n", kNoClosing},
      {"an error for the listing", lines({"Device I/O error"}), kNoClosing},
      {"DOSBox, a switch refused", lines({"Illegal switch: /O."}), kNoClosing},
      {"MS-DOS, no such directory", lines({"", " Volume in drive C is MS-DOS_6", "Path not found"}),
       kNoClosing},
      {"nothing at all", "", kNoClosing},
  };
  for (const ListingCase& c : cases) {
    for (const Damage& damage : kDamages) {
      EXPECT_EQ(judged(damage.done_to(c.bytes)), c.report) << c.shell << ", " << damage.what;
    }
  }
}

// The interpreter's word comes first: the whole listing of one that failed
// is not taken either.
TEST(WholeListing, TheListingOfAnInterpreterThatFailedIsNotTaken) {
  // The first value is the exit status, the second the signal. The same bytes are taken in the
  // first test, so only the status can cause this refusal.
  EXPECT_EQ(judged(kDosBox, CommandEnd{1, 0}),
            "Incomplete listing: the interpreter ended with status 1 at 0203:0000");
  // A closing message that nothing was found does not excuse a failed interpreter either.
  EXPECT_EQ(judged(kDosBoxNothing, CommandEnd{124, 0}),
            "Incomplete listing: the interpreter ended with status 124 at 0203:0000");
  // With a signal given, the report names the signal and not the -1 in the place of the status.
  EXPECT_EQ(judged(kMsDos, CommandEnd{-1, 9}),
            "Incomplete listing: the interpreter was ended by signal 9 at 0203:0000");
}

// Lines are given without their line ends, as take_listing_line gets them here; `whole` is the
// verdict after the last one.
struct LineCase {
  std::vector<std::string> lines;
  bool whole;
};

// Asks the line reader directly, without a file or an interpreter's end. What was seen gathers in
// `shape`, so each listing needs a fresh one, its lines in order, and the question only after the
// last.
bool is_whole(const std::vector<std::string>& listing_lines) {
  ListingShape shape;
  for (const std::string& line : listing_lines) take_listing_line(shape, line);
  return listing_is_whole(shape);
}

// The words of the closing lines as they come: letter case, blanks, the
// separators of thousands, a closing period; and what only looks like them.
TEST(ClosingLines, FreeSpaceAndNothingFoundInTheirForms) {
  // One file line, so a listing that starts with it has one file to set against the count. The
  // free space line alone then closes it: a count is not required.
  const std::string file = "1        MSG           224 04-01-27   2:35p";
  // A listing fails when it counts more files than it lists, not when the numbers merely differ: 1
  // counted with 2 listed passes, 2 counted with 1 listed does not. "1,000 file(s)" must be read
  // as 1000, not as 1, which would match the single file line. The count of many nines does not
  // fit in 64 bits and must not wrap round or be dropped, or the listing would pass.
  const LineCase cases[] = {
      {{file, "262,111,744 bytes free"}, true},
      {{file, "262.111.744 Bytes Free."}, true},
      {{file, "262111744 BYTES FREE"}, true},
      {{file, "\t0 dir(s)\t262,111,744\tbytes  free \t"}, true},
      {{file, "1 file(s) 224 bytes", "0 bytes free"}, true},
      {{file, "224 bytes in 1 file and 0 dirs", "1,024 bytes free"}, true},
      {{"File not found"}, true},
      {{"file not found."}, true},
      {{"FILE NOT FOUND"}, true},
      {{"File *.MSG not found"}, true},
      {{"File *.MSG not found."}, true},
      {{"File not found *.MSG"}, true},
      {{"File not found \"C:\\MY MAIL\\*.MSG\""}, true},
      {{"File not found - '*.MSG'"}, true},
      {{"File not found.  C:\\MAIL\\*.MSG"}, true},
      {{"0 file(s) 0 bytes", "262,111,744 bytes free"}, true},
      // No number, a number spoiled, other words.
      {{file, "bytes free"}, false},
      {{file, "262,111, bytes free"}, false},
      {{file, "262,111,744 bytes"}, false},
      {{file, "262,111,744 free bytes"}, false},
      {{file, "262,111,744 bytes free on drive C"}, false},
      {{file, "262,111,744 bytes free.."}, false},
      {{"File not"}, false},
      {{"File not found here or there"}, false},
      {{"Path not found"}, false},
      {{"File creation error"}, false},
      {{"Files not found"}, false},
      {{"Not found"}, false},
      // More files counted than listed.
      {{file, "2 file(s) 423 bytes", "262,111,744 bytes free"}, false},
      {{file, "423 bytes in 2 files and 0 dirs", "262,111,744 bytes free"}, false},
      {{"1 File(s)  262111744 bytes free"}, false},
      {{file, "1,000 file(s) 0 bytes", "0 bytes free"}, false},
      {{file, "99999999999999999999999 file(s) 0 bytes", "0 bytes free"}, false},
      // Fewer: directories with a name of that pattern, counted apart.
      {{file, file, "1 File(s) 224 Bytes.", "1 Dir(s) 262,111,744 Bytes free."}, true},
  };
  for (const LineCase& c : cases) {
    // The brackets show in a failure message where each line begins and ends, which matters for
    // the case with a blank and a tab at its end.
    std::string shown;
    for (const std::string& line : c.lines) shown += "[" + line + "]";
    EXPECT_EQ(is_whole(c.lines), c.whole) << shown;
  }
}

}  // namespace
}  // namespace sbspacer
