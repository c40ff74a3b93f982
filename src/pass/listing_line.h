// The fields of a DOS directory listing line that the mail pass reads: the
// base name in bytes 1-8 and the extension in bytes 10-12. Nothing else of
// the line is looked at.
#pragma once

#include <string>
#include <string_view>

namespace sbspacer {

// Bytes 10 to 12, fewer when the line is shorter.
std::string_view extension_field(std::string_view listing_line);

// A line that lists a message file: its extension field is exactly "MSG".
bool is_file_line(std::string_view listing_line);

// Bytes 1 to 8 without their trailing blanks.
std::string base_name(std::string_view listing_line);

}  // namespace sbspacer
