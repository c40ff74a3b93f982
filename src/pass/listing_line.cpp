/*
 * Cuts fields from fixed columns, so a short line yields short or empty fields.
 */
#include "pass/listing_line.h"

#include "rewrite/message_names.h"

namespace sbspacer {

std::string_view extension_field(std::string_view listing_line) {
  // substr throws when its start lies past the end, so short lines return early.
  if (listing_line.size() < 10) return {};
  return listing_line.substr(9, 3);
}

bool is_file_line(std::string_view listing_line) {
  return extension_field(listing_line) == kMessageExtension;
}

std::string base_name(std::string_view listing_line) {
  std::string name(listing_line.substr(0, 8));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace sbspacer
