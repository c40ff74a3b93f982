// Finishing a rewrite that a stopped run left half done: stopped between a
// message's delete and its rename, a run leaves the padded message only
// under its scratch name, where the tosser does not see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace sbspacer {

// The entries of the current directory that may be such copies: every
// base.$$$ entry, in name order.
std::vector<std::string> scratch_entries();

// Gives `entry` (base.$$$) its message's name back when no entry answers
// to base.MSG and its bytes are a whole message (at least the 190-byte
// header, ending as a stored message ends) whose SEEN-BY block has no line
// left to pad, as a rewrite leaves them; by the same rename a rewrite
// makes, checked the same way. Returns the base name when restored. A file
// with no such block is no copy of a rewrite and is left alone; one that
// has it but is not whole, or is too large to be one (above
// kMaxPaddedLength), is "File already exists" naming it: never restored.
std::optional<std::string> restore_interrupted_rewrite(std::string_view entry,
                                                       CommandRunner& interpreter);

}  // namespace sbspacer
