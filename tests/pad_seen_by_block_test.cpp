// The SEEN-BY padding: a table of exact cases, generated texts held against
// the step-by-step model, and the derived sample messages.
#include "rewrite/pad_seen_by_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

using namespace std::string_literals;

// Holds pad_seen_by_block, which puts a space before the CR of a block line that lacks one,
// against fixed answers and against a step-by-step model. The table gives exact results and runs
// the model through the same cases, because the generated texts and the sample messages take the
// model as their reference. Table and generated inputs also go to check_seen_by_block, whose count
// must equal the number of lines the padding changed. In a case, found can be true with
// lines_padded 0: a block is there but no line needs a space, and output then equals input.
struct PadCase {
  const char* name;
  std::string input;
  bool found;
  std::string output;
  std::size_t lines_padded;
};

// A header field of a stored message: the text, NUL-padded to its size.
std::string field(const std::string& text, std::size_t size) {
  // The text must not be longer than size: the subtraction is unsigned and would wrap to a huge
  // count, on which std::string throws. "Sysop" in 36 bytes gets 31 NULs.
  return text + std::string(size - text.size(), '\0');
}

// A 190-byte stored header whose subject holds a marker and whose first
// 16-bit word is 13, a CR: the block starts inside the header.
const std::string kFromTo = field("Sysop", 36) + field("All", 36);
// The marker lands at offset 72, right after the two 36-byte names. The date text is 19 characters
// plus one NUL, so these fields end at 72 + 72 + 20 = 164, where the case puts its CR.
const std::string kSubjectDate =
    field("SEEN-BY: in subject", 72) + field("01 Jan 95  12:00:00", 20);
// The CR at offset 164 and these 25 bytes make 26 bytes, or 13 words, and bring the header to 190.
// They hold no CR, so they form one line with the "Body" that follows, and the case counts four
// padded lines: subject to CR, Body, SEEN-BY and PATH.
const std::string kWordsAfterCr = std::string(25, '\0');  // the CR word's high byte and 12 words
// The s suffix keeps the closing NUL; a std::string made from the plain literal would stop before
// it.
const std::string kBody = "Body\rSEEN-BY: 1/2\r\x01PATH: 1/2\r\0"s;

