#include "pass/listing_reader.h"

namespace sbspacer {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfText = '\x1a';  // Ctrl-Z

// The next byte without taking it, or -1 at the end of the listing.
int peek_byte(ListingReader& reader) {
  if (reader.ended) return -1;
  if (reader.position == reader.filled) {
    reader.filled = at_step(FailureSite::kReadListing, [&] {
      return read_some(reader.file, reader.buffer.data(), reader.buffer.size());
    });
    reader.position = 0;
    if (reader.filled == 0) {
      reader.ended = true;
      return -1;
    }
  }
  char byte = reader.buffer[reader.position];
  if (byte == kEndOfText) {
    reader.ended = true;
    return -1;
  }
  return static_cast<unsigned char>(byte);
}

// A byte that ends, splits or is left out of a line; every other byte is
// taken as it is.
bool is_plain(char c) {
  return c != kCarriageReturn && c != kLineFeed && c != kNul && c != kEndOfText;
}

}  // namespace

ListingReader open_listing(Directory& directory, std::string_view dos_name) {
  ListingReader reader;
  reader.file = at_step(FailureSite::kOpenListing,
                        [&] { return open_existing_for_reading(directory, dos_name); });
  return reader;
}

bool listing_at_end(ListingReader& reader) {
  return peek_byte(reader) < 0;
}

std::string read_listing_line(ListingReader& reader) {
  std::string line;
  bool after_line_feed = false;
  for (int byte = peek_byte(reader); byte >= 0; byte = peek_byte(reader)) {
    // A run of plain bytes in the buffer is taken at once: a listing line
    // is mostly that, and one byte at a time costs more than the read.
    const char* const from = reader.buffer.data() + reader.position;
    const char* const end = reader.buffer.data() + reader.filled;
    const char* plain = from;
    while (plain != end && is_plain(*plain)) ++plain;
    if (plain != from) {
      line.append(from, plain);
      reader.position += static_cast<std::size_t>(plain - from);
      after_line_feed = false;
      continue;
    }
    ++reader.position;
    char c = static_cast<char>(byte);
    if (c == kNul) continue;
    if (c == kCarriageReturn && !after_line_feed) {
      if (peek_byte(reader) == kLineFeed) ++reader.position;
      return line;
    }
    line.push_back(c);
    after_line_feed = c == kLineFeed;
  }
  return line;
}

void close_listing(ListingReader& reader) {
  at_step(FailureSite::kReadListing, [&] { return close_file(reader.file); });
}

}  // namespace sbspacer
