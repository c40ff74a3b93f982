#include "rewrite/message_replacement.h"

#include <string>
#include <utility>
#include <variant>

#include "failure/failure.h"
#include "platform/files/own_files.h"
#include "platform/names/dos_names.h"
#include "platform/process/stop_requests.h"
#include "rewrite/aside_replacement.h"
#include "rewrite/exchange_replacement.h"
#include "rewrite/message_file.h"
#include "rewrite/message_names.h"
#include "rewrite/replacement_checks.h"
#include "rewrite/rewrite_states.h"

namespace sbspacer {
namespace {

// A message that changes again each time it is about to go is in use by
// another program: after this many tries that is a sharing conflict.
constexpr int kMaxReplaceAttempts = 3;

// Closing the message ends its read: an error it brings up is the read's.
constexpr FailureSite kCloseMessage = FailureSite::kReadMessage;

// The step a move that ends a try is reported at when the system refuses it.
constexpr FailureSite step_of(RewriteMove move) {
  switch (move) {
    case RewriteMove::kDeleteRead:
      return FailureSite::kDeleteMessage;
    case RewriteMove::kRemoveCopy:
      return kRemoveStaleCopy;
    case RewriteMove::kSwapBack:
    case RewriteMove::kPutBack:
    case RewriteMove::kWriteCopy:
    case RewriteMove::kExchange:
    case RewriteMove::kCheckSwappedOut:
    case RewriteMove::kMoveAside:
    case RewriteMove::kRename:
      break;
  }
  return FailureSite::kPutMessageBack;
}

MessageState make_move(Directory& directory, const PendingRewrite& pending,
                       const AsideEntry& read_at, MessageState from, RewriteMove move);

// The REN taken back (kRenamed to kCopyBeside): the message aside answers
// to its name again, and the copy to the scratch name, never over another
// file. Swapped in one step where the file system can; elsewhere the copy
// makes room first (kMovedAside) and the message follows, so that the name
// never leads to another file in between. With the scratch name taken
// meanwhile the copy stays aside, and "File already exists" names where.
void undo_rename(Directory& directory, const PendingRewrite& pending, const AsideEntry& aside) {
  std::string now_named;
  ResolvedName scratch_name;
  try {
    now_named = resolve_dos_name(directory, message_name_of(pending.base_name)).name;
    scratch_name = resolve_dos_name(directory, scratch_name_of(pending.base_name));
  } catch (OsError& error) {
    throw failure_at(FailureSite::kPutMessageBack, std::move(error));
  }
  if (exchange_entries(directory, aside.aside, now_named) == RenameResult::kMade) {
    // The file read has its name; the copy, aside now, goes to the scratch name.
    try {
      put_back_or_throw(directory, {scratch_name.name, aside.aside});
    } catch (OsError& error) {
      throw failure_at(FailureSite::kPutMessageBack, std::move(error));
    }
    return;
  }
  if (scratch_name.type != EntryType::kNone ||
      rename_without_replacing(directory, now_named, scratch_name.name) != RenameResult::kMade) {
    throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, aside.aside);
  }
  make_move(directory, pending, aside, MessageState::kMovedAside, RewriteMove::kPutBack);
}

// One move that ends a try, from the state the try is in, where the file
// read is at `read_at`; the state after it is the table's. Each keeps its
// promise here:
//   kSwapBack from kSwapped: the same exchange again, the file that was
//   under the name given it back, the padded copy under the scratch name;
//   where that cannot be made the report names the scratch entry, which
//   then holds that file. From kRenamed: undo_rename;
//   kPutBack: the message goes back under its name, never over another
//   file: when one took the name meanwhile, the report names where it is;
//   kDeleteRead: the file read goes, told by its identity or, where inode
//   numbers change with the name, by holding the text as read, all of which
//   the padded copy holds;
//   kRemoveCopy: the copy stands in no later rewrite's way: it goes while
//   its name still leads to it and it holds what this run wrote; a copy
//   another program wrote into is that program's, and stays.
MessageState make_move(Directory& directory, const PendingRewrite& pending,
                       const AsideEntry& read_at, MessageState from, RewriteMove move) {
  const MessageState to = state_after(from, move, RenameResult::kMade);
  if (move == RewriteMove::kSwapBack) {
    if (from == MessageState::kRenamed) {
      undo_rename(directory, pending, read_at);
    } else if (exchange_entries(directory, read_at.aside, read_at.original) !=
               RenameResult::kMade) {
      throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, read_at.aside);
    }
    return to;
  }
  if (move == RewriteMove::kRemoveCopy && !holds_copy_written(pending)) return to;
  try {
    switch (move) {
      case RewriteMove::kPutBack:
        put_back_or_throw(directory, read_at);
        break;
      case RewriteMove::kDeleteRead:
        delete_moved_aside(directory, read_at, pending.message, pending.text);
        break;
      case RewriteMove::kRemoveCopy:
        delete_if_same_file(directory, scratch_name_of(pending.base_name), pending.scratch);
        break;
      case RewriteMove::kSwapBack:
      case RewriteMove::kWriteCopy:
      case RewriteMove::kExchange:
      case RewriteMove::kCheckSwappedOut:
      case RewriteMove::kMoveAside:
      case RewriteMove::kRename:
        break;  // made above, or the ways' own moves: never one that ends a try
    }
  } catch (OsError& error) {
    throw failure_at(step_of(move), std::move(error));
  }
  return to;
}

void remove_scratch_copy(Directory& directory, const PendingRewrite& pending) {
  make_move(directory, pending, {}, MessageState::kCopyBeside, RewriteMove::kRemoveCopy);
}

