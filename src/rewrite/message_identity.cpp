/*
 * Compares a leftover's text with a kept one and finds a message's MSGID, both on the raw bytes.
 * The comparison pads both texts first, so an unpadded message equals its padded copy; the search
 * begins behind the header and takes a marker only at a line's start.
 */
#include "rewrite/message_identity.h"

#include <string>

#include "rewrite/pad_seen_by_block.h"

namespace sbspacer {
namespace {

constexpr std::string_view kMessageIdKludge = "\x01MSGID:";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return value;
}

// The kludge's value from `start` (just after "MSGID:") to the line's end.
std::string_view value_from(std::string_view message, std::size_t start) {
  // The explicit length 2 keeps the NUL in the set, which a plain C string would end before.
  const std::size_t end = message.find_first_of(std::string_view("\r\0", 2), start);
  return trimmed(message.substr(start, end == std::string_view::npos ? end : end - start));
}

bool starts_line(std::string_view message, std::size_t at) {
  // The body's first byte has no line end before it. Later, with a body of CR, LF, marker, `at` is
  // 192: LF at 191, CR at 190, so a line starts there.
  if (at == kStoredHeaderLength) return true;
  if (message[at - 1] == '\r') return true;
  return message[at - 1] == '\n' && at - 1 > kStoredHeaderLength && message[at - 2] == '\r';
}

}  // namespace

std::optional<std::string_view> message_id_of(std::string_view message) {
  if (message.size() <= kStoredHeaderLength) return std::nullopt;
  for (std::size_t at = message.find(kMessageIdKludge, kStoredHeaderLength);
       at != std::string_view::npos; at = message.find(kMessageIdKludge, at + 1)) {
    if (!starts_line(message, at)) continue;
    const std::string_view value = value_from(message, at + kMessageIdKludge.size());
    // The first kludge line decides: with an empty value, later ones are not tried.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool holds_same_text(std::string_view kept, std::string_view leftover) {
  const std::string a = pad_seen_by_block(kept).text;
  const std::string b = pad_seen_by_block(leftover).text;
  if (a.size() < kStoredHeaderLength || b.size() < kStoredHeaderLength) return a == b;
  const std::string_view view_a(a);
  const std::string_view view_b(b);
  return view_a.substr(0, kIdentifyingHeaderLength) == view_b.substr(0, kIdentifyingHeaderLength) &&
         view_a.substr(kStoredHeaderLength) == view_b.substr(kStoredHeaderLength);
}

}  // namespace sbspacer
