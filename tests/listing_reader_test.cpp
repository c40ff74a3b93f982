// The listing reader and the listing line fields, on real files.
#include "pass/listing_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass/closing_lines.h"
#include "pass/listing_line.h"
#include "support/in_directory.h"
#include "support/test_support.h"

namespace sbspacer {
namespace {

// The reader works in the current directory, as the program does.
using testing::InDirectory;
using testing::TempDir;
using testing::write_file;

// Lines come back in file order. The end is asked for before each read, so an empty file gives no
// lines rather than one empty line. The temporary directory is declared first and so destroyed
// last, after the reader and the stay in that directory are over.
std::vector<std::string> all_lines(const std::string& bytes) {
  TempDir dir;
  write_file(dir.file("temp"), bytes);
  InDirectory here(dir.path);
  Directory directory;
  ListingReader reader = open_listing(directory, "temp");
  std::vector<std::string> lines;
  while (!listing_at_end(reader)) lines.push_back(read_listing_line(reader));
  close_listing(reader);
  return lines;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ListingCase {
  const char* name;
  // A std::string, since a case may hold NUL bytes; such a case must give its length, or the
  // literal ends at the first NUL.
  std::string bytes;
  std::vector<std::string> lines;
};

// Found by gtest through the parameter's namespace, so it must stay beside the struct; a failure
// then shows the case's name.
void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

class ListingBytes : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingBytes, SplitsIntoLines) {
  EXPECT_EQ(all_lines(GetParam().bytes), GetParam().lines);
}

// A CR ends a line and takes one LF right after it along: "a\r\n\nb\r" gives "a" and "\nb". The
// literals with \x1a are split because the letter after it, c or b, is a hex digit and would be
// read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    ByteRules, ListingBytes,
    ::testing::Values(ListingCase{"Empty", "", {}}, ListingCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      ListingCase{"CrOnly", "a\rb\r", {"a", "b"}},
                      ListingCase{"LastLineWithoutEnd", "a\r\nb", {"a", "b"}},
                      ListingCase{"LoneLfIsContent", "a\nb\r\n", {"a\nb"}},
                      ListingCase{"CrAfterLfIsContent", "a\n\rb\r", {"a\n\rb"}},
                      ListingCase{"OnlyOneLfSkipped", "a\r\n\nb\r", {"a", "\nb"}},
                      ListingCase{"NulDropped", std::string("a\0b\r\0\r", 6), {"ab", ""}},
                      ListingCase{"CtrlZEndsListing",
                                  "a\r\nb\x1a"
                                  "c\r\nd\r\n",
                                  {"a", "b"}},
                      ListingCase{"CtrlZAfterLineEnd",
                                  "a\r\n\x1a"
                                  "b\r\n",
                                  {"a"}},
                      ListingCase{"EmptyLines", "\r\n\r\n", {"", ""}}),
    [](const ::testing::TestParamInfo<ListingCase>& param_info) { return param_info.param.name; });

TEST(ListingReader, LinesLongerThanTheBufferComeWhole) {
  std::string long_line(100000, 'x');
  EXPECT_EQ(all_lines(long_line + "\r\n" + "y\r\n"), (std::vector<std::string>{long_line, "y"}));
}

// 16383 bytes and the CR fill 16384. A reader that forgot the CR at the refill would give "\ny" as
// the second line. The length is tied to the buffer's size and must change with it.
TEST(ListingReader, CrLfSplitAcrossBufferRefillIsOneLineEnd) {
  std::string first(16383, 'x');  // the CR is the buffer's last byte, the LF the next one's first
  EXPECT_EQ(all_lines(first + "\r\n" + "y\r\n"), (std::vector<std::string>{first, "y"}));
}

TEST(ListingReader, MissingListingIsFileNotFound) {
  TempDir dir;
  InDirectory here(dir.path);
  try {
    Directory directory;
    open_listing(directory, "temp");
    // FAIL returns from the test without throwing, so the handler below sees only what the open
    // threw.
    FAIL() << "opened a listing that does not exist";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure_message_text(failure), "File not found");
  }
}

struct LineCase {
  std::string line;
  bool file_line;
  std::string base;
};

// The name is the first eight columns without trailing blanks, and MSG must stand in columns 10 to
// 12. The name is taken from any line, file line or not: " Volume in drive C" gives " Volume", its
// leading blank kept. Lines shorter than twelve bytes must be handled too.
TEST(ListingLine, FieldsAreTakenByPosition) {
  const LineCase cases[] = {
      {"1        MSG       845  12-23-26   1:47a", true, "1"},
      {"ABCDEFGH MSG", true, "ABCDEFGH"},
      {"A\tB      MSG", true, "A\tB"},  // only blanks are trimmed
      {"         MSG", true, ""},       // an all-blank name stays empty
      {"1        msg", false, "1"},     // no case folding
      {"1        MS", false, "1"},
      {"1        MSGX", true, "1"},  // bytes after 12 are not read
      {" Volume in drive C has no label", false, " Volume"},
      {"        3 file(s)       2537 bytes", false, ""},
      {"", false, ""},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(is_file_line(c.line), c.file_line) << c.line;
    EXPECT_EQ(base_name(c.line), c.base) << c.line;
  }
}

// The lines are given as the reader returns them, without line ends.
struct ShapeCase {
  const char* what;
  std::vector<std::string> lines;
  bool whole;
};

// The closing lines of several DOS's DIR, and what a listing cut short or
// spoiled by an error text looks like.
TEST(ListingLine, AListingIsWholeWhenItEndsAsDirEndsIt) {
  const std::string file = "1        MSG       845  12-23-26   1:47a";
  // A good last line is not enough: an error text between two files, or a file after a closing
  // line, spoils a listing that still ends in "bytes free". "File not found" ends a listing only
  // where no file line came before it.
  const ShapeCase cases[] = {
      {"two closing lines",
       {" Volume", file, "   1 file(s)  845 bytes", "  1234 bytes free"},
       true},
      {"one closing line", {file, "        1 File(s)   1234 bytes free"}, true},
      {"two counts, then the free space",
       {file, "   1 file(s)  845 bytes", "   0 dir(s)  1,234 bytes free", ""},
       true},
      {"blank lines among them", {file, "", "  845 bytes", "", "  1234 BYTES FREE  "}, true},
      {"nothing matched", {"", " Volume", " Directory of C:\\", "", "File not found"}, true},
      {"no file, but closing lines", {" Volume", "  1234 bytes free"}, true},
      {"empty", {}, false},
      {"header only", {"", " Volume"}, false},
      {"the last line a file line", {" Volume", file}, false},
      {"cut in the closing lines", {file, "   1 file(s)  845 bytes"}, false},
      {"an error for the files", {" Volume", "Device I/O error"}, false},
      {"an error among the files", {file, "Device I/O error", file, "  1234 bytes free"}, false},
      {"File not found after files", {file, "File not found"}, false},
      {"a file after the closing lines", {file, "  845 bytes", file, "  1234 bytes free"}, false},
  };
  for (const ShapeCase& c : cases) {
    // The shape gathers state line by line, so each case needs a fresh one. The empty case feeds
    // it nothing, so a new shape must count as not whole.
    ListingShape shape;
    for (const std::string& line : c.lines) take_listing_line(shape, line);
    EXPECT_EQ(listing_is_whole(shape), c.whole) << c.what;
  }
}

}  // namespace
}  // namespace sbspacer