// Makes the moves that end the try, in order, then gives its step or
// throws its failure.
ReplaceStep end_try(Directory& directory, PendingRewrite& pending, const TryEnd& end) {
  MessageState state = end.state;
  for (RewriteMove move : end.moves) {
    state = make_move(directory, pending, end.read_at, state, move);
  }
  if (end.failure) throw *end.failure;
  // The exchange left the padded message the spelling the message had: it
  // is given the lower-case one, as a REN gives it.
  if (end.state == MessageState::kSwapped && state == MessageState::kPadded &&
      end.step == ReplaceStep::kReplaced) {
    give_lower_case_spelling(directory, end.read_at.original);
  }
  return end.step;
}

// Whatever broke off the replacement while the message was aside: the
// message must answer to its name again, padded or as it was.
void keep_message_named(Directory& directory, PendingRewrite& pending, const AsideEntry& aside) {
  if (!leads_to(directory, aside.aside, pending.message)) return;  // back already, or done with
  const std::optional<NameLeadsTo> named =
      look_at_name(directory, message_name_of(pending.base_name), pending.scratch);
  // Padded under its name: what is aside is removed by the next run. A
  // copy written into by another program is no padded message: taken back.
  if (named == NameLeadsTo::kThisFile) {
    if (!holds_copy_written(pending)) undo_rename(directory, pending, aside);
    return;
  }
  if (named == NameLeadsTo::kNothing) {
    make_move(directory, pending, aside, MessageState::kMovedAside, RewriteMove::kPutBack);
    return;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, aside.aside);
}

// The lease ends with the message's descriptor: only now may a waiting
// writer go on.
void close_both(PendingRewrite& pending) {
  at_step(kCloseMessage, [&] { return close_file(pending.message); });
  at_step(FailureSite::kCloseScratch, [&] { return close_file(pending.scratch); });
}

// One try at the replacement: by one exchange where the built-in
// interpreter runs and the file system has the step, else by the move
// aside and the interpreter's REN. Another file under the name is another
// program's doing, and the copy made of the old one is removed so that it
// cannot stand in a later rewrite's way.
ReplaceStep replace_once(Directory& directory, PendingRewrite& pending,
                         CommandRunner& interpreter) {
  if (runs_built_in(interpreter)) {
    if (std::optional<TryEnd> swapped = replace_by_exchange(directory, pending)) {
      return end_try(directory, pending, *swapped);
    }
  }
  std::variant<AsideEntry, TryEnd> moved = move_message_aside(directory, pending);
  if (TryEnd* ended = std::get_if<TryEnd>(&moved)) return end_try(directory, pending, *ended);
  const AsideEntry& aside = std::get<AsideEntry>(moved);
  try {
    return end_try(directory, pending, replace_while_aside(directory, pending, aside, interpreter));
  } catch (...) {
    keep_message_named(directory, pending, aside);
    throw;
  }
}

MessageOutcome outcome_of(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kLeftInUse:
      return MessageOutcome::kInUse;
    case ReplaceStep::kChangedMeanwhile:
      return MessageOutcome::kChangedMeanwhile;
    case ReplaceStep::kLeftAsIs:
      return MessageOutcome::kUnchanged;
    case ReplaceStep::kReplaced:
    case ReplaceStep::kChanged:
      break;
  }
  return MessageOutcome::kRewritten;
}

// A message that changed again at every try is in use by another program.
// The copy of its text before the last change goes before the report: the
// message is whole under its name, and nothing of this rewrite is left in
// a later run's way.
[[noreturn]] void give_up_on_changing_message(Directory& directory, PendingRewrite& pending) {
  remove_scratch_copy(directory, pending);
  close_both(pending);
  throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckMessageFile,
                message_name_of(pending.base_name));
}

MessageOutcome replace_until_settled(Directory& directory, PendingRewrite& pending,
                                     CommandRunner& interpreter) {
  for (int attempt = 1;; ++attempt) {
    // A stop request waits from here until the message is back under its name.
    StopHold hold;
    const ReplaceStep step = replace_once(directory, pending, interpreter);
    if (step != ReplaceStep::kChanged) {
      close_both(pending);
      return outcome_of(step);
    }
    if (attempt == kMaxReplaceAttempts) give_up_on_changing_message(directory, pending);
    // Changed since its read: the copy of the earlier text goes, and the
    // newest text is put in place instead.
    remove_scratch_copy(directory, pending);
    if (!write_copy_of_changed_text(directory, pending)) {
      close_both(pending);  // nothing left to pad in it
      return MessageOutcome::kRewritten;
    }
  }
}

// A rewrite that gives up while the file read is whole under its name
// leaves no copy of its own: the next run, after the sysop's fix, pads
// the message afresh, and a message moved out of the area meanwhile does
// not come back from it. A copy another program wrote into is its own.
void remove_copy_beside_message(Directory& directory, const PendingRewrite& pending) noexcept {
  try {
    if (!leads_to(directory, message_name_of(pending.base_name), pending.message) ||
        !holds_copy_written(pending)) {
      return;
    }
  } catch (const Failure&) {
    return;  // the copy cannot be told the run's: it stays
  }
  remove_own_file(directory, scratch_name_of(pending.base_name), pending.scratch);
}

}  // namespace

MessageOutcome replace_message_file(Directory& directory, PendingRewrite& pending,
                                    CommandRunner& interpreter) {
  try {
    return replace_until_settled(directory, pending, interpreter);
  } catch (const Failure&) {
    remove_copy_beside_message(directory, pending);
    throw;
  }
}

}  // namespace sbspacer
