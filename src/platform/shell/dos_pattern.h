// DOS 8.3 names and DIR wildcards, as pure text functions.
//
// A DOS name is a base of 1-8 name bytes, optionally a dot and an extension
// of 0-3 name bytes. Its 11-byte form pads the base to 8 and the extension
// to 3 with blanks, upper-cased: the form DIR shows, sorts and matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sbspacer {

inline constexpr std::size_t kDosBaseLength = 8;
inline constexpr std::size_t kDosExtensionLength = 3;
inline constexpr std::size_t kDosPaddedLength = kDosBaseLength + kDosExtensionLength;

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
