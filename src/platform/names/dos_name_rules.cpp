/*
 * Turns DOS names and DIR filespecs into 11-byte upper-case forms of equal layout, so that
 * matching is one walk over equal positions with no wildcard search. Both are cut at the first dot
 * into base and extension. Padding a name does not validate it, so the 8.3 check belongs before
 * it, while a filespec is checked as its pattern is built. No state is kept between calls.
 */
#include "platform/names/dos_name_rules.h"

#include <algorithm>
#include <cstring>

namespace sbspacer {
namespace {

struct NameFields {
  std::string_view base;
  std::string_view extension;
  bool has_dot;
};

// A second dot stays in the extension ("A.B.C" gives "B.C"), where the name-byte check later
// rejects it. `has_dot` tells "FOO" from "FOO.", whose extensions are both empty.
NameFields split_at_dot(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

bool all_name_bytes(std::string_view field) {
  for (char c : field) {
    if (!is_dos_name_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// One field of a filespec, blank-padded to `width`; `*` turns the rest of
// the field into `?` and whatever follows it in the field is ignored, as DOS does.
std::optional<std::string> field_pattern(std::string_view field, std::size_t width) {
  std::string result;
  for (char c : field) {
    if (c == '*') {
      // The subtraction cannot wrap: the length check below keeps `result` within `width`. After a
      // full field `*` adds nothing, so "ABCDEFGH*" is accepted.
      result.append(width - result.size(), '?');
      return result;
    }
    if (result.size() == width) return std::nullopt;
    if (c != '?' && !is_dos_name_byte(static_cast<unsigned char>(c))) return std::nullopt;
    result.push_back(c);
  }
  result.append(width - result.size(), ' ');
  return result;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower_byte(c);
  return result;
}

std::string ascii_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_upper_byte(c);
  return result;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Compared in place: a directory scan calls this once per entry.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower_byte(x) == ascii_lower_byte(y); });
}

bool is_dos_name_byte(unsigned char byte) {
  if (byte >= 128) return true;
  const char c = static_cast<char>(byte);
  if (is_ascii_letter(c) || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, so byte 0 has to be excluded separately.
  return std::strchr("!#$%&'()-@^_`{}~", byte) != nullptr && byte != 0;
}

bool is_dos_8_3_name(std::string_view name) {
  NameFields fields = split_at_dot(name);
  if (fields.base.empty() || fields.base.size() > kDosBaseLength) return false;
  if (fields.extension.size() > kDosExtensionLength) return false;
  return all_name_bytes(fields.base) && all_name_bytes(fields.extension);
}

std::string dos_padded_form(std::string_view name) {
  NameFields fields = split_at_dot(name);
  std::string result = ascii_upper(fields.base);
  // resize would also cut a longer base, hence the need for a valid name: "a.msg" becomes "A",
  // seven blanks, "MSG".
  result.resize(kDosBaseLength, ' ');
  result += ascii_upper(fields.extension);
  result.resize(kDosPaddedLength, ' ');
  return result;
}

std::optional<std::string> dos_filespec_pattern(std::string_view filespec) {
  // "." is the current directory itself, which DOS lists in full.
  if (filespec.empty() || filespec == ".") filespec = "*.*";
  NameFields fields = split_at_dot(filespec);
  if (fields.base.empty()) return std::nullopt;
  auto base = field_pattern(fields.base, kDosBaseLength);
  auto extension = field_pattern(fields.has_dot ? fields.extension : "*", kDosExtensionLength);
  if (!base || !extension) return std::nullopt;
  return ascii_upper(*base + *extension);
}

bool dos_pattern_matches(std::string_view pattern, std::string_view padded_name) {
  if (pattern.size() != kDosPaddedLength || padded_name.size() != kDosPaddedLength) return false;
  for (std::size_t i = 0; i < kDosPaddedLength; ++i) {
    // `?` is a wildcard only in the pattern, and it accepts padding too: "A?" matches "A" as well
    // as "AB".
    if (pattern[i] != '?' && ascii_upper_byte(pattern[i]) != ascii_upper_byte(padded_name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace sbspacer
