// DIR through the built interpreter, in scratch directories: the layout the
// mail pass reads back, which names are listed, and in what order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Each test fills a scratch directory with entries, runs one DIR line in the interpreter as a
// child process, and compares the exit status and the captured bytes. Expected text starts from
// this header, which shows the root of C whichever scratch directory is listed. Where only names
// and their order matter, listed_names cuts the output down to the name columns; elsewhere the
// text itself is compared, apart from the free space, which varies by machine.
const std::string kHeader = "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n";

// The whole DIR line goes in as one argument after /C, so splitting it and matching its wildcards
// is left to the interpreter.
ProcessResult run_line(const TempDir& dir, const std::string& line) {
  RunOptions options;
  options.directory = dir.path;
  return run_process({interpreter_program(), "/C", line}, options);
}

// Sets an entry's modification time to this local time, links not followed.
void set_local_mtime(const std::string& path, int year, int month, int day, int hour, int minute) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0: December 2026 is stored as 126 and 11.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // With -1, mktime works out itself whether daylight time applies. A 0 would move summer times by
  // an hour in zones that have it.
  local.tm_isdst = -1;
  timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  // If links were followed, setting the time of link.msg would overwrite that of 1.msg. The
  // assertion returns only from this helper, so a calling test is marked failed but runs on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The 12-byte name columns of the entry lines, in listed order.
std::vector<std::string> listed_names(const std::string& output) {
  std::vector<std::string> names;
  // The marker matches no real entry, so a comparison with expected names fails and shows why.
  if (output.rfind(kHeader, 0) != 0) return {"<no header>"};
  std::size_t at = kHeader.size();
  for (std::size_t end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = output.substr(at, end - at);
    // The totals line ends the entries. "File not found" has no such line and would come back as a
    // name, so empty listings are compared as whole output instead.
    if (line.find(" file(s) ") != std::string::npos) break;
    names.push_back(line.substr(0, 12));
  }
  return names;
}

