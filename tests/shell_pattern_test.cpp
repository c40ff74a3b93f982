// The interpreter's pure text parts: DOS names, DIR wildcards and the
// splitting of a command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interpreter/command_parse.h"
#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

// These tests call the interpreter's text functions directly, with no files or processes. A name
// becomes eleven upper-case bytes, eight for the base and three for the extension, filled with
// blanks and without the dot. A filespec becomes a pattern of the same shape with ? for open
// places, so matching compares two strings of equal length. Command lines are split separately
// into words and a redirection. Most checks run through tables whose failures print the input.
TEST(ShellPattern, TellsDosNames) {
  for (const char* name : {"1.MSG", "a", "a.", "ABCDEFGH.XYZ", "2.$$$", "~x{}.()", "\xe4.msg"}) {
    EXPECT_TRUE(is_dos_8_3_name(name)) << name;
  }
  for (const char* name : {"", ".", "..", ".msg", "abcdefghi", "a.msgx", "a.b.c", "a b", "a*.msg",
                           "?.msg", "sub/a", "a\\b", "c:a", "a+b", "a;b", "a\tb"}) {
    EXPECT_FALSE(is_dos_8_3_name(name)) << name;
  }
  EXPECT_EQ(dos_padded_form("ab.c"), "AB      C  ");
  EXPECT_EQ(dos_padded_form("Readme"), "README     ");
  EXPECT_EQ(dos_padded_form("1.msg"), "1       MSG");
}

// No pattern means that the filespec is refused, which differs from a pattern that matches
// nothing.
struct PatternCase {
  std::string filespec;
  std::optional<std::string> pattern;
};

TEST(ShellPattern, ExpandsFilespecsToElevenBytes) {
  const std::vector<PatternCase> cases = {
      {"", "???????????"},
      {"*.*", "???????????"},
      {".", "???????????"},
      {"*", "???????????"},
      {"*.msg", "????????MSG"},
      {"1.MSG", "1       MSG"},
      {"a*b.m*x", "A???????M??"},
      {"x", "X       ???"},
      {"x.", "X          "},
      {"??.?", "??      ?  "},
      {"abcdefgh.txt", "ABCDEFGHTXT"},
      {"abcdefghi.txt", std::nullopt},
      {"a.text", std::nullopt},
      {"..", std::nullopt},
      {".msg", std::nullopt},
      {"a.b.c", std::nullopt},
      {"sub/*.*", std::nullopt},
      {"\\*.*", std::nullopt},
      {"c:*.*", std::nullopt},
      {"a b", std::nullopt},
  };
  for (const PatternCase& pattern : cases) {
    EXPECT_EQ(dos_filespec_pattern(pattern.filespec), pattern.pattern) << pattern.filespec;
  }
}

struct MatchCase {
  std::string filespec;
  std::string name;
  bool matches;
};

TEST(ShellPattern, MatchesNamesIgnoringCase) {
  const std::vector<MatchCase> cases = {
      {"*.MSG", "1.msg", true},  {"*.msg", "1.MSG", true},        {"*.MSG", "1.txt", false},
      {"*.MSG", "1", false},     {"?.MSG", "1.msg", true},        {"?.MSG", "12.msg", false},
      {"??.MSG", "1.msg", true}, {"1*", "123.x", true},           {"1*", "2", false},
      {"x", "X.ABC", true},      {"x.", "x.abc", false},          {"x.", "x", true},
      {"*.m?", "a.m", true},     {"*.m?", "a.mx", true},          {"*.m?", "a.mxy", false},
      {"Abc.D", "aBC.d", true},  {"\xe4.msg", "\xc4.msg", false},
  };
  for (const MatchCase& match : cases) {
    std::optional<std::string> pattern = dos_filespec_pattern(match.filespec);
    // The pattern is dereferenced next, so a refused filespec has to end the test here.
    ASSERT_TRUE(pattern) << match.filespec;
    EXPECT_EQ(dos_pattern_matches(*pattern, dos_padded_form(match.name)), match.matches)
        << match.filespec << " " << match.name;
  }
}

// `append` is compared only when `target` is set.
struct ParseCase {
  std::string line;
  std::vector<std::string> words;
  std::optional<std::string> target;
  bool append;
  bool syntax_error;
};

TEST(ShellPattern, SplitsCommandLines) {
  // A > needs no blanks around it and may stand before further words. Quotes, <, | and ; are
  // ordinary characters, so "c d" in quotes splits into two words.
  const std::vector<ParseCase> cases = {
      {"dir *.MSG > temp", {"dir", "*.MSG"}, "temp", false, false},
      {"dir *.MSG>temp", {"dir", "*.MSG"}, "temp", false, false},
      {"dir>>temp *.MSG", {"dir", "*.MSG"}, "temp", true, false},
      {"\tREN  2.$$$\t2.MSG ", {"REN", "2.$$$", "2.MSG"}, std::nullopt, false, false},
      {"ren a;b \"c d\" <e |f",
       {"ren", "a;b", "\"c", "d\"", "<e", "|f"},
       std::nullopt,
       false,
       false},
      {"", {}, std::nullopt, false, false},
      {"> temp", {}, "temp", false, false},
      {"dir >", {"dir"}, std::nullopt, false, true},
      {"dir >>> temp", {"dir"}, std::nullopt, false, true},
      {"dir > a > b", {"dir"}, "a", false, true},
  };
  for (const ParseCase& parse : cases) {
    ParsedCommand parsed = parse_command_line(parse.line);
    EXPECT_EQ(std::vector<std::string>(parsed.words.begin(), parsed.words.end()), parse.words)
        << parse.line;
    EXPECT_EQ(parsed.syntax_error, parse.syntax_error) << parse.line;
    // A line with a syntax error keeps what was read before it: "dir > a > b" still has target a.
    // Where such a line expects no target, the redirection is left unchecked.
    if (parse.target) {
      ASSERT_TRUE(parsed.redirection) << parse.line;
      EXPECT_EQ(parsed.redirection->target, *parse.target) << parse.line;
      EXPECT_EQ(parsed.redirection->append, parse.append) << parse.line;
    } else if (!parse.syntax_error) {
      EXPECT_FALSE(parsed.redirection) << parse.line;
    }
  }
}

}  // namespace
}  // namespace sbspacer
