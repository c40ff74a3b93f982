// The built interpreter as the mail pass runs it: command words, output
// redirection and REN, each case in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Runs single command lines through the interpreter and checks three things together: the exit
// status, the exact message, and what is left in the directory afterwards. The last matters most
// for refused commands, which must leave names and contents as they were. Tests that loop over
// lines either share one directory, because no line may change it, or build a new one per case,
// because the line or its setup does. The spellings in mixed case need a file system that tells
// them apart.
const std::string kRenameRefused = "Duplicate file name or file not found\r\n";
const std::string kBadCommand = "Bad command or file name\r\n";

// No POSIX shell takes part: the line is a single argument, so the redirection signs, $ and
// backquotes in it are handled by the interpreter alone.
ProcessResult run_line(const TempDir& dir, const std::string& line) {
  RunOptions options;
  options.directory = dir.path;
  return run_process({interpreter_program(), "/C", line}, options);
}

// The expected output is what the process prints, except in the redirection test, where it is the
// content of the log file afterwards.
struct LineCase {
  std::string line;
  int exit_status;
  std::string output;
};

TEST(ShellCommandLine, AnswersEachCommandWord) {
  TempDir dir;
  write_file(dir.file("a.msg"), "");
  // A blank line succeeds silently. Command words are matched whole and in any letter case, so
  // DIRX and dir.exe are unknown while rEn is not.
  const std::vector<LineCase> cases = {
      {"", 0, ""},
      {" \t ", 0, ""},
      {"foo", 1, kBadCommand},
      {"DIRX", 1, kBadCommand},
      {"dir.exe", 1, kBadCommand},
      {"rem a.msg", 1, kBadCommand},
      {"ren", 1, "Required parameter missing\r\n"},
      {"RENAME a.msg", 1, "Required parameter missing\r\n"},
      {"rEn a.msg b.msg c.msg", 1, "Too many parameters\r\n"},
      {"dir >", 1, "Syntax error\r\n"},
      {"dir > a.txt > b.txt", 1, "Syntax error\r\n"},
  };
  for (const LineCase& line : cases) {
    ProcessResult result = run_line(dir, line.line);
    EXPECT_EQ(result.exit_status, line.exit_status) << line.line;
    EXPECT_EQ(result.output, line.output) << line.line;
  }
  // Neither a.txt nor b.txt may appear: a line with a syntax error is refused before its first
  // target is created.
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"a.msg"}));
}

TEST(ShellCommandLine, RequiresTheCommandSwitch) {
  TempDir dir;
  RunOptions options;
  options.directory = dir.path;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{interpreter_program()},
        std::vector<std::string>{interpreter_program(), "dir"},
        std::vector<std::string>{interpreter_program(), "/K", "dir"}}) {
    ProcessResult result = run_process(argv, options);
    // Status 2 marks a wrong call of the program itself, apart from the 1 of a command that
    // failed.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.output.find("Usage"), std::string::npos);
  }
  // A line split into several arguments is joined back with blanks.
  write_file(dir.file("1.msg"), "text");
  ProcessResult split =
      run_process({interpreter_program(), "/c", "REN", "1.msg", "2.msg"}, options);
  // The lower-case /c in this call is accepted like /C.
  EXPECT_EQ(split.exit_status, 0) << split.output;
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"2.msg"}));
}

// "--version" alone tells the release; with anything after it, it is no command switch.
TEST(ShellCommandLine, TellsItsVersion) {
  TempDir dir;
  RunOptions options;
  options.directory = dir.path;

  ProcessResult version = run_process({interpreter_program(), "--version"}, options);

  EXPECT_EQ(version.exit_status, 0);
  // The literals are joined at compile time, which requires the version macro to be a string
  // literal.
  EXPECT_EQ(version.output, "sbspacer-cmd " SBSPACER_VERSION_TEXT "\n");
  ProcessResult extra = run_process({interpreter_program(), "--version", "dir"}, options);
  EXPECT_EQ(extra.exit_status, 2);
  EXPECT_NE(extra.output.find("Usage"), std::string::npos);
  // Standard output closed: the version was not told.
  ProcessResult closed =
      run_process({"/bin/sh", "-c", "\"$0\" --version >&-", interpreter_program()}, options);
  // The shell receives the interpreter's path as $0 and closes descriptor 1 before starting it, so
  // the failed write has to show in the status.
  EXPECT_EQ(closed.exit_status, 1);
  EXPECT_EQ(directory_names(dir.path), std::vector<std::string>{});
}

