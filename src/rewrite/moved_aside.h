// Finishing a replacement that a run left with its message moved aside
// (base.$M$, see aside_name_of): killed between the move and the delete,
// a run leaves the message there, where neither the tosser nor the
// listing sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_line.h"

namespace sbspacer {

// The entries of the current directory that may be such messages: every
// base.$M$ entry, in name order.
std::vector<std::string> aside_entries(Directory& directory);

// A scratch copy base.$$$ of the same message (up to the padding of its
// SEEN-BY block) is removed first: the entry holds all it holds. Then
// heals `entry` as leftover_healing.h says: with no scratch copy beside
// it, the rewrite's rename was made, and the entry is removed; otherwise
// it is removed beside a version of its message, given its name back, or
// given a free number. Returns the
// run log's line saying which. A name that is no message's is left alone.
std::optional<std::string> restore_moved_aside(Directory& directory, std::string_view entry,
                                               CommandRunner& interpreter);

}  // namespace sbspacer
