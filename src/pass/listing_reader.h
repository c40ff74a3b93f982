// Reading the directory listing "temp" line by line, with the byte rules of
// a DOS text file:
//   - a line runs up to the next CR, which is not part of it; an LF right
//     after that CR is skipped;
//   - a lone LF, and a CR right after an LF of the same line, are ordinary bytes;
//   - NUL bytes are dropped;
//   - a Ctrl-Z ends the listing like the physical end of the file: a line
//     cut short by it is returned as far as it goes, nothing after it is read.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "failure/failure.h"  // its failures
#include "platform/files/files.h"

namespace sbspacer {

struct ListingReader {
  OpenFile file;
  std::array<char, 16384> buffer{};
  std::size_t position = 0;  // next unread byte in buffer
  std::size_t filled = 0;    // bytes of buffer holding file data
  bool ended = false;        // the physical end or a Ctrl-Z was reached
};

ListingReader open_listing(Directory& directory, std::string_view dos_name);

// True when no byte is left before the physical end of the file or a Ctrl-Z.
bool listing_at_end(ListingReader& reader);

std::string read_listing_line(ListingReader& reader);

void close_listing(ListingReader& reader);

}  // namespace sbspacer
