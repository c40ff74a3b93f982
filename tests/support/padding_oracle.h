// The SEEN-BY padding rule written out step by step, slow on purpose: it
// searches the rest of the text again after every line, as the rule reads.
// The tests and the fuzzer hold the linear implementation against it, and
// judge the messages a run rewrote by it, so keep it literal rather than
// clever. Its markers are spelled out here, not taken from the
// implementation's header, so that a wrong constant there shows up as a
// mismatch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rewrite/pad_seen_by_block.h"

namespace sbspacer::testing {

inline constexpr std::string_view kSeenByText{"SEEN-BY: ", 9};
inline constexpr std::string_view kPathText{"\x01PATH: ", 7};

// A CR-ended line of the block, as [first byte, CR) in the text.
using BlockLine = std::pair<std::size_t, std::size_t>;

// The CR-ended lines of the SEEN-BY block: from the first "SEEN-BY: " on,
// one line after another for as long as the text after the line still holds
// a "SEEN-BY: " or an SOH "PATH: " anywhere. A last line without its CR is
// not one of them.
inline std::vector<BlockLine> seen_by_block_lines(std::string_view text) {
  std::vector<BlockLine> lines;
  std::size_t start = text.find(kSeenByText);
  if (start == std::string_view::npos) return lines;
  for (;;) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) break;
    lines.emplace_back(start, cr);
    start = cr + 1;
    const std::string_view rest = text.substr(start);
    if (rest.find(kSeenByText) == std::string_view::npos &&
        rest.find(kPathText) == std::string_view::npos) {
      break;
    }
  }
  return lines;
}

inline bool ends_in_space(std::string_view text, BlockLine line) {
  return line.second > line.first && text[line.second - 1] == ' ';
}

// The text with one space put before the CR of each block line that does
// not end in one; everything else is copied as it is.
inline PaddedBlock pad_seen_by_block_model(std::string_view text) {
  PaddedBlock result;
  result.found = text.find(kSeenByText) != std::string_view::npos;
  std::size_t copied = 0;
  for (const BlockLine& line : seen_by_block_lines(text)) {
    result.text += text.substr(copied, line.second - copied);
    if (!ends_in_space(text, line)) {
      result.text += ' ';
      ++result.lines_padded;
    }
    copied = line.second;
  }
  result.text += text.substr(copied);
  return result;
}

// The text as a run leaves it once padded.
inline std::string padded(std::string_view text) {
  return pad_seen_by_block_model(text).text;
}

// How many block lines of `text` lack their trailing space.
inline std::size_t lines_to_pad(std::string_view text) {
  return pad_seen_by_block_model(text).lines_padded;
}

// Where `after` is `before` with spaces put in, each just before one of
// `before`'s CRs: the offsets in `before` of those CRs. `problem` says what
// else differs; empty when nothing does.
struct InsertedSpaces {
  std::vector<std::size_t> before_cr;
  std::string problem;
};

// Walks both texts once.
inline InsertedSpaces inserted_spaces(std::string_view before, std::string_view after) {
  InsertedSpaces spaces;
  std::size_t i = 0;
  for (std::size_t j = 0; j < after.size(); ++j) {
    if (i < before.size() && before[i] == after[j]) {
      ++i;
    } else if (after[j] == ' ' && i < before.size() && before[i] == '\r' && j + 1 < after.size() &&
               after[j + 1] == '\r') {
      spaces.before_cr.push_back(i);
    } else {
      spaces.problem = "a byte other than a space before a CR differs at offset " +
                       std::to_string(j) + " of the new text";
      return spaces;
    }
  }
  if (i != before.size()) {
    spaces.problem = "the new text lacks the last " + std::to_string(before.size() - i) + " bytes";
  }
  return spaces;
}

// Checks an implementation's result against `input` without the model: the
// output is the input with exactly `lines_padded` spaces put in, each one
// just before a CR that ends a line not already ending in a space, none
// before the first marker. Returns what is wrong, or "" when all holds.
inline std::string padding_invariant_violation(std::string_view input, const PaddedBlock& padded) {
  const std::string& output = padded.text;
  if (!padded.found) {
    if (input.find(kSeenByText) != std::string_view::npos) return "marker present but not found";
    if (output != input) return "text changed without a marker";
    if (padded.lines_padded != 0) return "lines counted without a marker";
    return "";
  }
  if (output.size() != input.size() + padded.lines_padded) return "length is not input + padded";
  const std::size_t first_marker = input.find(kSeenByText);
  if (first_marker == std::string_view::npos) return "found without a marker";
  const InsertedSpaces spaces = inserted_spaces(input, output);
  if (!spaces.problem.empty()) return spaces.problem;
  for (const std::size_t cr : spaces.before_cr) {
    if (cr < first_marker) return "space put in before the first marker";
    if (cr > first_marker && input[cr - 1] == ' ') return "space added to a line ending in one";
  }
  if (spaces.before_cr.size() != padded.lines_padded) {
    return "lines_padded differs from spaces put in";
  }
  return "";
}

struct PaddingVerdict {
  std::string problem;  // empty when `after` is `before` padded exactly
  std::size_t spaces_inserted = 0;
};

// Judges a rewritten message: `after` must be `before` with one space
// inserted before the CR of each block line that lacked one and nothing
// else, and every block line of `after` must end in a space.
inline PaddingVerdict check_padding(std::string_view before, std::string_view after) {
  PaddingVerdict verdict;
  const InsertedSpaces spaces = inserted_spaces(before, after);
  verdict.problem = spaces.problem;
  if (!verdict.problem.empty()) return verdict;
  verdict.spaces_inserted = spaces.before_cr.size();

  std::vector<std::size_t> expected;
  for (const BlockLine& line : seen_by_block_lines(before)) {
    if (!ends_in_space(before, line)) expected.push_back(line.second);
  }
  if (spaces.before_cr != expected) {
    verdict.problem = std::to_string(spaces.before_cr.size()) + " spaces inserted where " +
                      std::to_string(expected.size()) +
                      " block lines lacked one, or not at their ends";
    return verdict;
  }
  for (const BlockLine& line : seen_by_block_lines(after)) {
    if (!ends_in_space(after, line)) {
      verdict.problem = "block line at offset " + std::to_string(line.first) +
                        " of the new text does not end in a space";
      return verdict;
    }
  }
  return verdict;
}

}  // namespace sbspacer::testing
