// Replacing a message by one exchange of its padded copy and the message
// (rewrite_states.h: kCopyBeside to kSwapped to kPadded), made by the run
// itself where the built-in interpreter runs the REN.
#pragma once

#include <optional>

#include "rewrite/message_file.h"
#include "rewrite/replacement_checks.h"

namespace sbspacer {

// The REN as one exchange: the message's name leads to the message, then
// at once to its padded copy, never to nothing. The file swapped out is
// deleted only when it is the very file read, unchanged, and the copy
// still what this run wrote; anything else is swapped back. The exchange
// is made here; the moves after it are the TryEnd's. None, nothing done,
// where the file system has no exchange: the message is moved aside
// instead. A failure thrown here leaves the message whole under its name.
std::optional<TryEnd> replace_by_exchange(Directory& directory, PendingRewrite& pending);

}  // namespace sbspacer
