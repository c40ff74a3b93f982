// Whether a DIR listing ends as a DOS shell ends a whole one. Every shell
// closes its listing with lines that count the files and their bytes and
// say how much space is free; when nothing matches, it says so instead.
// Their words differ from shell to shell:
//
//   MS-DOS, PC DOS 5-6.22  "  2 file(s)  423 bytes"  "  262,111,744 bytes free"
//   MS-DOS, PC DOS 3.3     "  2 File(s)  262111744 bytes free"
//   FreeDOS                "  2 file(s)  423 bytes"  "  0 dir(s)  262,111,744 bytes free"
//   4DOS, NDOS             "  423 bytes in 2 files and 0 dirs  4,096 bytes allocated"
//                          "  262,111,744 bytes free"
//   cmd.exe                "  2 File(s)  423 bytes"  "  0 Dir(s)  262,111,744 bytes free"
//   DOSBox                 "  2 File(s)  423 Bytes."  "  0 Dir(s)  262,111,744 Bytes free."
//   sbspacer-cmd           "  2 file(s)  423 bytes"  "  262111744 bytes free"
//
//   nothing found: "File not found" (MS-DOS, PC DOS), "File not found."
//   (FreeDOS), "File not found "C:\MAIL\*.MSG"" (4DOS, NDOS), "File Not
//   Found" (cmd.exe), "File *.MSG not found." (DOSBox).
//
// So a listing is whole when
//   - its last line with text says how many bytes are free: a number
//     (its thousands apart by ',' or '.', or not at all), blanks, "bytes
//     free" and perhaps a period; or, with no file line, it says that no
//     file was found: "File", perhaps the pattern, "not found", perhaps a
//     period, perhaps the pattern ("- " before it, quoted or not);
//   - every line after the first file line is a file line, blank, or
//     holds "bytes": anything else is an error text where file lines belong;
//   - no closing line counts more files than there are file lines: the
//     others are lines in a layout this program does not read (cmd.exe's
//     long names, a wide listing) or lines that were lost.
// Letter case is not looked at. Blanks are spaces and tabs, and the lone
// LF and CR bytes a DOS text line keeps (listing_reader.h) at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sbspacer {

struct ListingShape {
  std::uint64_t file_lines = 0;
  bool past_file_lines = false;     // a line that is none came after a file line
  bool stray_line = false;          // a line after the file lines that is no closing line
  std::uint64_t files_counted = 0;  // the most files a closing line counts
  bool last_text_is_file_line = false;
  std::string last_text;  // the last line with text that is no file line, without end blanks
};

// Takes the next line of the listing into its shape.
void take_listing_line(ListingShape& shape, std::string_view listing_line);

// The listing ends with the lines a DIR closes with, and nothing else
// stands after its file lines.
bool has_closing_lines(const ListingShape& shape);

// No closing line counts more files than the listing has file lines.
bool lists_every_file_counted(const ListingShape& shape);

bool listing_is_whole(const ListingShape& shape);

}  // namespace sbspacer