TEST(ShellDir, ListsEntriesInTheExactDosLayout) {
  TempDir dir;
  write_file(dir.file("1.msg"), std::string(845, 'x'));
  write_file(dir.file("22.MSG"), "abc");
  // A link is listed as itself: its size is 5, the length of the target text "1.msg", not the 845
  // bytes of the file it leads to.
  ASSERT_EQ(symlink("1.msg", dir.file("link.msg").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  set_local_mtime(dir.file("1.msg"), 2026, 12, 23, 1, 47);
  set_local_mtime(dir.file("22.MSG"), 2026, 6, 1, 12, 5);
  set_local_mtime(dir.file("link.msg"), 1999, 1, 1, 23, 59);
  set_local_mtime(dir.file("sub"), 2001, 2, 3, 0, 30);

  ProcessResult result = run_line(dir, "dir");

  EXPECT_EQ(result.exit_status, 0);
  // The directory counts among the 4 entries but adds no bytes: 845 + 3 + 5 = 853. Hours 12 and 0
  // cover both twelves, 12:05 as 12:05p and 0:30 as 12:30a.
  const std::string expected = kHeader +
                               "1        MSG       845  12-23-26   1:47a\r\n"
                               "22       MSG         3  06-01-26  12:05p\r\n"
                               "LINK     MSG         5  01-01-99  11:59p\r\n"
                               "SUB              <DIR>  02-03-01  12:30a\r\n"
                               "        4 file(s)           853 bytes\r\n";
  // This must stop the test on a mismatch: with output shorter than expected, the substr that
  // follows would throw.
  ASSERT_EQ(result.output.substr(0, expected.size()), expected);
  std::string free_line = result.output.substr(expected.size());
  EXPECT_TRUE(std::regex_match(free_line, std::regex(" *[0-9]+ bytes free\r\n"))) << free_line;
  // The pattern above takes a number of any width; this adds that it fills at least 17 columns,
  // leading blanks included.
  EXPECT_GE(free_line.size(), 17u + std::string(" bytes free\r\n").size());
}

// The times are local, in the zone that the environment's TZ gives.
TEST(ShellDir, ShowsTimesInTheZoneThatTzGives) {
  TempDir dir;
  write_file(dir.file("1.msg"), "x");
  const timespec times[2] = {{1797990420, 0}, {1797990420, 0}};  // 2026-12-23 01:47 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("1.msg").c_str(), times, 0), 0);
  struct Case {
    const char* zone;
    const char* shown;
  };
  // In TZ strings a positive offset lies west of UTC. EST5 takes 01:47 back five hours to 8:47p on
  // the day before, and JST-9 moves it on nine hours to 10:47a.
  const Case cases[] = {{"TZ=UTC0", "12-23-26   1:47a"},
                        {"TZ=EST5", "12-22-26   8:47p"},
                        {"TZ=JST-9", "12-23-26  10:47a"}};
  for (const Case& c : cases) {
    RunOptions options;
    options.directory = dir.path;
    options.environment = {c.zone};
    options.inherit_environment = false;  // the zone given here is the only one
    ProcessResult result = run_process({interpreter_program(), "/C", "dir"}, options);
    EXPECT_EQ(result.exit_status, 0) << c.zone;
    EXPECT_NE(result.output.find("1        MSG         1  " + std::string(c.shown) + "\r\n"),
              std::string::npos)
        << c.zone << "\n"
        << result.output;
  }
}

TEST(ShellDir, SortsByThePaddedUpperCaseName) {
  TempDir dir;
  // Padding decides the order here. As plain text "A-B.MSG" sorts before "A.MSG", since '-' is
  // below '.'; padded, the blank after A is below '-', so A MSG comes first. A blank extension
  // likewise precedes MSG and TXT.
  for (const char* name : {"b.msg", "A.TXT", "a-b.msg", "ab.msg", "a", "a.msg", "Z"}) {
    write_file(dir.file(name), "");
  }
  ProcessResult result = run_line(dir, "DIR *.*");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(
      listed_names(result.output),
      (std::vector<std::string>{"A           ", "A        MSG", "A        TXT", "A-B      MSG",
                                "AB       MSG", "B        MSG", "Z           "}));
}

// Names that differ only in letter case or in a bare dot share one shown
// form: each is listed once, by its own attributes, in byte order of its name.
TEST(ShellDir, ListsEveryEntryOfOneShownFormByItself) {
  TempDir dir;
  const char* names[] = {"abc.msg", "Abc.Msg", "ABC.MSG", "abc.", "abc", "aBc.mSg"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Sizes 1 to 6 follow the array order and identify the files, whose shown names coincide. This
    // needs a file system that tells letter case apart.
    write_file(dir.file(names[i]), std::string(i + 1, 'x'));
  }
  ProcessResult result = run_line(dir, "dir abc.*");
  EXPECT_EQ(result.exit_status, 0);
  // By size, the entry each line stands for: abc and abc. (no extension)
  // first, then ABC.MSG, Abc.Msg, aBc.mSg, abc.msg.
  const std::string expected = kHeader +
                               "ABC                  5\r\n"
                               "ABC                  4\r\n"
                               "ABC      MSG         3\r\n"
                               "ABC      MSG         2\r\n"
                               "ABC      MSG         6\r\n"
                               "ABC      MSG         1\r\n"
                               "        6 file(s)            21 bytes\r\n";
  std::string shown;
  for (std::size_t at = 0, end; (end = result.output.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    std::string line = result.output.substr(at, end - at);
    // Without the dates and times.
    if (line.rfind("ABC", 0) == 0) line.resize(22);
    // The free space differs from run to run, so its line is left out; header and totals stay in
    // the comparison.
    if (line.find("bytes free") == std::string::npos) shown += line + "\r\n";
  }
  EXPECT_EQ(shown, expected) << result.output;
}

TEST(ShellDir, ListsMoreEntriesThanOnePassHoldsInOrderOnce) {
  TempDir dir;
  // Past the entries one pass over the directory takes, in no useful order on disk.
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    // 7919 shares no factor with 20000, so each number from 0 to 19999 comes up exactly once, but
    // scattered: 0, 7919, 15838, 3757 and so on.
    std::string base = std::to_string((i * 7919) % 20000);
    write_file(dir.file(base + ".msg"), "");
    expected.push_back(base + std::string(9 - base.size(), ' ') + "MSG");
  }
  write_file(dir.file("other.txt"), "");
  // Sorting is by text, not by number: 10 comes before 2, and 1 before 10 because a blank is below
  // '0'.
  std::sort(expected.begin(), expected.end());
  ProcessResult result = run_line(dir, "DIR *.MSG");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(listed_names(result.output), expected);
  // The count is 20000, not 20001: other.txt does not match and must not be counted either.
  EXPECT_NE(result.output.find("    20000 file(s)             0 bytes\r\n"), std::string::npos);
}

TEST(ShellDir, SkipsNamesThatAreNotDosNames) {
  TempDir dir;
  // Only ok.msg fits. The others have a base over eight characters, a second dot, a blank, no
  // base, a four-letter extension, or one of the characters ; + and backslash. They are passed
  // over silently, and DIR still succeeds.
  for (const char* name : {"ok.msg", "longnames.msg", "a.b.msg", "has space.msg", ".hidden",
                           "abc.msgx", "semi;.msg", "plus+.msg", "back\\sl.msg"}) {
    write_file(dir.file(name), "");
  }
  ProcessResult result = run_line(dir, "dir");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(listed_names(result.output), (std::vector<std::string>{"OK       MSG"}));
}

// An empty `listed` stands for "File not found" as the whole listing.
struct MatchCase {
  std::string filespec;
  std::vector<std::string> listed;
};

TEST(ShellDir, MatchesWildcardsIgnoringCase) {
  TempDir dir;
  for (const char* name : {"1.msg", "2.MSG", "12.Msg", "note.txt", "readme", "x.m"}) {
    write_file(dir.file(name), "");
  }
  // Without a dot the extension is left open, so 1* finds .MSG files, while "*." asks for a blank
  // one and finds only README. A ? also accepts a missing character, so x.m? finds x.m. Filespecs
  // with a directory or drive, or with too long a name, list nothing but are no error.
  const std::vector<MatchCase> cases = {
      {"*.MSG", {"1        MSG", "12       MSG", "2        MSG"}},
      {"*.msg", {"1        MSG", "12       MSG", "2        MSG"}},
      {"?.MsG", {"1        MSG", "2        MSG"}},
      {"1*", {"1        MSG", "12       MSG"}},
      {"README", {"README      "}},
      {"readme.", {"README      "}},
      {"*.", {"README      "}},
      {"x.m?", {"X        M  "}},
      {"NOTE.TXT", {"NOTE     TXT"}},
      {"*",
       {"1        MSG", "12       MSG", "2        MSG", "NOTE     TXT", "README      ",
        "X        M  "}},
      {"*.ms", {}},
      {"sub/*.msg", {}},
      {"..\\*.msg", {}},
      {"c:*.msg", {}},
      {"toolongname.msg", {}},
  };
  for (const MatchCase& match : cases) {
    ProcessResult result = run_line(dir, "dir " + match.filespec);
    // Nothing matching is a whole listing too: it says so, and succeeds.
    if (match.listed.empty()) {
      EXPECT_EQ(result.exit_status, 0) << match.filespec;
      EXPECT_EQ(result.output, kHeader + "File not found\r\n") << match.filespec;
    } else {
      EXPECT_EQ(result.exit_status, 0) << match.filespec;
      EXPECT_EQ(listed_names(result.output), match.listed) << match.filespec;
    }
  }
}

TEST(ShellDir, EmptyDirectoryIsListedAndExtraParametersFail) {
  TempDir dir;
  ProcessResult empty = run_line(dir, "dir");
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.output, kHeader + "File not found\r\n");

  // A second filespec is refused before anything is listed: the message stands alone, without the
  // header.
  ProcessResult extra = run_line(dir, "dir *.msg *.txt");
  EXPECT_EQ(extra.exit_status, 1);
  EXPECT_EQ(extra.output, "Too many parameters\r\n");
}

}  // namespace
}  // namespace sbspacer::testing
