#include "rewrite/aside_replacement.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "failure/failure.h"
#include "platform/names/directory_watch.h"
#include "rewrite/leftover_healing.h"
#include "rewrite/message_names.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

// What the two names lead to once the REN has not given the copy the
// message's name, told against the padded copy: looked at once, right
// after the REN, for every decision that follows it. None where twins or
// a look-up that fails leave it untold.
struct NamesAfterRen {
  std::optional<NameLeadsTo> message_name;
  std::optional<NameLeadsTo> scratch_name;
};

NamesAfterRen look_after_ren(Directory& directory, const PendingRewrite& pending) {
  return {look_at_name(directory, message_name_of(pending.base_name), pending.scratch),
          look_at_name(directory, scratch_name_of(pending.base_name), pending.scratch)};
}

// The interpreter's rename did not give the copy the message's name. While
// no other program has written the message since its read, the copy,
// still under the scratch name, stands for it, as the report says; else the
// message goes back under its name, or, with the name taken meanwhile, the
// report names where it is. None when the rename was made after all.
std::optional<TryEnd> settle_failed_rename(const PendingRewrite& pending, const AsideEntry& aside,
                                           const Failure& failure, const NamesAfterRen& names) {
  constexpr MessageState kMovedAside = MessageState::kMovedAside;
  if (names.message_name == NameLeadsTo::kThisFile) return std::nullopt;  // done after all
  // The check could not look (its stat failed): the rename may well have
  // been made, and what is aside is the message as read either way.
  if (failure.kind != FailureKind::kRenameFailed) throw failure;
  if (!written_since_read(pending) && names.scratch_name == NameLeadsTo::kThisFile &&
      holds_copy_written(pending)) {
    return TryEnd{.state = kMovedAside,
                  .read_at = aside,
                  .moves = {RewriteMove::kDeleteRead},
                  .failure = failure};
  }
  if (names.message_name == NameLeadsTo::kNothing) {
    return TryEnd{.state = kMovedAside,
                  .read_at = aside,
                  .moves = {RewriteMove::kPutBack, RewriteMove::kRemoveCopy},
                  .failure = Failure{FailureKind::kPermissionDenied, FailureSite::kCheckMessageFile,
                                     0, pending.message.name}};
  }
  return TryEnd{.state = kMovedAside,
                .read_at = aside,
                .moves = {RewriteMove::kRemoveCopy},
                .failure = Failure{FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, 0,
                                   aside.aside}};
}

// The rename found the message's name taken by another file (an editor's
// new version saved by rename, the area renumbered while the message was
// aside, another program's file that the interpreter took for the copy):
// whichever of the two is the newest whole text is healed as any leftover
// is (leftover_healing.h), the other goes. That is the padded copy, while
// it is still under the scratch name and nobody wrote the message since;
// otherwise what was moved aside. None when the rename failed otherwise.
std::optional<TryEnd> heal_taken_name(Directory& directory, PendingRewrite& pending,
                                      const AsideEntry& aside, const Failure& failure,
                                      const NamesAfterRen& names, CommandRunner& interpreter) {
  if (failure.kind != FailureKind::kRenameFailed) return std::nullopt;
  if (names.message_name != NameLeadsTo::kOtherFile) return std::nullopt;
  const bool copy_healed =
      !written_since_read(pending) && names.scratch_name == NameLeadsTo::kThisFile;
  if (copy_healed) {
    const std::string copy = at_step(FailureSite::kCheckRename, [&] {
      return read_whole_again(pending.scratch, kMaxPaddedLength);
    });
    HealedLeftover healed = heal_leftover(directory,
                                          {pending.base_name, LeftoverKind::kScratchCopy,
                                           pending.scratch.name, pending.scratch, copy},
                                          interpreter, FailureSite::kCheckRename);
    pending.note = std::move(healed.line);
    // The copy kept under a message's name: the file read goes, as after a REN.
    return TryEnd{.state = MessageState::kRenamed,
                  .read_at = aside,
                  .moves = {RewriteMove::kDeleteRead},
                  .step = healed.named ? ReplaceStep::kReplaced : ReplaceStep::kLeftAsIs};
  }
  const std::string text = at_step(FailureSite::kCheckRename, [&] {
    return read_whole_again(pending.message, kMaxMessageLength);
  });
  HealedLeftover healed = heal_leftover(
      directory, {pending.base_name, LeftoverKind::kMovedAside, aside.aside, pending.message, text},
      interpreter, FailureSite::kCheckRename);
  pending.note = std::move(healed.line);
  // The message aside, a message again, is not padded: a later run pads
  // it, and the copy beside it goes.
  return TryEnd{.state = MessageState::kCopyBeside,
                .read_at = aside,
                .moves = {RewriteMove::kRemoveCopy},
                .step = ReplaceStep::kLeftAsIs};
}

// The padded copy answers to neither of its names, yet the interpreter's
// REN was seen to move it, the entry under the scratch name unchanged from
// the check before the REN to that move: another program removed or
// renamed the padded message since. That stands, and the file read, aside,
// is only what it was before. Where the watch cannot tell, the rename
// counts as not made.
bool taken_after_its_rename(Directory& directory, const PendingRewrite& pending,
                            const Failure& failure, const NamesAfterRen& names) {
  if (failure.kind != FailureKind::kRenameFailed) return false;
  if (names.message_name == NameLeadsTo::kThisFile ||
      names.scratch_name == NameLeadsTo::kThisFile) {
    return false;
  }
  return first_change_was_rename_to(directory, message_name_of(pending.base_name)) == true;
}