TEST(ShellRedirect, ReplacesOrAppendsAndCarriesMessages) {
  const std::vector<LineCase> cases = {
      {"foo > log", 1, kBadCommand},
      {"foo>log", 1, kBadCommand},
      {"foo >> log", 1, "old\r\n" + kBadCommand},
      {"foo>>LOG", 1, "old\r\n" + kBadCommand},
  };
  for (const LineCase& line : cases) {
    // A new directory for each case, since the line changes the log that the next case expects to
    // hold "old".
    TempDir dir;
    write_file(dir.file("log"), "old\r\n");
    ProcessResult first = run_line(dir, line.line);
    EXPECT_EQ(first.exit_status, line.exit_status) << line.line;
    // The error message follows the redirection into the file, leaving the process output empty,
    // while the exit status still reports the failure.
    EXPECT_EQ(first.output, "") << line.line;
    EXPECT_EQ(read_file(dir.file("log")), line.output) << line.line;
  }
  TempDir dir;
  // The first append finds no log and creates it; the second adds to it.
  run_line(dir, "foo >> log");
  run_line(dir, "foo >> log");
  EXPECT_EQ(read_file(dir.file("log")), kBadCommand + kBadCommand);
}

TEST(ShellRedirect, ReusesAnExistingEntryOrCreatesLowerCase) {
  TempDir dir;
  write_file(dir.file("1.MSG"), "x");
  ProcessResult created = run_line(dir, "dir *.MSG > TEMP");
  EXPECT_EQ(created.exit_status, 0);
  EXPECT_EQ(created.output, "");
  // TEMP was typed in upper case, but a newly created file gets the lower-case name.
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"1.MSG", "temp"}));
  EXPECT_NE(read_file(dir.file("temp")).find("\r\n1        MSG         1  "), std::string::npos);

  TempDir upper;
  // Longer than the listing that replaces it, so a file that was overwritten but not cut to length
  // would still show some x at its end.
  write_file(upper.file("TEMP"), std::string(5000, 'x'));
  write_file(upper.file("1.MSG"), "x");
  EXPECT_EQ(run_line(upper, "dir *.MSG > temp").exit_status, 0);
  // An entry that already answers to the name keeps its spelling; no second file named temp is
  // created beside it.
  EXPECT_EQ(directory_names(upper.path), (std::vector<std::string>{"1.MSG", "TEMP"}));
  std::string listing = read_file(upper.file("TEMP"));
  EXPECT_EQ(listing.rfind("\r\n Volume in drive C has no label\r\n", 0), 0u);
  EXPECT_EQ(listing.find('x'), std::string::npos);
}

TEST(ShellRedirect, NeverWritesThroughALinkOrIntoADirectory) {
  TempDir dir;
  write_file(dir.file("victim.txt"), "keep");
  ASSERT_EQ(symlink("victim.txt", dir.file("temp").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.txt", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // A link to a file, the same link reached in another letter case with append, a link to nothing,
  // and a directory.
  for (const char* line : {"dir > temp", "dir >> TEMP", "dir > dangling", "dir>sub"}) {
    ProcessResult result = run_line(dir, line);
    EXPECT_EQ(result.exit_status, 1) << line;
    EXPECT_EQ(result.output, "Access denied\r\n") << line;
  }
  EXPECT_EQ(read_file(dir.file("victim.txt")), "keep");
  // The missing nowhere.txt shows that the dangling link was not followed to create its target.
  EXPECT_EQ(directory_names(dir.path),
            (std::vector<std::string>{"dangling", "sub", "temp", "victim.txt"}));
  EXPECT_TRUE(directory_names(dir.file("sub")).empty());

  // These targets have no valid 8.3 form, so they get a different message from the entries above,
  // which exist but may not be written.
  for (const char* line : {"dir > a.b.c", "dir > sub/x", "dir > longername", "dir > ..\\x"}) {
    ProcessResult result = run_line(dir, line);
    EXPECT_EQ(result.exit_status, 1) << line;
    EXPECT_EQ(result.output, "File creation error\r\n") << line;
  }
  EXPECT_EQ(directory_names(dir.path).size(), 4u);
}

TEST(ShellRen, RenamesToALowerCaseNameKeepingTheContent) {
  TempDir dir;
  write_file(dir.file("2.$$$"), "padded text");
  ProcessResult result = run_line(dir, "REN 2.$$$ 2.MSG");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  // The new name was typed as 2.MSG and is stored in lower case.
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"2.msg"}));
  EXPECT_EQ(read_file(dir.file("2.msg")), "padded text");

  // Bytes a POSIX shell would act on are plain name bytes here.
  ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
  // Both new names fit 8.3, with a base of five and an extension of three bytes in the first. The
  // next line also shows that a directory can be renamed and that SUB finds Sub.
  EXPECT_EQ(run_line(dir, "rename 2.MSG $(id).`x`").exit_status, 0);
  EXPECT_EQ(run_line(dir, "ren SUB new&dir").exit_status, 0);
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"$(id).`x`", "new&dir"}));
}