// The block opens at the first whole "SEEN-BY: ", its space included, and reaches to the end of
// the last line that holds either marker whole. Lines in between are padded whatever they contain,
// so a PATH three lines further on gives four padded lines, while the "end" after it is copied as
// it is. Only a space counts as padding, so a line ending in TAB still gets one. A last line
// without a CR gets nothing. The entries use the strings above, which must stay defined earlier in
// the file to be initialized first.
const std::vector<PadCase> kCases = {
    {"empty text", "", false, "", 0},
    {"no marker", "Hello\rWorld\r\0"s, false, "Hello\rWorld\r\0"s, 0},
    {"colon and TAB is no marker", "SEEN-BY:\t1/2\r", false, "SEEN-BY:\t1/2\r", 0},
    {"lower case is no marker", "seen-by: 1/2\r", false, "seen-by: 1/2\r", 0},
    {"marker cut at the end of the text", "Text\rSEEN-BY:", false, "Text\rSEEN-BY:", 0},
    {"path alone starts nothing", "Text\r\x01PATH: 1/2\r", false, "Text\r\x01PATH: 1/2\r", 0},
    {"two SEEN-BY lines and a path", "Body\rSEEN-BY: 1/2 3/4\rSEEN-BY: 5/6\r\x01PATH: 1/2\r\0"s,
     true, "Body\rSEEN-BY: 1/2 3/4 \rSEEN-BY: 5/6 \r\x01PATH: 1/2 \r\0"s, 3},
    {"already padded", "Body\rSEEN-BY: 1/2 3/4 \rSEEN-BY: 5/6 \r\x01PATH: 1/2 \r\0"s, true,
     "Body\rSEEN-BY: 1/2 3/4 \rSEEN-BY: 5/6 \r\x01PATH: 1/2 \r\0"s, 0},
    {"some lines already padded", "SEEN-BY: 1/2 \rSEEN-BY: 3/4\r\x01PATH: 1/2 \r", true,
     "SEEN-BY: 1/2 \rSEEN-BY: 3/4 \r\x01PATH: 1/2 \r", 1},
    {"empty line inside the block", "SEEN-BY: 1/2\r\rSEEN-BY: 3/4\r", true,
     "SEEN-BY: 1/2 \r \rSEEN-BY: 3/4 \r", 3},
    {"text line between markers padded, lines after the last copied",
     "SEEN-BY: 1/2\rhello\rSEEN-BY: 3/4\rafter\rmore\r", true,
     "SEEN-BY: 1/2 \rhello \rSEEN-BY: 3/4 \rafter\rmore\r", 3},
    {"false starts before the first marker", "S SEEN-B SSEEN-BSEEN-BY: 1/2\rnext\r", true,
     "S SEEN-B SSEEN-BSEEN-BY: 1/2 \rnext\r", 1},
    {"false starts at the Y before the first marker", "BY: xY SEEN-BY:\tSEEN-BY: 1/2\rnext\r", true,
     "BY: xY SEEN-BY:\tSEEN-BY: 1/2 \rnext\r", 1},
    {"marker closing the text", "Body\rSEEN-BY: ", true, "Body\rSEEN-BY: ", 0},
    {"first marker mid-line", "Body\rsee SEEN-BY: 1/2\rnext\r", true,
     "Body\rsee SEEN-BY: 1/2 \rnext\r", 1},
    {"CR LF line ends", "Body\r\nSEEN-BY: 1/2\r\n\x01PATH: 1/2\r\n\0"s, true,
     "Body\r\nSEEN-BY: 1/2 \r\n\x01PATH: 1/2 \r\n\0"s, 2},
    {"a line holding only an LF", "SEEN-BY: 1/2\r\n\rSEEN-BY: 3/4 \r", true,
     "SEEN-BY: 1/2 \r\n \rSEEN-BY: 3/4 \r", 2},
    {"bytes after the last CR carried over", "SEEN-BY: 1/2\r\x01PATH: 1/2\rtail\0junk"s, true,
     "SEEN-BY: 1/2 \r\x01PATH: 1/2 \rtail\0junk"s, 2},
    {"last block line without its CR", "SEEN-BY: 1/2\rSEEN-BY: 3/4", true,
     "SEEN-BY: 1/2 \rSEEN-BY: 3/4", 1},
    {"no CR after the first marker", "Body\rSEEN-BY: 1/2", true, "Body\rSEEN-BY: 1/2", 0},
    {"marker in the binary header", kFromTo + kSubjectDate + "\r" + kWordsAfterCr + kBody, true,
     kFromTo + kSubjectDate + " \r" + kWordsAfterCr + "Body \rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r\0"s,
     4},
    {"line ending in TAB", "SEEN-BY: 1/2\t\r", true, "SEEN-BY: 1/2\t \r", 1},
    {"path before the first SEEN-BY", "\x01PATH: 1/2\rBody\rSEEN-BY: 3/4\r", true,
     "\x01PATH: 1/2\rBody\rSEEN-BY: 3/4 \r", 1},
    {"path after the block extends it", "SEEN-BY: 1/2\rtext\rmore\r\x01PATH: 1/2\rend\r", true,
     "SEEN-BY: 1/2 \rtext \rmore \r\x01PATH: 1/2 \rend\r", 4},
    {"marker mid-line extends the block", "SEEN-BY: 1/2\rsee SEEN-BY: x\rend\r", true,
     "SEEN-BY: 1/2 \rsee SEEN-BY: x \rend\r", 2},
    {"marker cut by a CR ends the block", "SEEN-BY: 1/2\rSEEN-BY:\r x\r\x01PATH:\r", true,
     "SEEN-BY: 1/2 \rSEEN-BY:\r x\r\x01PATH:\r", 1},
    {"marker ending the text keeps the block open", "SEEN-BY: 1/2\rx\r\x01PATH: ", true,
     "SEEN-BY: 1/2 \rx \r\x01PATH: ", 2},
};

