// The man page: it formats without a single warning, fits the terminal,
// and its DIAGNOSTICS describe every failure text and every step code the
// program can report, taken from the program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "pass/run_log.h"
#include "rewrite/message_file.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Checks the three manual pages of the source tree in two ways. Shell commands run groff, man and
// lexgrog over them, and their status and output are judged; the main page is also searched for
// texts, codes and limits that come from the program's own headers and functions. For that,
// rendered_page() gives plain text, diagnostics_section() cuts out one section, and the tests look
// for lines in it. Tests that need a tool skip when it is not on the path, while
// HasTheUsualSections reads the page's source and needs none.
const std::string kSource = SBSPACER_SOURCE_DIR;
const std::string kPage = kSource + "/man/sbspacer.1";
const std::string kAreasPage = kSource + "/man/sbspacer-areas.1";
const std::string kInterpreterPage = kSource + "/man/sbspacer-cmd.1";
const std::vector<std::string> kPages = {kPage, kAreasPage, kInterpreterPage};

// A fixed locale, so that the formatters' own complaints about the
// environment cannot pass for warnings about the page.
ProcessResult run_shell(const std::string& command) {
  RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8", "MANWIDTH=80"};
  return run_process({"/bin/sh", "-c", command}, options);
}

// For the shell: inside single quotes it leaves the text alone, so the text must not hold a single
// quote itself.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  const std::size_t last = line.find_last_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

// The page as plain ASCII text, as a reader sees it.
std::string rendered_page() {
  // The -P options turn off colour codes and overstriking, so that bold and underlined words can
  // be found by a plain search. Complaints on stderr are dropped to keep them out of the text.
  ProcessResult result = run_shell("groff -man -Tascii -P-cbou " + quoted(kPage) + " 2>/dev/null");
  // ASSERT_EQ cannot be used in a function that returns a value, so the output is returned even
  // after a failure.
  EXPECT_EQ(result.exit_status, 0) << result.output;
  return result.output;
}

// The rendered lines of the DIAGNOSTICS section.
std::vector<std::string> diagnostics_section(const std::string& page) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    // A line that starts in the first column counts as a heading: DIAGNOSTICS switches the copying
    // on and the next such line switches it off. Empty lines leave it as it is.
    if (!line.empty() && line[0] != ' ') inside = line == "DIAGNOSTICS";
    if (inside) section.push_back(line);
  }
  return section;
}

TEST(ManPage, GroffFormatsItWithoutWarnings) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";

  for (const std::string& page : kPages) {
    // -ww enables all warnings and -z suppresses the formatted page, so anything in the output is
    // a complaint.
    ProcessResult result = run_shell("groff -ww -b -z -man -Tutf8 " + quoted(page));

    EXPECT_EQ(result.exit_status, 0) << page;
    EXPECT_EQ(result.output, "") << page;
  }
}

TEST(ManPage, ManReadsItWithoutWarnings) {
  if (program_on_path("man").empty()) GTEST_SKIP() << "man is not installed";

  for (const std::string& page : kPages) {
    ProcessResult result =
        run_shell("man --warnings -l -E UTF-8 -Tutf8 " + quoted(page) + " > /dev/null");

    EXPECT_EQ(result.exit_status, 0) << page;
    EXPECT_EQ(result.output, "") << page;
  }
}

TEST(ManPage, WhatisFindsBothPrograms) {
  if (program_on_path("lexgrog").empty()) GTEST_SKIP() << "lexgrog (man-db) is not installed";

  ProcessResult result = run_shell("lexgrog " + quoted(kPage));

  EXPECT_EQ(result.exit_status, 0) << result.output;
  // The quote in front and the " - " behind make the match exact: an entry for sbspacer-cmd does
  // not count as one for sbspacer.
  EXPECT_NE(result.output.find("\"sbspacer - "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"sbspacer-cmd - "), std::string::npos) << result.output;
  ProcessResult areas = run_shell("lexgrog " + quoted(kAreasPage));
  EXPECT_EQ(areas.exit_status, 0) << areas.output;
  EXPECT_NE(areas.output.find("\"sbspacer-areas - "), std::string::npos) << areas.output;
  ProcessResult interpreter = run_shell("lexgrog " + quoted(kInterpreterPage));
  EXPECT_EQ(interpreter.exit_status, 0) << interpreter.output;
  EXPECT_NE(interpreter.output.find("\"sbspacer-cmd - "), std::string::npos) << interpreter.output;
}

TEST(ManPage, HasTheUsualSections) {
  const std::vector<std::string> lines = lines_of(read_file(kPage));
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT",
                              "FILES", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"}) {
    // A heading may stand bare or in quotes, as .SH EXIT STATUS or .SH "EXIT STATUS"; the whole
    // line has to match.
    const std::string wanted = std::string(".SH ") + heading;
    const bool found = std::find(lines.begin(), lines.end(), wanted) != lines.end() ||
                       std::find(lines.begin(), lines.end(),
                                 ".SH \"" + std::string(heading) + "\"") != lines.end();
    EXPECT_TRUE(found) << heading;
  }
}

