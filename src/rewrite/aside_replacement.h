// Replacing a message by moving it aside and having the interpreter's REN
// give its padded copy the name (rewrite_states.h: kCopyBeside to
// kMovedAside to kRenamed to kPadded): the way where an outside
// interpreter runs, or the file system has no exchange. The name is free
// for as long as the REN takes.
#pragma once

#include <variant>

#include "interpreter/command_line.h"
#include "rewrite/message_file.h"
#include "rewrite/replacement_checks.h"

namespace sbspacer {

// The move aside (kCopyBeside to kMovedAside): only the very file that
// was read may go, and it is checked where no other program looks for it.
// Where it leads to another file or to none (another program's doing, and
// what it did stands), the try ends, the copy going; a move that cannot
// tell is looked at, and the try ends with the message named again and
// the move's failure.
std::variant<AsideEntry, TryEnd> move_message_aside(Directory& directory,
                                                    const PendingRewrite& pending);

// The steps from the move aside on: the checks, the REN and the checks
// after it, each of which either keeps both texts or ends the try with the
// message named again. A failure thrown here may leave the message aside:
// the caller names it again.
TryEnd replace_while_aside(Directory& directory, PendingRewrite& pending, const AsideEntry& aside,
                           CommandRunner& interpreter);

}  // namespace sbspacer