TEST(PadSeenByBlock, TableOfCases) {
  for (const PadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PaddedBlock got = pad_seen_by_block(c.input);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.text, c.output);
    EXPECT_EQ(got.lines_padded, c.lines_padded);
    // The check answers from the input alone, without a padded text, so a disagreement with the
    // padding on what counts as a block shows here.
    BlockCheck check = check_seen_by_block(c.input);
    EXPECT_EQ(check.found, c.found);
    EXPECT_EQ(check.lines_to_pad, c.lines_padded);
    // The model is the oracle for the generated texts, so it must pass the table too.
    PaddedBlock model = pad_seen_by_block_model(c.input);
    EXPECT_EQ(model.found, c.found);
    EXPECT_EQ(model.text, c.output);
    EXPECT_EQ(model.lines_padded, c.lines_padded);
    EXPECT_EQ(padding_invariant_violation(c.input, got), "");
  }
}

// Texts built from the bytes and fragments the rule turns on, markers cut
// mid-way included; the final cut to length cuts fragments too.
std::string generated_text(std::mt19937& random) {
  // The position in this list ties a fragment to its weight in kWeights: both hold 19 entries and
  // must be changed together. Indexes 0 and 5, the SEEN-BY marker and the space, are also used by
  // number below.
  static const std::vector<std::string> kFragments = {"SEEN-BY: ",
                                                      "\x01"
                                                      "PATH: ",
                                                      "SEEN-BY:",
                                                      "\r",
                                                      "\n",
                                                      " ",
                                                      "\0"s,
                                                      "\t",
                                                      "a",
                                                      "Z",
                                                      "5020/316",
                                                      "SEEN-",
                                                      "BY: ",
                                                      "\x01"
                                                      "PA",
                                                      "TH: ",
                                                      "\x01",
                                                      "\r\n",
                                                      "S",
                                                      "P"};
  // The weights add up to 70, so unscaled a CR is drawn 12 times in 70 and the whole SEEN-BY
  // marker 6 times in 70.
  static const std::vector<double> kWeights = {6, 4, 2, 12, 3, 8, 2, 2, 10, 4,
                                               4, 2, 2, 1,  1, 1, 3, 2, 1};
  // Each text gets its own mix, so that rare markers and lines already
  // ending in a space come up as well as dense blocks.
  std::vector<double> weights = kWeights;
  // At 0.05 the marker's weight falls from 6 to 0.3, which leaves many texts without a block; at 3
  // it rises to 18. A marker can still arise from neighbouring pieces, such as "SEEN-" followed by
  // "BY: ".
  const double kMarkerScales[] = {0.05, 1, 3};
  // At 6 the space weighs 48 instead of 8, so many CRs follow a space and blocks that need no
  // padding turn up.
  const double kSpaceScales[] = {1, 6};
  // The draws from random happen in a fixed order: two scales, the length, then the fragments.
  // Reordering them changes the texts a seed gives, and with them the counts the test checks at
  // its end.
  weights[0] *= kMarkerScales[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
  weights[5] *= kSpaceScales[std::uniform_int_distribution<std::size_t>(0, 1)(random)];
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  // Both ends are included, so an empty text is possible.
  std::uniform_int_distribution<std::size_t> length(0, 2000);
  std::size_t target = length(random);
  std::string text;
  while (text.size() < target) text += kFragments[pick(random)];
  // The loop stops at or past the target, so this only ever shortens. With a target of 5, a single
  // "SEEN-BY: " becomes "SEEN-".
  text.resize(target);
  return text;
}

// A CR-ended line without a trailing space after the first marker was left
// unpadded, so the block had ended before it.
bool ended_before_the_text(const std::string& padded_text) {
  // The text must hold a marker, which the caller makes sure of by testing found first. Without
  // one, the search for a CR would start at npos and the answer would be false.
  std::size_t first = padded_text.find("SEEN-BY: ");
  for (std::size_t cr = padded_text.find('\r', first); cr != std::string::npos;
       cr = padded_text.find('\r', cr + 1)) {
    // The index cannot run below zero, because the search starts on the marker's S and a CR can
    // only come after it. In "SEEN-BY: 1/2 \rnext\r" the second CR follows a t, so the block ended
    // before that line.
    if (padded_text[cr - 1] != ' ') return true;
  }
  // False does not prove that the block reached the end: copied lines that happen to end in a
  // space, or a tail without a CR, look the same. The count made from this is therefore a lower
  // bound.
  return false;
}

// One generator serves the 1000 texts of a seed, so text i comes up again only after the i texts
// before it have been drawn. The seed and index in a failure message are enough to find it.
TEST(PadSeenByBlock, GeneratedTextsMatchTheModel) {
  std::size_t not_found = 0, unchanged = 0, padded = 0, tail_copied = 0;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 random(seed);
    for (int i = 0; i < 1000; ++i) {
      std::string text = generated_text(random);
      PaddedBlock got = pad_seen_by_block(text);
      PaddedBlock want = pad_seen_by_block_model(text);
      // ASSERT ends the test at the first mismatch, where going on could repeat one fault for
      // thousands of texts.
      ASSERT_EQ(got.found, want.found) << "seed " << seed << " text " << i;
      ASSERT_EQ(got.text, want.text) << "seed " << seed << " text " << i;
      ASSERT_EQ(got.lines_padded, want.lines_padded) << "seed " << seed << " text " << i;
      BlockCheck check = check_seen_by_block(text);
      ASSERT_EQ(check.found, want.found) << "seed " << seed << " text " << i;
      ASSERT_EQ(check.lines_to_pad, want.lines_padded) << "seed " << seed << " text " << i;
      ASSERT_EQ(padding_invariant_violation(text, got), "") << "seed " << seed << " text " << i;
      if (!got.found)
        ++not_found;
      else if (got.lines_padded == 0)
        ++unchanged;
      else
        ++padded;
      // Counted apart from the three outcomes above, which exclude one another and add up to 5000:
      // a text with a copied tail is also in unchanged or padded.
      if (got.found && ended_before_the_text(got.text)) ++tail_copied;
    }
  }
  // Guards the generator: every outcome must come up often enough to mean something.
  EXPECT_GT(not_found, 100u);
  // These floors depend on the weights and scales in generated_text; a change there can fail them
  // with the padding still correct.
  EXPECT_GT(unchanged, 50u);
  EXPECT_GT(padded, 1000u);
  EXPECT_GT(tail_copied, 100u);
}

