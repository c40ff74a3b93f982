#include "rewrite/pad_seen_by_block.h"

#include <string.h>  // memrchr

#include <cstring>

namespace sbspacer {
namespace {

constexpr char kLineEnd = '\r';
constexpr char kSpace = ' ';

// Start of the first occurrence of `marker` in `text`, or npos. memchr
// runs vectorised over the bytes that cannot start the marker, and the
// rest of it is compared only where its first byte stands: a few times
// cheaper than memmem over a message's text.
std::size_t first_occurrence(std::string_view text, std::string_view marker) {
  std::size_t at = 0;
  while (text.size() - at >= marker.size()) {
    const void* hit =
        std::memchr(text.data() + at, marker.front(), text.size() - at - marker.size() + 1);
    if (hit == nullptr) return std::string_view::npos;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at + 1, marker.data() + 1, marker.size() - 1) == 0) return at;
    ++at;
  }
  return std::string_view::npos;
}

// Start of the last occurrence of `marker` in `text`, or npos. Scans back
// from the end, where the block of a stored message stands.
std::size_t last_occurrence(std::string_view text, std::string_view marker) {
  if (text.size() < marker.size()) return std::string_view::npos;
  std::size_t limit = text.size() - marker.size() + 1;  // starts before this can hold it
  while (limit > 0) {
    const void* hit = ::memrchr(text.data(), marker.front(), limit);
    if (hit == nullptr) return std::string_view::npos;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(at, marker.size(), marker) == 0) return at;
    limit = at;
  }
  return std::string_view::npos;
}

}  // namespace

PaddedBlock pad_seen_by_block(std::string_view message_text) {
  PaddedBlock result;
  const std::size_t block_start = first_occurrence(message_text, kSeenByMarker);
  if (block_start == std::string_view::npos) {
    result.text = message_text;
    return result;
  }
  result.found = true;

  // A line is taken as long as a marker starts after its predecessor's CR,
  // so the block goes on through the line that holds the last marker.
  std::size_t last_marker = last_occurrence(message_text, kSeenByMarker);
  std::size_t last_path = last_occurrence(message_text, kPathMarker);
  if (last_path != std::string_view::npos && last_path > last_marker) last_marker = last_path;

  std::string& out = result.text;
  out.reserve(message_text.size() + 64);
  out.append(message_text.substr(0, block_start));
  std::size_t line_start = block_start;
  for (;;) {
    const void* hit =
        std::memchr(message_text.data() + line_start, kLineEnd, message_text.size() - line_start);
    // A last line without its CR is carried over as it is.
    if (hit == nullptr) break;
    std::size_t line_end =
        static_cast<std::size_t>(static_cast<const char*>(hit) - message_text.data());
    out.append(message_text.substr(line_start, line_end - line_start));
    if (line_end == line_start || message_text[line_end - 1] != kSpace) {
      out.push_back(kSpace);
      ++result.lines_padded;
    }
    out.push_back(kLineEnd);
    line_start = line_end + 1;
    if (last_marker < line_start) break;
  }
  out.append(message_text.substr(line_start));
  return result;
}

}  // namespace sbspacer
