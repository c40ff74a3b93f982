#include "pass/listing_line.h"

#include "platform/names/dos_name_rules.h"
#include "rewrite/message_names.h"

namespace sbspacer {

std::string_view extension_field(std::string_view listing_line) {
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

namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view without_trailing_blanks(std::string_view line) {
  const std::size_t last = line.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : line.substr(0, last + 1);
}

bool holds_ignoring_case(std::string_view line, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
    if (equal_ignoring_ascii_case(line.substr(at, word.size()), word)) return true;
  }
  return false;
}

bool ends_ignoring_case(std::string_view line, std::string_view word) {
  return line.size() >= word.size() &&
         equal_ignoring_ascii_case(line.substr(line.size() - word.size()), word);
}

}  // namespace

void take_listing_line(ListingShape& shape, std::string_view listing_line) {
  const bool blank = is_blank(listing_line);
  if (is_file_line(listing_line)) {
    if (shape.past_file_lines) shape.stray_line = true;
    shape.file_lines = true;
  } else if (shape.file_lines) {
    shape.past_file_lines = true;
    if (!blank && !holds_ignoring_case(listing_line, "bytes")) shape.stray_line = true;
  }
  if (!blank) shape.last_text = without_trailing_blanks(listing_line);
}

bool listing_is_whole(const ListingShape& shape) {
  if (shape.stray_line) return false;
  if (ends_ignoring_case(shape.last_text, "bytes free")) return true;
  return !shape.file_lines && equal_ignoring_ascii_case(shape.last_text, "File not found");
}

}  // namespace sbspacer
