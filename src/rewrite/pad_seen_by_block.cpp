#include "rewrite/pad_seen_by_block.h"

#include <string.h>  // memrchr

#include <cstring>

namespace sbspacer {
namespace {

constexpr char kLineEnd = '\r';
constexpr char kSpace = ' ';
constexpr std::size_t kNone = std::string_view::npos;
// The Y of "SEEN-BY: ": a capital rare in text, where a capital S is not.
constexpr std::size_t kSeenByPivot = kSeenByMarker.find('Y');

// Start of the first occurrence of `marker` in `text`, or kNone. memchr
// runs vectorised from one place of the marker's byte at `pivot` to the
// next, and the marker is compared only there: a few times cheaper than
// memmem over a message's text, the more so for a pivot byte rare in mail.
std::size_t first_occurrence(std::string_view text, std::string_view marker, std::size_t pivot) {
  if (text.size() < marker.size()) return kNone;
  const std::size_t last = text.size() - marker.size() + pivot;  // the pivot's last place
  std::size_t from = pivot;
  while (from <= last) {
    const void* hit = std::memchr(text.data() + from, marker[pivot], last - from + 1);
    if (hit == nullptr) return kNone;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at - pivot, marker.data(), marker.size()) == 0) return at - pivot;
    from = at + 1;
  }
  return kNone;
}

// Start of the last occurrence of `marker` in `text`, or kNone. Scans back
// from the end, where the block of a stored message stands.
std::size_t last_occurrence(std::string_view text, std::string_view marker) {
  if (text.size() < marker.size()) return kNone;
  std::size_t limit = text.size() - marker.size() + 1;  // starts before this can hold it
  while (limit > 0) {
    const void* hit = ::memrchr(text.data(), marker.front(), limit);
    if (hit == nullptr) return kNone;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(at, marker.size(), marker) == 0) return at;
    limit = at;
  }
  return kNone;
}

// Walks the block of `text`: calls on_line(start, end) for each of its
// lines ended by a CR, `end` being the CR's place. False when the text has
// no block.
template <typename OnLine>
bool walk_block(std::string_view text, OnLine on_line) {
  const std::size_t block_start = first_occurrence(text, kSeenByMarker, kSeenByPivot);
  if (block_start == kNone) return false;
  // A line is taken as long as a marker starts after its predecessor's CR,
  // so the block goes on through the line that holds the last marker.
  std::size_t last_marker = last_occurrence(text, kSeenByMarker);
  std::size_t last_path = last_occurrence(text, kPathMarker);
  if (last_path != kNone && last_path > last_marker) last_marker = last_path;

  std::size_t line_start = block_start;
  for (;;) {
    const void* hit = std::memchr(text.data() + line_start, kLineEnd, text.size() - line_start);
    // A last line without its CR is carried over as it is.
    if (hit == nullptr) break;
    std::size_t line_end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    on_line(line_start, line_end);
    line_start = line_end + 1;
    if (last_marker < line_start) break;
  }
  return true;
}

bool lacks_space(std::string_view text, std::size_t line_start, std::size_t line_end) {
  return line_end == line_start || text[line_end - 1] != kSpace;
}

}  // namespace

BlockCheck check_seen_by_block(std::string_view message_text) {
  BlockCheck result;
  result.found = walk_block(message_text, [&](std::size_t start, std::size_t end) {
    if (lacks_space(message_text, start, end)) ++result.lines_to_pad;
  });
  return result;
}

PaddedBlock pad_seen_by_block(std::string_view message_text) {
  PaddedBlock result;
  std::string& out = result.text;
  std::size_t copied = 0;  // the text before this is in `out`
  result.found = walk_block(message_text, [&](std::size_t start, std::size_t end) {
    if (!lacks_space(message_text, start, end)) return;
    if (out.empty()) out.reserve(message_text.size() + 64);
    out.append(message_text.substr(copied, end - copied));
    out.push_back(kSpace);
    copied = end;
    ++result.lines_padded;
  });
  out.append(message_text.substr(copied));
  return result;
}

}  // namespace sbspacer
