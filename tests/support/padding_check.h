// Judging a rewritten message against the bytes it had before, without the
// program's padding code: the rule is restated here from what the program
// promises, so a mistake in the program cannot hide behind the same mistake.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sbspacer::testing {

inline constexpr std::string_view kSeenByText = "SEEN-BY: ";
inline constexpr std::string_view kPathText = "\x01PATH: ";

// The CR-ended lines of the SEEN-BY block, as [first byte, CR) pairs: from
// the first "SEEN-BY: " through the line that holds the last "SEEN-BY: " or
// SOH "PATH: ". A last line without its CR is not one of them.
inline std::vector<std::pair<std::size_t, std::size_t>> seen_by_block_lines(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  const std::size_t first = text.find(kSeenByText);
  if (first == std::string_view::npos) return lines;
  std::size_t last = text.rfind(kSeenByText);
  const std::size_t last_path = text.rfind(kPathText);
  if (last_path != std::string_view::npos && last_path > last) last = last_path;
  std::size_t start = first;
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) break;
    lines.emplace_back(start, cr);
    start = cr + 1;
    if (last < start) break;
  }
  return lines;
}

inline bool ends_in_space(std::string_view text, std::pair<std::size_t, std::size_t> line) {
  return line.second > line.first && text[line.second - 1] == ' ';
}

// How many block lines of `text` lack their trailing space.
inline std::size_t lines_to_pad(std::string_view text) {
  std::size_t count = 0;
  for (const auto& line : seen_by_block_lines(text))
    if (!ends_in_space(text, line)) ++count;
  return count;
}

struct PaddingVerdict {
  std::string problem;  // empty when `after` is `before` padded exactly
  std::size_t spaces_inserted = 0;
};

// `after` must be `before` with one space inserted before the CR of each
// block line that lacked one and nothing else, and every block line of
// `after` must end in a space.
inline PaddingVerdict check_padding(std::string_view before, std::string_view after) {
  PaddingVerdict verdict;
  std::vector<std::size_t> inserted_before_cr;  // offsets in `before` of the CRs given a space
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < after.size()) {
    if (i < before.size() && before[i] == after[j]) {
      ++i;
      ++j;
    } else if (after[j] == ' ' && i < before.size() && before[i] == '\r' && j + 1 < after.size() &&
               after[j + 1] == '\r') {
      inserted_before_cr.push_back(i);
      ++j;
    } else {
      verdict.problem = "a byte other than a space before a CR differs at offset " +
                        std::to_string(j) + " of the new text";
      return verdict;
    }
  }
  if (i != before.size()) {
    verdict.problem = "the new text lacks the last " + std::to_string(before.size() - i) + " bytes";
    return verdict;
  }
  verdict.spaces_inserted = inserted_before_cr.size();

  std::vector<std::size_t> expected;
  for (const auto& line : seen_by_block_lines(before)) {
    if (!ends_in_space(before, line)) expected.push_back(line.second);
  }
  if (inserted_before_cr != expected) {
    verdict.problem = std::to_string(inserted_before_cr.size()) + " spaces inserted where " +
                      std::to_string(expected.size()) +
                      " block lines lacked one, or not at their ends";
    return verdict;
  }
  for (const auto& line : seen_by_block_lines(after)) {
    if (!ends_in_space(after, line)) {
      verdict.problem = "block line at offset " + std::to_string(line.first) +
                        " of the new text does not end in a space";
      return verdict;
    }
  }
  return verdict;
}

}  // namespace sbspacer::testing
