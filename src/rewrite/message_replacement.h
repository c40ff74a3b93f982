// The replacement of a prepared message (message_file.h): one try after
// another by one of the two ways (exchange_replacement.h,
// aside_replacement.h) until one settles, and every move that ends a try
// made in one place, as the way decided it, following the table of
// rewrite_states.h.
#pragma once

#include "interpreter/command_line.h"
#include "platform/files/files.h"
#include "rewrite/message_file.h"

namespace sbspacer {

// Carries out a prepared rewrite whose scratch copy is durable. What is
// deleted is only ever the file that was read, and only once the copy
// written is under the message's name; a change made to it meanwhile is
// padded and put in place instead, the message under its name holding the
// newest text at every moment. Returns kRewritten, or kInUse when a writer
// broke the lease: then the scratch copy is removed and the message left
// as that writer has it. kChangedMeanwhile when the name no longer led to
// the file read (another file saved under it, or none), or when the padded
// message, once under its name, was removed or renamed by another program:
// no copy of this rewrite is left then, nor the file read. When the rename
// finds the name taken by another program meanwhile, the padded copy is
// healed as a leftover is (leftover_healing.h), `note` says how, and the
// result is kRewritten when it was given a free number, kUnchanged when it
// was removed beside a version of its message. Every failure is thrown as
// a Failure; the message is then whole under its name, or the report names
// the file that holds it; a message that changed again at every try is
// such a failure, with its last copy removed.
MessageOutcome replace_message_file(Directory& directory, PendingRewrite& pending,
                                    CommandRunner& interpreter);

}  // namespace sbspacer
