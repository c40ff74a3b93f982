/*
 * Condenses a listing into a ListingShape, one line at a time and in order, then judges from that
 * summary alone whether the listing is complete. Each line is sorted as file line, blank or other
 * text, and only counts, flags and the latest other text are kept. The checks at the end change
 * nothing in the shape, and their answer holds for the whole listing only once its last line has
 * been taken.
 */
#include "pass/closing_lines.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "pass/listing_line.h"
#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Trims the front as well as the end; the result is a view into the caller's bytes.
std::string_view without_end_blanks(std::string_view line) {
  while (!line.empty() && is_blank_byte(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank_byte(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_blank_byte(text[end])) ++end;
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

bool is_word(std::string_view word, std::string_view expected) {
  return equal_ignoring_ascii_case(word, expected);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits, their thousands apart by ',' or '.' as the shell writes them.
bool is_number(std::string_view word) {
  // A digit is required at both ends, so "," and "12." are no numbers; how the digits are grouped
  // is not checked.
  if (word.empty() || !is_digit(word.front()) || !is_digit(word.back())) return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return is_digit(c) || c == ',' || c == '.'; });
}

std::uint64_t number_value(std::string_view word) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : word) {
    if (!is_digit(c)) continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Stays at the maximum instead of wrapping round, so an absurdly long count cannot turn into a
    // small one that seems to match.
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
  }
  return value;
}

bool holds_ignoring_case(std::string_view line, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
    if (equal_ignoring_ascii_case(line.substr(at, word.size()), word)) return true;
  }
  return false;
}

std::string_view without_closing_period(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// "... 262,111,744 bytes free", a period after it or not.
bool says_bytes_free(std::string_view text) {
  const std::vector<std::string_view> words = words_of(without_closing_period(text));
  const std::size_t n = words.size();
  return n >= 3 && is_number(words[n - 3]) && is_word(words[n - 2], "bytes") &&
         is_word(words[n - 1], "free");
}

// The pattern a shell names after "not found": one word, or a quoted text.
bool is_named_pattern(std::string_view rest) {
  if (rest.starts_with("- ")) rest = without_end_blanks(rest.substr(2));
  if (rest.empty()) return true;
  // A quoted pattern may hold blanks. The size check keeps a lone quote from serving as its own
  // closing quote.
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'')) {
    return rest.back() == rest.front();
  }
  return words_of(rest).size() == 1;
}

// "File [PATTERN] not found[.] [[- ]PATTERN]".
bool says_nothing_found(std::string_view text) {
  const std::vector<std::string_view> words = words_of(text);
  if (words.size() < 3 || !is_word(words[0], "file")) return false;
  // "File not found" has "not" at index 1, "File *.MSG not found" at index 2; a longer pattern
  // before "not" is refused.
  const std::size_t not_at = is_word(words[1], "not") ? 1 : 2;
  if (words.size() < not_at + 2 || !is_word(words[not_at], "not")) return false;
  const std::string_view found = words[not_at + 1];
  if (!is_word(without_closing_period(found), "found")) return false;
  // The words are views into text, so the pointer difference is an offset: in "File not found -
  // X", found starts at 9 and the rest at 14.
  const std::size_t rest_at = static_cast<std::size_t>(found.data() - text.data()) + found.size();
  return is_named_pattern(without_end_blanks(text.substr(rest_at)));
}

// The files a closing line counts: "2 file(s)", "in 2 files", "in 1 file";
// 0 when it counts none.
std::uint64_t files_counted_by(std::string_view line) {
  const std::vector<std::string_view> words = words_of(line);
  std::uint64_t counted = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if ((is_word(word, "file(s)") || is_word(word, "files") || is_word(word, "file")) &&
        is_number(words[i - 1])) {
      counted = std::max(counted, number_value(words[i - 1]));
    }
  }
  return counted;
}

}  // namespace

void take_listing_line(ListingShape& shape, std::string_view listing_line) {
  if (is_file_line(listing_line)) {
    // A blank or other line has already ended the block of file lines, so another one here is out
    // of place.
    if (shape.past_file_lines) shape.stray_line = true;
    ++shape.file_lines;
    shape.last_text_is_file_line = true;
    return;
  }
  const std::string_view text = without_end_blanks(listing_line);
  if (text.empty()) {
    if (shape.file_lines > 0) shape.past_file_lines = true;
    return;
  }
  const bool counts = holds_ignoring_case(text, "bytes");
  // Text ahead of the first file line is the heading and may say anything.
  if (shape.file_lines > 0) {
    shape.past_file_lines = true;
    if (!counts) shape.stray_line = true;
  }
  if (counts) shape.files_counted = std::max(shape.files_counted, files_counted_by(text));
  shape.last_text_is_file_line = false;
  shape.last_text = text;
}

bool has_closing_lines(const ListingShape& shape) {
  // A file line leaves last_text as it was, so without the flag an earlier text could pass for the
  // ending.
  if (shape.stray_line || shape.last_text_is_file_line) return false;
  if (says_bytes_free(shape.last_text)) return true;
  return shape.file_lines == 0 && says_nothing_found(shape.last_text);
}

bool lists_every_file_counted(const ListingShape& shape) {
  // With no file line read, "2 file(s) 423 bytes" gives 2 against 0 and fails.
  return shape.files_counted <= shape.file_lines;
}

bool listing_is_whole(const ListingShape& shape) {
  return has_closing_lines(shape) && lists_every_file_counted(shape);
}

}  // namespace sbspacer