TEST(ManPage, FitsAnEightyColumnTerminal) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";

  for (const std::string& page : kPages) {
    ProcessResult result = run_shell("groff -man -Tutf8 -P-cbou " + quoted(page));

    ASSERT_EQ(result.exit_status, 0) << result.output;
    for (const std::string& line : lines_of(result.output)) {
      // Columns are counted per character, not per byte: of the three bytes e2 80 93 only the
      // first counts, as the others have 10 as their top bits.
      std::size_t columns = 0;
      for (char c : line) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++columns;  // not a UTF-8 continuation
      }
      EXPECT_LE(columns, 78u) << page << ": " << line;
    }
  }
}

TEST(ManPage, DescribesEveryFailureText) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  const std::vector<std::string> diagnostics = diagnostics_section(rendered_page());
  ASSERT_FALSE(diagnostics.empty());

  // kBreak has to be the last kind and the values have to run from 0 without a gap; a kind added
  // after it would go unchecked.
  const int last = static_cast<int>(FailureKind::kBreak);
  for (int kind = 0; kind <= last; ++kind) {
    // The texts that hold their subject show it as the manual's entry does.
    const FailureKind failure_kind = static_cast<FailureKind>(kind);
    const std::string subject =
        failure_kind == FailureKind::kIncompleteListing ? "WHY" : "NAME.$$$";
    const std::string text =
        failure_message_text(Failure{failure_kind, FailureSite::kOther, 0, subject});
    // Each text heads an entry of its own.
    bool found = false;
    for (const std::string& line : diagnostics) found = found || trimmed(line) == text;
    EXPECT_TRUE(found) << text;
  }
}

TEST(ManPage, ListsEveryStepCode) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  std::string section;
  for (const std::string& line : diagnostics_section(rendered_page())) section += line + "\n";

  // C++ cannot list an enum's members, so the codes are read from the header's text.
  const std::string header = read_file(kSource + "/src/failure/failure.h");
  const std::size_t start = header.find("enum class FailureSite");
  ASSERT_NE(start, std::string::npos);
  // Cut off at the closing brace, so that other constants of the header are not taken for codes.
  const std::string sites = header.substr(start, header.find("};", start) - start);
  const std::regex site(R"(k\w+ = 0x([0-9a-fA-F]{4}))");
  int count = 0;
  for (auto it = std::sregex_iterator(sites.begin(), sites.end(), site);
       it != std::sregex_iterator(); ++it) {
    std::string code = (*it)[1];
    // The page is expected to have upper-case digits, 020A for 0x020a. The inner cast is needed
    // because toupper is undefined for negative values other than EOF.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each code heads an entry of its own, with what to check.
    EXPECT_TRUE(std::regex_search(section, std::regex("(^|\\n)       " + code + " [a-z]"))) << code;
    ++count;
  }
  // Without this a pattern that matched nothing would pass with no code checked.
  EXPECT_GT(count, 10);
}

// Every errno that has a cause of its own is in the table of error
// numbers, as the report writes it (four hexadecimal digits) and by name,
// on one line.
TEST(ManPage, ListsEveryErrorNumberWithItsName) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  const std::vector<std::string> diagnostics = diagnostics_section(rendered_page());

  std::vector<std::pair<std::string, std::string>> wanted = {{"0000", "none"}};
  for (const ErrnoMeaning& meaning : errno_meanings()) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(meaning.number));
    wanted.emplace_back(code, std::string(meaning.name));
  }
  ASSERT_GT(wanted.size(), 20u);
  for (const auto& [code, name] : wanted) {
    const std::regex row("^ *" + code + " +" + name + " +\\S.*$");
    bool found = false;
    for (const std::string& line : diagnostics) found = found || std::regex_match(line, row);
    EXPECT_TRUE(found) << code << " " << name;
  }
  // The numbers a stop request reports: the signals'.
  std::string section;
  for (const std::string& line : diagnostics) section += line + "\n";
  // SIGTERM is 15, hexadecimal F. Signals share their numbers with errno values, 1 being EPERM as
  // well, so the name has to stand beside the number.
  EXPECT_NE(section.find("000F (SIGTERM)"), std::string::npos);
  EXPECT_NE(section.find("0001 (SIGHUP)"), std::string::npos);
}

TEST(ManPage, NamesTheProgramsLimitsAndFiles) {
  if (program_on_path("groff").empty()) GTEST_SKIP() << "groff is not installed";
  const std::string page = rendered_page();

  // Built from the constant, so a changed limit fails until the page follows. Number and "bytes"
  // must come out on one line with one space between.
  EXPECT_NE(page.find(std::to_string(kMaxMessageLength) + " bytes"), std::string::npos);
  EXPECT_NE(page.find(std::string(kRunLogName)), std::string::npos);
  for (const char* name : {"temp", "NAME.$$$", "COMSPEC", "sbspacer-cmd"}) {
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace sbspacer::testing
