// The checks, and the end of a try, that both ways of replacing a message
// share (message_replacement.h): by one exchange of the padded copy and the
// message, or by the move aside and the interpreter's REN.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "platform/files/files.h"
#include "rewrite/message_file.h"
#include "rewrite/rewrite_states.h"

namespace sbspacer {

// Steps with no line of their own in the manual's table of steps: each is
// reported under the address of the step it serves, and named here for
// what it does.
//
// The move aside, and the exchange that stands for it, is the first half
// of the message's delete, refused as a delete is: a read-only message, a
// directory the user may not write.
inline constexpr FailureSite kMoveMessageAside = FailureSite::kDeleteMessage;
// A padded copy goes when the message is no longer the text it was made
// of (changed, taken by a writer, replaced): that is the check's finding
// that the message is not the one that was read.
inline constexpr FailureSite kRemoveStaleCopy = FailureSite::kCheckMessageFile;

// How one try at the replacement ended.
enum class ReplaceStep { kReplaced, kLeftInUse, kChanged, kLeftAsIs, kChangedMeanwhile };

// How a try ends, as a way of replacing decides it: the state it left the
// message in, the table's moves that end it (rewrite_states.h), which the
// replacement (message_replacement.cpp) makes in this order, and then its
// step, or the failure the report names once the moves are made. The
// ways decide and look; the moves that end a try are made in one place.
struct TryEnd {
  MessageState state = MessageState::kCopyBeside;
  AsideEntry read_at{};  // the file read: the name it had, and its entry now
  std::vector<RewriteMove> moves{};
  ReplaceStep step = ReplaceStep::kReplaced;
  std::optional<Failure> failure{};
};

// Whether the scratch copy is still, byte for byte, what this run wrote.
bool holds_copy_written(const PendingRewrite& pending);

// Whether the scratch name still leads to the copy, and it holds what this
// run wrote: only then may the copy take the message's name.
bool scratch_name_holds_copy_written(Directory& directory, const PendingRewrite& pending);

// Whether a writer opened the message since its read: its open broke the lease.
bool written_since_read(const PendingRewrite& pending);

// What the name leads to, told against this file; none where that cannot
// be told: twins under it, or a look-up that fails.
std::optional<NameLeadsTo> look_at_name(Directory& directory, const std::string& dos_name,
                                        const OpenFile& file);

// Whether the name leads to this file; twins under it, or a look-up that
// fails, lead to none.
bool leads_to(Directory& directory, const std::string& dos_name, const OpenFile& file);

}  // namespace sbspacer
