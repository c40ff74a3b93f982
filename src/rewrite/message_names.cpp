/*
 * Builds the names of a message's files from its base name and takes a base name back out of a
 * directory entry, letting through only what is_message_base_name accepts. The builders do not
 * check the base name they are given.
 */
#include "rewrite/message_names.h"

#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

std::string name_of(std::string_view base_name, std::string_view extension) {
  std::string name(base_name);
  name += '.';
  name += extension;
  return name;
}

}  // namespace

bool is_message_base_name(std::string_view base_name) {
  bool valid = !base_name.empty() && base_name.size() <= kMaxBaseNameLength;
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  for (char c : base_name) valid = valid && is_dos_name_byte(static_cast<unsigned char>(c));
  return valid;
}

std::string message_name_of(std::string_view base_name) {
  return name_of(base_name, kMessageExtension);
}

std::string scratch_name_of(std::string_view base_name) {
  return name_of(base_name, kScratchExtension);
}

std::string aside_name_of(std::string_view base_name) {
  return name_of(base_name, kAsideExtension);
}

std::optional<std::string> base_name_of_entry(std::string_view entry, std::string_view extension) {
  if (entry.size() <= extension.size() + 1) return std::nullopt;
  // For "12.MSG", 6 - 3 - 1 leaves the 2 bytes "12"; the length check above keeps this from
  // wrapping below zero.
  std::string_view base = entry.substr(0, entry.size() - extension.size() - 1);
  if (!is_message_base_name(base)) return std::nullopt;
  return std::string(base);
}

}  // namespace sbspacer
