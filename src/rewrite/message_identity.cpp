#include "rewrite/message_identity.h"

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
  const std::size_t end = message.find_first_of(std::string_view("\r\0", 2), start);
  return trimmed(message.substr(start, end == std::string_view::npos ? end : end - start));
}

bool starts_line(std::string_view message, std::size_t at) {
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
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool are_versions_of_one_message(std::string_view a, std::string_view b) {
  const std::optional<std::string_view> id_a = message_id_of(a);
  const std::optional<std::string_view> id_b = message_id_of(b);
  if (id_a && id_b) return *id_a == *id_b;
  if (a.size() < kIdentifyingHeaderLength || b.size() < kIdentifyingHeaderLength) return a == b;
  return a.substr(0, kIdentifyingHeaderLength) == b.substr(0, kIdentifyingHeaderLength);
}

}  // namespace sbspacer
