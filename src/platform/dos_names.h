// DOS file names on a case-sensitive file system.
//
// A name the program uses stands for the directory entry of that name with
// ASCII letter case ignored; an exact match wins, then the all-lower-case
// spelling, then the first other spelling in byte order. A file created
// where no such entry exists is named in lower case, as FidoNet software on
// this platform names its *.msg files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sbspacer {

// Whether DOS allows this byte in a file name (letters, digits, bytes
// 128-255 and ! # $ % & ' ( ) - @ ^ _ ` { } ~). No other byte may appear in
// a name that goes into a command line.
bool is_dos_name_byte(unsigned char byte);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

enum class EntryType { kNone, kRegular, kDirectory, kSymlink, kOther };

struct ResolvedName {
  std::string name;  // the existing entry, or the lower-case spelling to create
  EntryType type;    // kNone when no entry matches
};

// Resolves a DOS name in the current directory. Never follows a symbolic link.
ResolvedName resolve_dos_name(std::string_view dos_name);

// The real names of the current directory's 8.3 entries whose extension is
// `extension` with ASCII letter case ignored, in byte order.
std::vector<std::string> entries_with_dos_extension(std::string_view extension);

}  // namespace sbspacer