// Without the directory the test is skipped, but once it exists a missing message is a failure.
TEST(PadSeenByBlock, DerivedSampleMessages) {
  const std::filesystem::path directory = SBSPACER_SAMPLES_DIR "/derived";
  if (!std::filesystem::is_directory(directory)) GTEST_SKIP() << directory << " is absent";
  // Lines to pad per message; -1: the message has no SEEN-BY.
  const std::map<std::string, int> kToPad = {
      {"06023332_m2", 2}, {"989364a0_m15", 3}, {"9e238190_m0", 2},
      {"FF2375D0_m1", 5}, {"FF2375D0_m35", 6}, {"FF2398F0_m4", 7},
      {"NEWS1483_m0", 2}, {"daed77f0_m0", 2},  {"de335630_m0", -1}};
  // A value of -1 expects found to be false and no padded lines, whereas 0 would mean a block with
  // nothing left to pad. The map fixes only these counts; the text itself is compared with the
  // model's.
  for (const auto& [key, to_pad] : kToPad) {
    SCOPED_TRACE(key);
    const std::filesystem::path file =
        directory / ("derived_dzavalishin_history_1995_" + key + ".MSG");
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    std::string message = read_file(file.string());
    PaddedBlock got = pad_seen_by_block(message);
    EXPECT_EQ(got.found, to_pad >= 0);
    EXPECT_EQ(got.lines_padded, to_pad >= 0 ? static_cast<std::size_t>(to_pad) : 0u);
    PaddedBlock want = pad_seen_by_block_model(message);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.lines_padded, want.lines_padded);
    EXPECT_EQ(padding_invariant_violation(message, got), "");
  }
}

}  // namespace
}  // namespace sbspacer::testing
