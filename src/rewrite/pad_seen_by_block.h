// Padding the SEEN-BY block of a stored message: the echomail control lines
// that begin with "SEEN-BY: " and the SOH "PATH: " line after them.
//
// The block is found by byte search, not by parsing the message: it starts
// at the first "SEEN-BY: " anywhere in the text (inside the binary header
// too) and takes line after line, each ended by a lone CR, for as long as a
// "SEEN-BY: " or SOH "PATH: " still follows somewhere. Each block line that
// does not end with a space gets one; every other byte stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sbspacer {

inline constexpr std::string_view kSeenByMarker = "SEEN-BY: ";
inline constexpr std::string_view kPathMarker = "\x01PATH: ";

struct PaddedBlock {
  bool found = false;  // the text holds a "SEEN-BY: " marker
  std::string text;    // the padded text; the input itself when nothing was padded
  std::size_t lines_padded = 0;
};

struct BlockCheck {
  bool found = false;  // the text holds a "SEEN-BY: " marker
  std::size_t lines_to_pad = 0;
};

// Pure: no input or output, any byte string. Runs in time linear in the text.
PaddedBlock pad_seen_by_block(std::string_view message_text);

// What pad_seen_by_block would find, without making the padded text: for
// the message that needs none, which is most of them.
BlockCheck check_seen_by_block(std::string_view message_text);

}  // namespace sbspacer
