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

// A listing is whole when it ends as DIR ends every listing: after the
// file lines come its closing lines, each blank or holding "bytes" (the
// count of the files and their bytes, the free space), the last ending in
// "bytes free"; a listing without a file line ends either so or with "File
// not found". Letter case is not looked at. Anything else after the file
// lines (an error text where file lines belong, a file line after the
// closing lines) or no closing line at all (the last line is never taken
// for a file) is a listing cut short.
struct ListingShape {
  bool file_lines = false;       // a file line came
  bool past_file_lines = false;  // and after it a line that is none
  bool stray_line = false;       // a line after the file lines that is no closing line
  std::string last_text;         // the last line that is not blank
};

// Takes the next line of the listing into its shape.
void take_listing_line(ListingShape& shape, std::string_view listing_line);

bool listing_is_whole(const ListingShape& shape);

}  // namespace sbspacer