TEST(ShellRen, NeverReplacesAnEntryOfTheNewName) {
  // The new name counts as taken in any letter case, although the file system itself would allow
  // 2.msg beside 2.MSG.
  for (const char* existing : {"2.msg", "2.MSG", "2.mSg"}) {
    TempDir dir;
    write_file(dir.file("1.msg"), "one");
    write_file(dir.file(existing), "two");
    ProcessResult result = run_line(dir, "ren 1.msg 2.msg");
    EXPECT_EQ(result.exit_status, 1) << existing;
    EXPECT_EQ(result.output, kRenameRefused) << existing;
    EXPECT_EQ(read_file(dir.file("1.msg")), "one") << existing;
    EXPECT_EQ(read_file(dir.file(existing)), "two") << existing;
  }
}

TEST(ShellRen, RefusesMissingWildcardPathAndLinkNames) {
  TempDir dir;
  write_file(dir.file("1.msg"), "one");
  ASSERT_EQ(symlink("1.msg", dir.file("link.msg").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The directory is shared by all lines, since each must leave it unchanged. Renaming 1.msg to
  // exactly its own name is refused as well, and a link is refused even though its target exists.
  for (const char* line :
       {"ren none.msg x.msg", "ren *.msg x.msg", "ren 1.msg ?.msg", "ren 1.m?g x.msg",
        "ren 1.msg sub/x.msg", "ren sub/1.msg x.msg", "ren 1.msg c:x.msg",
        "ren 1.msg toolongname.msg", "ren link.msg x.msg", "ren 1.msg 1.msg"}) {
    ProcessResult result = run_line(dir, line);
    EXPECT_EQ(result.exit_status, 1) << line;
    EXPECT_EQ(result.output, kRenameRefused) << line;
  }
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"1.msg", "link.msg", "sub"}));
  EXPECT_TRUE(directory_names(dir.file("sub")).empty());
  EXPECT_EQ(read_file(dir.file("1.msg")), "one");
}

TEST(ShellRen, ChangesOnlyTheLetterCaseWhenNoOtherEntryAnswers) {
  TempDir dir;
  write_file(dir.file("a.msg"), "one");
  EXPECT_EQ(run_line(dir, "ren a.msg A.Msg").exit_status, 0);
  // When only the letter case changes, the spelling typed is kept and not turned into lower case
  // as for other new names.
  EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"A.Msg"}));
  EXPECT_EQ(read_file(dir.file("A.Msg")), "one");

  TempDir both;
  write_file(both.file("a.msg"), "lower");
  write_file(both.file("A.MSG"), "upper");
  // The new spelling is free on disk, but a.msg and A.MSG both answer to it, so nothing is
  // renamed.
  ProcessResult result = run_line(both, "ren a.msg A.mSG");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, kRenameRefused);
  EXPECT_EQ(directory_names(both.path), (std::vector<std::string>{"A.MSG", "a.msg"}));
}

// Twins (entries whose names differ only in letter case) answer to no
// name: a rename from or to such a name is refused and touches neither.
TEST(ShellRen, RefusesWhenTwinsAnswerToEitherName) {
  struct TwinRename {
    std::vector<std::string> entries;
    std::string line;
  };
  // The twins stand at the new name in the first, second and fifth case and at the old name in the
  // others. Typing the exact spelling of one twin, as in "ren A.MSG a.MSG", does not single it
  // out.
  const std::vector<TwinRename> cases = {
      {{"1.$$$", "2.MSG", "2.msg"}, "ren 1.$$$ 2.MSG"},
      {{"1.$$$", "2.Msg", "2.mSG", "2.msg"}, "ren 1.$$$ 2.msg"},
      {{"a.msg", "A.MSG"}, "ren a.msg b.msg"},
      {{"a.msg", "A.MSG"}, "ren A.MSG a.MSG"},
      {{"abcdefgh.$$$", "ABCDEFGH.MSG", "abcdefgh.Msg"}, "ren abcdefgh.$$$ abcdefgh.msg"},
      {{"ABCDEFGH.$$$", "abcdefgh.$$$"}, "ren abcdefgh.$$$ abcdefgh.msg"},
  };
  for (const TwinRename& twins : cases) {
    TempDir dir;
    // Each file holds its own name as content, so the last check below would notice if one twin
    // had been replaced by another.
    for (const std::string& entry : twins.entries) write_file(dir.file(entry), entry);
    ProcessResult result = run_line(dir, twins.line);
    EXPECT_EQ(result.exit_status, 1) << twins.line;
    EXPECT_EQ(result.output, kRenameRefused) << twins.line;
    std::vector<std::string> sorted = twins.entries;
    // The table lists entries in free order, while directory_names is compared in byte order,
    // where A.MSG comes before a.msg.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(directory_names(dir.path), sorted) << twins.line;
    for (const std::string& entry : twins.entries) EXPECT_EQ(read_file(dir.file(entry)), entry);
  }
}

}  // namespace
}  // namespace sbspacer::testing
