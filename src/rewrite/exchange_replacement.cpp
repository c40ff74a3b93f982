#include "rewrite/exchange_replacement.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "failure/failure.h"
#include "rewrite/message_names.h"

namespace sbspacer {
namespace {

// What the checks of the swapped state find (kCheckSwappedOut): the
// exchange stands, or what it swapped out goes back under the name.
enum class SwappedOut {
  kFileRead,
  kCopyWrittenInto,
  kLeaseBroken,
  kOtherFile,
  kChanged,
  kCopyTakenSince,
};

// Whether both names still lead where the exchange put them.
std::optional<SwappedOut> names_after_exchange(Directory& directory,
                                               const PendingRewrite& pending) try {
  if (!is_same_file(directory, message_name_of(pending.base_name), pending.scratch)) {
    return SwappedOut::kCopyTakenSince;
  }
  if (!is_same_file(directory, scratch_name_of(pending.base_name), pending.message)) {
    return SwappedOut::kOtherFile;
  }
  return std::nullopt;
} catch (OsError& error) {
  throw failure_at(FailureSite::kCheckRename, std::move(error));
}

// The checks, which only look. The padded copy is checked first: the
// compare after the exchange.
SwappedOut check_swapped_out(Directory& directory, PendingRewrite& pending) {
  if (!holds_copy_written(pending)) return SwappedOut::kCopyWrittenInto;
  if (written_since_read(pending)) return SwappedOut::kLeaseBroken;
  // The padded copy, the message since the exchange, was removed or
  // renamed by another program (a delete, an editor's save by rename, a
  // renumbering): that stands.
  if (const std::optional<SwappedOut> moved = names_after_exchange(directory, pending)) {
    return *moved;
  }
  std::string now = at_step(FailureSite::kRereadMessage,
                            [&] { return read_whole_again(pending.message, kMaxMessageLength); });
  if (now == pending.text) return SwappedOut::kFileRead;
  pending.text = std::move(now);
  return SwappedOut::kChanged;
}

// The swapped state (kSwapped): the name leads to the padded copy, the
// scratch name to what was under the name a moment before. That is
// deleted only when it is the very file read, unchanged, and the copy
// still what this run wrote; anything else goes back under the name by
// the same exchange (kSwapBack), and so does all when a check cannot look.
TryEnd settle_swap(Directory& directory, PendingRewrite& pending, const AsideEntry& swapped) {
  TryEnd end{.state = MessageState::kSwapped, .read_at = swapped};
  SwappedOut found = SwappedOut::kFileRead;
  try {
    found = check_swapped_out(directory, pending);
  } catch (const Failure& failure) {
    end.moves = {RewriteMove::kSwapBack};
    end.failure = failure;
    return end;
  }
  switch (found) {
    case SwappedOut::kCopyWrittenInto:
      // Left under the scratch name to its writer; the message has its name.
      end.moves = {RewriteMove::kSwapBack};
      end.failure =
          Failure{FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy, 0, swapped.aside};
      break;
    case SwappedOut::kLeaseBroken:
      // The writer waits in the lease for the file read, named again.
      end.moves = {RewriteMove::kSwapBack, RewriteMove::kRemoveCopy};
      end.step = ReplaceStep::kLeftInUse;
      break;
    case SwappedOut::kOtherFile:
      // Another program replaced the message between the check and the
      // exchange: its file is the message now.
      end.moves = {RewriteMove::kSwapBack, RewriteMove::kRemoveCopy};
      end.step = ReplaceStep::kChangedMeanwhile;
      break;
    case SwappedOut::kChanged:
      end.moves = {RewriteMove::kSwapBack};
      end.step = ReplaceStep::kChanged;
      break;
    case SwappedOut::kCopyTakenSince:
      // Checked deletable before the exchange: the file read goes as a
      // file moved aside does.
      end.moves = {RewriteMove::kDeleteRead};
      end.step = ReplaceStep::kChangedMeanwhile;
      break;
    case SwappedOut::kFileRead:
      end.moves = {RewriteMove::kDeleteRead};
      end.step = ReplaceStep::kReplaced;
      break;
  }
  return end;
}

// The message's entry, refused as the move aside is: a read-only message
// is not replaced. None when the name leads to another file now.
std::optional<std::string> entry_to_exchange(Directory& directory,
                                             const PendingRewrite& pending) try {
  return deletable_entry_of(directory, message_name_of(pending.base_name), pending.message);
} catch (OsError& error) {
  throw failure_at(kMoveMessageAside, std::move(error));
}

// Whether the exchange was made after all, where it answered otherwise.
bool swapped_after_all(Directory& directory, const PendingRewrite& pending) try {
  return is_same_file(directory, message_name_of(pending.base_name), pending.scratch);
} catch (OsError& error) {
  throw failure_at(FailureSite::kCheckRename, std::move(error));
}

// Where nothing moved: the copy beside the message goes, or stays for the
// late change to replace.
TryEnd copy_beside(std::vector<RewriteMove> moves, ReplaceStep step) {
  return TryEnd{.state = MessageState::kCopyBeside, .moves = std::move(moves), .step = step};
}

}  // namespace

// The REN as one exchange (kCopyBeside to kSwapped), made by the run
// itself with the built-in interpreter: the message's name leads to the
// message, then at once to its padded copy, never to nothing. None where
// the file system has no exchange: the message is moved aside instead.
std::optional<TryEnd> replace_by_exchange(Directory& directory, PendingRewrite& pending) {
  const std::optional<std::string> message_entry = entry_to_exchange(directory, pending);
  if (!message_entry)
    return copy_beside({RewriteMove::kRemoveCopy}, ReplaceStep::kChangedMeanwhile);
  if (written_since_read(pending)) {
    return copy_beside({RewriteMove::kRemoveCopy}, ReplaceStep::kLeftInUse);
  }
  std::string now = at_step(FailureSite::kRereadMessage,
                            [&] { return read_whole_again(pending.message, kMaxMessageLength); });
  if (now != pending.text) {
    pending.text = std::move(now);
    return copy_beside({}, ReplaceStep::kChanged);
  }
  // Only the copy written may take the name, as it was written.
  if (!scratch_name_holds_copy_written(directory, pending)) {
    throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy,
                  scratch_name_of(pending.base_name));
  }
  // After the exchange the file read is under the scratch entry.
  const AsideEntry swapped{*message_entry, pending.scratch.name};
  const RenameResult exchanged = exchange_entries(directory, swapped.aside, swapped.original);
  const int error = errno;
  if (exchanged == RenameResult::kMade) return settle_swap(directory, pending, swapped);
  if (exchanged == RenameResult::kNotMade && exchange_is_missing(error)) return std::nullopt;
  // Not swapped, or not known to be: the names say which.
  if (swapped_after_all(directory, pending)) return settle_swap(directory, pending, swapped);
  // A name gone at the exchange was moved by another program that
  // renumbers the area (crashmaint PACK), even where it leads to the file
  // read again a moment later: nothing moved here, the message is whole
  // wherever that program put it, and a later run pads it.
  if (error == ENOENT)
    return copy_beside({RewriteMove::kRemoveCopy}, ReplaceStep::kChangedMeanwhile);
  // Refused as the move aside would be: the message is whole under its name.
  throw failure_at(kMoveMessageAside, OsError{error, OperationKind::kDelete, *message_entry});
}

}  // namespace sbspacer