// The REN that did not give the copy the name: the names, looked at once,
// say what stands. None when the rename was made after all.
std::optional<TryEnd> after_failed_ren(Directory& directory, PendingRewrite& pending,
                                       const AsideEntry& aside, const Failure& failure,
                                       CommandRunner& interpreter) {
  const NamesAfterRen names = look_after_ren(directory, pending);
  // The REN was made, and another program removed or renamed the padded
  // message since: that stands. Else a name taken before the REN heals.
  if (taken_after_its_rename(directory, pending, failure, names)) {
    return TryEnd{.state = MessageState::kRenamed,
                  .read_at = aside,
                  .moves = {RewriteMove::kDeleteRead},
                  .step = ReplaceStep::kChangedMeanwhile};
  }
  if (std::optional<TryEnd> healed =
          heal_taken_name(directory, pending, aside, failure, names, interpreter)) {
    return healed;
  }
  return settle_failed_rename(pending, aside, failure, names);
}

AsideMove move_read_file_aside(Directory& directory, const PendingRewrite& pending) try {
  return move_aside_if_same_file(directory, message_name_of(pending.base_name),
                                 aside_name_of(pending.base_name), pending.message, pending.text);
} catch (OsError& error) {
  throw failure_at(kMoveMessageAside, std::move(error));
}

}  // namespace

std::variant<AsideEntry, TryEnd> move_message_aside(Directory& directory,
                                                    const PendingRewrite& pending) {
  const AsideMove move = move_read_file_aside(directory, pending);
  switch (move.result) {
    case RenameResult::kMade:
      return move.entry;
    case RenameResult::kNotMade:
      return TryEnd{.state = MessageState::kCopyBeside,
                    .moves = {RewriteMove::kRemoveCopy},
                    .step = ReplaceStep::kChangedMeanwhile};
    case RenameResult::kNameTaken:
      throw_failure(FailureKind::kFileAlreadyExists, kMoveMessageAside, move.entry.aside);
    case RenameResult::kCannotTell:
      break;
  }
  // Aside or not, the message is whole under one of the two names: aside,
  // it goes back first; the failure is the move's, with its errno.
  Failure failure = failure_at(kMoveMessageAside,
                               OsError{move.error, OperationKind::kDelete, move.entry.original});
  if (!leads_to(directory, move.entry.aside, pending.message)) throw failure;
  return TryEnd{.state = MessageState::kMovedAside,
                .read_at = move.entry,
                .moves = {RewriteMove::kPutBack},
                .failure = std::move(failure)};
}

TryEnd replace_while_aside(Directory& directory, PendingRewrite& pending, const AsideEntry& aside,
                           CommandRunner& interpreter) {
  constexpr MessageState kMovedAside = MessageState::kMovedAside;
  constexpr MessageState kRenamed = MessageState::kRenamed;
  // A writer that opened the message by its name before the move holds
  // the file aside and waits for the lease: it gets it back, as it was.
  if (written_since_read(pending)) {
    return TryEnd{.state = kMovedAside,
                  .read_at = aside,
                  .moves = {RewriteMove::kPutBack, RewriteMove::kRemoveCopy},
                  .step = ReplaceStep::kLeftInUse};
  }
  // A change made before the move is in the file read, seen through the
  // descriptor kept open; none can come by the message's name any more.
  std::string now = at_step(FailureSite::kRereadMessage,
                            [&] { return read_whole_again(pending.message, kMaxMessageLength); });
  if (now != pending.text) {
    pending.text = std::move(now);
    return TryEnd{.state = kMovedAside,
                  .read_at = aside,
                  .moves = {RewriteMove::kPutBack},
                  .step = ReplaceStep::kChanged};
  }
  // From before the check on: what the REN moved is told apart from what
  // another program did to the names after it.
  note_first_change(directory, scratch_name_of(pending.base_name));
  // Only the copy written may take the name, as it was written: a file
  // another program put under the scratch name meanwhile, or wrote into,
  // is not the padded message, and is left to that program.
  if (!scratch_name_holds_copy_written(directory, pending)) {
    return TryEnd{.state = kMovedAside,
                  .read_at = aside,
                  .moves = {RewriteMove::kPutBack},
                  .failure = Failure{FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy,
                                     0, scratch_name_of(pending.base_name)}};
  }
  const RenOutcome ren =
      ren_scratch_copy(directory, pending.base_name, pending.scratch, interpreter, pending.copy);
  if (ren.result != RenameResult::kMade) {
    if (std::optional<TryEnd> end =
            after_failed_ren(directory, pending, aside, ren.failure, interpreter)) {
      return *end;
    }
  }
  // The check after the rename: the copy written into since the check
  // before it goes back under the scratch name, left to its writer, and
  // the message takes its name back.
  if (!holds_copy_written(pending)) {
    return TryEnd{.state = kRenamed,
                  .read_at = aside,
                  .moves = {RewriteMove::kSwapBack},
                  .failure = Failure{FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy,
                                     0, scratch_name_of(pending.base_name)}};
  }
  // A writer whose open broke the lease since waits in it for the file
  // aside, so that file goes back under the name in the padded copy's
  // place, and the padded copy goes.
  if (written_since_read(pending)) {
    return TryEnd{.state = kRenamed,
                  .read_at = aside,
                  .moves = {RewriteMove::kSwapBack, RewriteMove::kRemoveCopy},
                  .step = ReplaceStep::kLeftInUse};
  }
  return TryEnd{.state = kRenamed,
                .read_at = aside,
                .moves = {RewriteMove::kDeleteRead},
                .step = ReplaceStep::kReplaced};
}

}  // namespace sbspacer
