// Finishing a rewrite that a stopped run left half done. Killed or stopped
// while it replaced a message, a run leaves files of its own beside the
// area's messages, where neither the tosser nor the listing sees them:
//
//   kind            name       what it holds
//   moved aside     base.$M$   the message as read, between its move aside
//                              and its delete
//   scratch copy    base.$$$   the padded message, between its write and
//                              the rename that gives it the message's name
//   swapped out     base.$$$   the message as read, after the exchange that
//                              gave its padded copy the name
//   placeholder     any        kPlaceholderBytes, a name held for a rename
//
// Each is healed before the listing (leftover_healing.h, the rows of
// rewrite_states.h), so that what it holds is listed and examined like any
// other message. The messages moved aside come first: where one has a
// name, its scratch copy is the same text as a message, and goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell/command_line.h"
#include "rewrite/leftover_healing.h"

namespace sbspacer {

struct LeftoverEntry {
  LeftoverKind kind;
  std::string entry;  // its name in the directory
};

// Every entry of the current directory under a leftover's extension, the
// kinds in the order above, each kind in name order.
std::vector<LeftoverEntry> leftover_entries(Directory& directory);

// Heals the entry as its kind says, and returns the run log's line saying
// what became of it; none when the entry is no leftover of a rewrite and
// is left alone.
//
// A message moved aside is healed whatever its bytes, up to the largest
// message: the run moved it there.
//
// A placeholder of the run's own goes, under whichever name. Under the
// scratch name, a file with lines to pad beside base.MSG is the message
// swapped out, healed as such (removed only beside its padded text); one
// with no SEEN-BY block is no file of a rewrite and is left alone.
//
// A scratch copy is one only when its bytes are a whole message (at least
// the 190-byte header, ending as a stored message ends) whose SEEN-BY
// block has no line left to pad, as a rewrite leaves them; a file with no
// such block is no copy of a rewrite and is left alone. Without its
// base.MSG, one that has such a block but is not whole, or is too large to
// be a copy (above kMaxPaddedLength), is "File already exists" naming it:
// never restored; beside base.MSG such a file is left to that message's
// rewrite, which replaces it only when it is the beginning of the same
// padding.
std::optional<std::string> restore_leftover(Directory& directory, const LeftoverEntry& leftover,
                                            CommandRunner& interpreter);

}  // namespace sbspacer
