// Finishing a rewrite that a stopped run left half done: stopped between a
// message's delete and its rename, a run leaves the padded message only
// under its scratch name, where the tosser does not see it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace sbspacer {

// A stored message starts with a binary header of this many bytes.
inline constexpr std::size_t kStoredHeaderLength = 190;

// The entries of the current directory that may be such copies: every
// base.$$$ entry, in name order.
std::vector<std::string> scratch_entries();

// Whether a copy whose SEEN-BY block has no line left to pad is a whole
// message, as a finished rewrite leaves it, rather than one cut short: it
// holds at least the header and ends as a stored message ends, with its
// NUL (or, as some software leaves them, a CR or a Ctrl-Z). A run that
// fails writing a copy removes it, so a cut copy is an older version's or
// a crash's; a cut that falls right after a CR cannot be told.
bool is_whole_message_copy(std::string_view text);

// Gives `entry` (base.$$$) its message's name back when no entry answers
// to base.MSG and its bytes are a whole message whose SEEN-BY block has no
// line left to pad, as a rewrite leaves them; by the same rename a rewrite
// makes, checked the same way. Returns the base name when restored. A file
// with no such block is no copy of a rewrite and is left alone; one that
// has it but is not whole, or is too large to be one (above
// kMaxPaddedLength), is "File already exists" naming it: never restored.
std::optional<std::string> restore_interrupted_rewrite(std::string_view entry, Screen& screen);

}  // namespace sbspacer
