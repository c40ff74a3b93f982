// A message's files: the names a stored message and the run's own copies
// of it go by, and the sizes of the header every stored message starts
// with. Each name is base + "." + one of the extensions below, the base
// name being the message's (e.g. "12" for 12.MSG).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sbspacer {

// The stored message, as the tosser and the listing know it.
inline constexpr std::string_view kMessageExtension = "MSG";
// The padded copy a rewrite writes before the message goes (base.$$$).
inline constexpr std::string_view kScratchExtension = "$$$";
// Where a message waits between the check that it is the file read and
// its delete (base.$M$): neither a *.MSG the listing takes nor a *.$$$
// that a restore takes for a padded copy.
inline constexpr std::string_view kAsideExtension = "$M$";

// A stored message starts with a binary header of this many bytes; its
// text follows.
inline constexpr std::size_t kStoredHeaderLength = 190;

// The header's first bytes, which say what the message is: from (36
// bytes), to (36), subject (72) and date written (20). The bytes after
// them (times read, reply links, attribute word) are a reader's and a
// tosser's to change.
inline constexpr std::size_t kIdentifyingHeaderLength = 164;

// The longest base name DOS gives a file.
inline constexpr std::size_t kMaxBaseNameLength = 8;

// Whether a base name may name a message: 1 to 8 bytes, each one DOS
// allows in a name. It goes into a command line, so no byte of it may mean
// anything to the interpreter.
bool is_message_base_name(std::string_view base_name);

std::string message_name_of(std::string_view base_name);  // base_name + ".MSG"
std::string scratch_name_of(std::string_view base_name);  // base_name + ".$$$"
std::string aside_name_of(std::string_view base_name);    // base_name + ".$M$"

// The base name of a directory entry named base + "." + `extension` (one
// of the extensions above, in any letter case), when it is one a message
// may have; none otherwise.
std::optional<std::string> base_name_of_entry(std::string_view entry, std::string_view extension);

}  // namespace sbspacer
