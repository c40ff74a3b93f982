// The rules of DOS file names, as pure text functions: which bytes a name
// may hold, ASCII letter case, 8.3 names and DIR wildcards. No system call:
// the look-ups (dos_names.h) and the interpreter's commands both build on it.
//
// A DOS name is a base of 1-8 name bytes, optionally a dot and an extension
// of 0-3 name bytes. Its 11-byte form pads the base to 8 and the extension
// to 3 with blanks, upper-cased: the form DIR shows, sorts and matches.
// Letter case is ASCII only; bytes 128-255 are name bytes of no case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sbspacer {

inline constexpr std::size_t kDosBaseLength = 8;
inline constexpr std::size_t kDosExtensionLength = 3;
inline constexpr std::size_t kDosPaddedLength = kDosBaseLength + kDosExtensionLength;

// Inline: the index hashes and compares names a byte at a time with these.
constexpr bool is_ascii_lower_case(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_upper_case(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_letter(char c) {
  return is_ascii_lower_case(c) || is_ascii_upper_case(c);
}
constexpr char ascii_lower_byte(char c) {
  return is_ascii_upper_case(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper_byte(char c) {
  return is_ascii_lower_case(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether DOS allows this byte in a file name (letters, digits, bytes
// 128-255 and ! # $ % & ' ( ) - @ ^ _ ` { } ~). No other byte may appear in
// a name that goes into a command line.
bool is_dos_name_byte(unsigned char byte);

// Whether the name is a valid 8.3 DOS name; wildcards and path separators are not.
bool is_dos_8_3_name(std::string_view name);

// The 11-byte upper-case form of a valid 8.3 name.
std::string dos_padded_form(std::string_view name);

// The 11-byte upper-case pattern a DIR filespec stands for, `?` where any
// byte (or the blank padding) matches. An empty filespec means `*.*`, one
// without a dot means the base with any extension. No pattern when the
// filespec cannot match any name: a path, a drive, a field too long, a byte
// DOS does not allow in a name.
std::optional<std::string> dos_filespec_pattern(std::string_view filespec);

// Whether an 11-byte name form matches an 11-byte pattern.
bool dos_pattern_matches(std::string_view pattern, std::string_view padded_name);

}  // namespace sbspacer
