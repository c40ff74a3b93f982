// Which areas of a crashmail configuration are taken for padding: a table of
// configuration lines, then a configuration read both here and by
// crashmail's own crashexport, which must find the same *.msg echo areas.
#include "areas/crashmail_areas.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

using Directories = std::vector<std::string>;

// One row of the table: a configuration text and the directories it must yield. The first test
// parses each row by itself; the second joins the rows into one configuration, so a row added here
// takes part in both.
struct PrefsCase {
  // Only printed when the row fails, to tell which one it was.
  const char* what;
  const char* prefs;
  // Compared as a vector, so the order of the area lines counts as well as the paths; empty when
  // no line of the row qualifies.
  Directories expected;
};

const PrefsCase kCases[] = {
    {"quoted tag and path",
     "AREA \"FIDO.TEST\" 2:200/1.0 MSG \"/a/fido.test\"\n",
     {"/a/fido.test"}},
    {"bare words, tabs, lower case", "\tarea\tTEST\t2:200/1\tmsg\t/a/test\n", {"/a/test"}},
    {"a blank inside quotes", "AREA \"X\" 2:200/1 MSG \"/a/with blank\"\n", {"/a/with blank"}},
    {"bytes after the closing quote are dropped",
     "AREA X 2:200/1 MSG \"/a/x\"junk more\n",
     {"/a/x"}},
    {"an unclosed quote runs to the end of the line", "AREA X 2:200/1 MSG \"/a/x y\n", {"/a/x y"}},
    {"CR LF lines and a last line without an end",
     "AREA A 1:1/1 MSG /a/a\r\nAREA B 1:1/1 MSG /a/b",
     {"/a/a", "/a/b"}},
    {"the BAD area is echomail too", "AREA \"BAD\" 2:200/1 MSG \"/a/bad\"\n", {"/a/bad"}},
    {"JAM and other messagebases", "AREA J 2:200/1 JAM /a/j\nAREA K 2:200/1 SQUISH /a/k\n", {}},
    {"pass-through areas have no path", "AREA P 2:200/1\nAREA Q 2:200/1 MSG\n", {}},
    {"an empty path", "AREA E 2:200/1 MSG \"\"\n", {}},
    {"templates", "AREA DEFAULT 1:1/1 MSG /a/%l\nAREA default_AB 1:1/1 MSG /a/%8\n", {}},
    {"a tag that only starts like a template",
     "AREA DEFAULTS 1:1/1 MSG /a/defaults\n",
     {"/a/defaults"}},
    {"unconfirmed areas",
     "AREA U 1:1/1 MSG /a/u\nEXPORT 1:1/2\nunconfirmed\nAREA V 1:1/1 MSG /a/v\n",
     {"/a/v"}},
    {"UNCONFIRMED under a netmail area leaves the echo area before it",
     "AREA A 1:1/1 MSG /a/a\nNETMAIL N 1:1/1 MSG /a/n\nUNCONFIRMED\n",
     {"/a/a"}},
    {"netmail and local areas", "NETMAIL N 1:1/1 MSG /a/n\nLOCALAREA L 1:1/1 MSG /a/l\n", {}},
    {"comments, indented or not", ";AREA C 1:1/1 MSG /a/c\n   ; AREA D 1:1/1 MSG /a/d\n", {}},
    {"a comment after the path", "AREA A 1:1/1 MSG /a/a ; the main area\n", {"/a/a"}},
    {"other keywords", "AREAFIXNAME \"AreaFix\"\nINBOUND /a/in\nAREALIST 1:1/1 /a/l.lst\n", {}},
};

TEST(CrashmailAreas, TakesTheMsgEchoAreasOnly) {
  for (const PrefsCase& c : kCases) {
    // EXPECT, not ASSERT: a failing row does not keep the later ones from being checked.
    EXPECT_EQ(crashmail_msg_area_directories(c.prefs), c.expected) << c.what;
  }
}

// crashexport's GoldED list: "AREADEF TAG "" 0 ECHO FTS1 PATH AKA (flags)",
// one line per area it knows, FTS1 being the *.msg messagebase.
Directories crashexport_msg_echo_areas(const std::string& listing) {
  Directories directories;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::string kind = " 0 ECHO FTS1 ";
    const std::size_t start = line.find(kind);
    // Only a match at position 0 counts as an area line. The npos test must come before the substr
    // below, whose start would otherwise wrap round to a small offset.
    if (line.rfind("AREADEF ", 0) != 0 || start == std::string::npos) continue;
    const std::string rest = line.substr(start + kind.size());
    // Cut from the right, so that blanks in the path survive: in "/a/x 2:200/1.0 (R)" the " (" is
    // at 14, the search back from 13 finds the blank at 4, and the first 4 characters are "/a/x".
    const std::size_t aka = rest.rfind(' ', rest.rfind(" (") - 1);
    directories.push_back(rest.substr(0, aka));
  }
  return directories;
}

TEST(CrashmailAreas, FindsTheAreasCrashmailItselfReads) {
  const std::string crashexport = program_on_path("crashexport");
  if (crashexport.empty()) GTEST_SKIP() << "crashmail is not installed";
  TempDir node;
  std::string prefs = "SYSOP \"Test Sysop\"\nAKA 2:200/1.0\n";
  for (const PrefsCase& c : kCases) {
    // A path with a blank comes out of crashexport's list ambiguous; the table covers it.
    if (std::string(c.prefs).find("blank") == std::string::npos) prefs += c.prefs;
    // A row may end without a line end, as the CR LF one does; without this its last area would
    // run into the next row's first line.
    prefs += "\n";
  }
  write_file(node.file("crashmail.prefs"), prefs);
  RunOptions options;
  options.directory = node.path;

  ProcessResult run = run_process(
      {crashexport, node.file("crashmail.prefs"), node.file("areas.gld"), "GOLDED"}, options);

  // Stops here on failure, before a list that may not have been written is read.
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // Parsed from the same text crashexport was given, so the SYSOP and AKA lines must be passed
  // over here too.
  const Directories ours = crashmail_msg_area_directories(prefs);
  EXPECT_EQ(ours, crashexport_msg_echo_areas(read_file(node.file("areas.gld"))));
  // Two empty lists would also be equal; this makes sure the comparison covered a fair number of
  // areas.
  EXPECT_GT(ours.size(), 6u);
}

}  // namespace
}  // namespace sbspacer::testing
