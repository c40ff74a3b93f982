// Finishing a rewrite that a stopped run left half done: stopped between a
// message's delete and its rename, a run leaves the padded message only
// under its scratch name, where the tosser does not see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_line.h"

namespace sbspacer {

// The entries of the current directory that may be such copies: every
// base.$$$ entry, in name order.
std::vector<std::string> scratch_entries(Directory& directory);

// Heals `entry` (base.$$$) when its bytes are a whole message (at least
// the 190-byte header, ending as a stored message ends) whose SEEN-BY
// block has no line left to pad, as a rewrite leaves them: removed, given
// its message's name back by the same rename a rewrite makes, or given a
// free number, as leftover_healing.h says. Returns the run log's line
// saying which. A file with no such block is no copy of a rewrite and is
// left alone. Without its base.MSG, one that has it but is not whole, or
// is too large to be one (above kMaxPaddedLength), is "File already
// exists" naming it: never restored; beside base.MSG such a file is left
// to that message's rewrite, which replaces it only when it is the
// beginning of the same padding.
std::optional<std::string> restore_interrupted_rewrite(Directory& directory, std::string_view entry,
                                                       CommandRunner& interpreter);

}  // namespace sbspacer
