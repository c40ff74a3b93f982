#include "rewrite/message_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include "failure/failure.h"
#include "platform/files/own_files.h"
#include "platform/files/read_lease.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_names.h"
#include "platform/process/stop_requests.h"
#include "rewrite/exchange_replacement.h"
#include "rewrite/leftover_healing.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/replacement_checks.h"
#include "rewrite/rewrite_states.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

// A message that changes again each time it is about to go is in use by
// another program: after this many tries that is a sharing conflict.
constexpr int kMaxReplaceAttempts = 3;

// Closing the message ends its read: an error it brings up is the read's.
constexpr FailureSite kCloseMessage = FailureSite::kReadMessage;

// The watch's start reads the directory again: a look-up of its own.
bool watch_indexed_directory_at_step(Directory& directory) try {
  return watch_indexed_directory(directory);
} catch (OsError& error) {
  throw failure_at(FailureSite::kLookUpName, std::move(error));
}

// Whether the message's name still leads to the file opened, as the open's own look.
bool still_named(Directory& directory, const std::string& message_name,
                 const OpenFile& message) try {
  return is_same_file(directory, message_name, message);
} catch (OsError& error) {
  throw failure_at(FailureSite::kOpenMessage, std::move(error));
}

void check_base_name(std::string_view base_name) {
  if (!is_message_base_name(base_name)) {
    throw_failure(FailureKind::kBadFileName, FailureSite::kCheckBaseName, std::string(base_name));
  }
}

// A file under the scratch name is ours to replace only when it holds the
// beginning of this very replacement: a copy of it that an earlier run
// wrote, cut short or whole. Anything else may be the last copy of some
// message, left by a run that stopped between a delete and its rename.
void check_scratch_name_is_free(Directory& directory, const std::string& scratch_name,
                                std::string_view replacement) try {
  std::optional<OpenFile> existing = open_regular_file_if_any(directory, scratch_name);
  if (!existing) return;
  const std::uint64_t length = existing->attributes.length;
  if (length <= replacement.size() &&
      read_whole(*existing, length) == replacement.substr(0, static_cast<std::size_t>(length))) {
    return;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kCheckScratchName, existing->name);
} catch (OsError& error) {
  throw failure_at(FailureSite::kCheckScratchName, std::move(error));
}

OpenFile create_scratch(Directory& directory, const std::string& scratch_name) try {
  return create_replacing(directory, scratch_name);
} catch (OsError& error) {
  throw failure_at(FailureSite::kCreateScratch, std::move(error));
}

OpenFile write_scratch_copy(Directory& directory, const std::string& scratch_name,
                            std::string_view replacement, const FileAttributes& attributes) {
  check_scratch_name_is_free(directory, scratch_name, replacement);
  OpenFile scratch = create_scratch(directory, scratch_name);
  try {
    at_step(FailureSite::kWriteScratch, [&] {
      write_all(scratch, replacement);
      // The replacement keeps the message's mode and, where allowed, its owner.
      copy_attributes(scratch, attributes);
    });
  } catch (...) {
    // A copy cut short is no message: it goes, so that a copy left under
    // the scratch name is always one that was written whole. Its message
    // is untouched.
    remove_own_file(directory, scratch_name, scratch);
    throw;
  }
  start_write_back(scratch);
  return scratch;
}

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

// Takes back the rename of the copy: the message aside answers to its
// name again, and the copy to the scratch name, never over another file.
// Swapped in one step where the file system can; elsewhere the copy makes
// room first and the message follows, so that the name never leads to
// another file in between. With the scratch name taken meanwhile the copy
// stays aside, and "File already exists" names where.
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
    put_message_back(directory, {scratch_name.name, aside.aside});
    return;
  }
  if (scratch_name.type != EntryType::kNone ||
      rename_without_replacing(directory, now_named, scratch_name.name) != RenameResult::kMade) {
    throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, aside.aside);
  }
  put_message_back(directory, aside);
}

// Whatever broke off the replacement while the message was aside: the
// message must answer to its name again, padded or as it was.
void keep_message_named(Directory& directory, const PendingRewrite& pending,
                        const AsideEntry& aside) {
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
    put_message_back(directory, aside);
    return;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, aside.aside);
}

// The interpreter's rename did not give the copy the message's name. While
// no other program has written the message since its read, the copy,
// still under the scratch name, stands for it, as the report says; else the
// message goes back under its name, or, with the name taken meanwhile, the
// report names where it is.
void settle_failed_rename(Directory& directory, const PendingRewrite& pending,
                          const AsideEntry& aside, const Failure& failure,
                          const NamesAfterRen& names) {
  if (names.message_name == NameLeadsTo::kThisFile) return;  // done after all
  // The check could not look (its stat failed): the rename may well have
  // been made, and what is aside is the message as read either way.
  if (failure.kind != FailureKind::kRenameFailed) throw failure;
  if (!written_since_read(pending) && names.scratch_name == NameLeadsTo::kThisFile &&
      holds_copy_written(pending)) {
    delete_aside(directory, aside, pending);
    throw failure;
  }
  if (names.message_name == NameLeadsTo::kNothing) {
    put_message_back(directory, aside);
    remove_scratch_copy(directory, pending);
    throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckMessageFile,
                  pending.message.name);
  }
  remove_scratch_copy(directory, pending);
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kPutMessageBack, aside.aside);
}

// The rename found the message's name taken by another file (an editor's
// new version saved by rename, the area renumbered while the message was
// aside, another program's file that the interpreter took for the copy):
// whichever of the two is the newest whole text is healed as any leftover
// is (leftover_healing.h), the other goes. That is the padded copy, while
// it is still under the scratch name and nobody wrote the message since;
// otherwise what was moved aside. None when the rename failed otherwise.
std::optional<ReplaceStep> heal_taken_name(Directory& directory, PendingRewrite& pending,
                                           const AsideEntry& aside, const Failure& failure,
                                           const NamesAfterRen& names, CommandRunner& interpreter) {
  if (failure.kind != FailureKind::kRenameFailed) return std::nullopt;
  if (names.message_name != NameLeadsTo::kOtherFile) return std::nullopt;
  HealedLeftover healed;
  const bool copy_healed =
      !written_since_read(pending) && names.scratch_name == NameLeadsTo::kThisFile;
  if (copy_healed) {
    const std::string copy = at_step(FailureSite::kCheckRename, [&] {
      return read_whole_again(pending.scratch, kMaxPaddedLength);
    });
    healed = heal_leftover(directory,
                           {pending.base_name, LeftoverKind::kScratchCopy, pending.scratch.name,
                            pending.scratch, copy},
                           interpreter, FailureSite::kCheckRename);
    delete_aside(directory, aside, pending);
  } else {
    const std::string text = at_step(FailureSite::kCheckRename, [&] {
      return read_whole_again(pending.message, kMaxMessageLength);
    });
    healed = heal_leftover(
        directory,
        {pending.base_name, LeftoverKind::kMovedAside, aside.aside, pending.message, text},
        interpreter, FailureSite::kCheckRename);
    remove_scratch_copy(directory, pending);
  }
  pending.note = std::move(healed.line);
  // The message aside, a message again, is not padded: a later run pads it.
  return healed.named && copy_healed ? ReplaceStep::kReplaced : ReplaceStep::kLeftAsIs;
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

// The lease ends with the message's descriptor: only now may a waiting
// writer go on.
void close_both(PendingRewrite& pending) {
  at_step(kCloseMessage, [&] { return close_file(pending.message); });
  at_step(FailureSite::kCloseScratch, [&] { return close_file(pending.scratch); });
}

// The steps from the move aside to the delete; the message is aside, the
// padded copy under the scratch name, and each step either keeps both or
// puts the message back under its name.
ReplaceStep replace_while_aside(Directory& directory, PendingRewrite& pending,
                                const AsideEntry& aside, CommandRunner& interpreter) {
  // A writer that opened the message by its name before the move holds
  // the file aside and waits for the lease: it gets it back, as it was.
  if (written_since_read(pending)) {
    put_message_back(directory, aside);
    remove_scratch_copy(directory, pending);
    return ReplaceStep::kLeftInUse;
  }
  // A change made before the move is in the file read, seen through the
  // descriptor kept open; none can come by the message's name any more.
  std::string now = at_step(FailureSite::kRereadMessage,
                            [&] { return read_whole_again(pending.message, kMaxMessageLength); });
  if (now != pending.text) {
    put_message_back(directory, aside);
    pending.text = std::move(now);
    return ReplaceStep::kChanged;
  }
  // From before the check on: what the REN moved is told apart from what
  // another program did to the names after it.
  note_first_change(directory, scratch_name_of(pending.base_name));
  // Only the copy written may take the name, as it was written: a file
  // another program put under the scratch name meanwhile, or wrote into,
  // is not the padded message, and is left to that program.
  if (!scratch_name_holds_copy_written(directory, pending)) {
    put_message_back(directory, aside);
    throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy,
                  scratch_name_of(pending.base_name));
  }
  const RenOutcome ren =
      ren_scratch_copy(directory, pending.base_name, pending.scratch, interpreter, pending.copy);
  if (ren.result != RenameResult::kMade) {
    const Failure& failure = ren.failure;
    const NamesAfterRen names = look_after_ren(directory, pending);
    // The REN was made, and another program removed or renamed the padded
    // message since: that stands. Else a name taken before the REN heals.
    if (taken_after_its_rename(directory, pending, failure, names)) {
      delete_aside(directory, aside, pending);
      return ReplaceStep::kChangedMeanwhile;
    }
    if (std::optional<ReplaceStep> healed =
            heal_taken_name(directory, pending, aside, failure, names, interpreter)) {
      return *healed;
    }
    settle_failed_rename(directory, pending, aside, failure, names);
  }
  // The check after the rename: the copy written into since the check
  // before it goes back under the scratch name, left to its writer, and
  // the message takes its name back.
  if (!holds_copy_written(pending)) {
    undo_rename(directory, pending, aside);
    throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckScratchCopy,
                  scratch_name_of(pending.base_name));
  }
  // A writer whose open broke the lease since waits in it for the file
  // aside, so that file goes back under the name in the padded copy's
  // place, and the padded copy goes.
  if (written_since_read(pending)) {
    undo_rename(directory, pending, aside);
    remove_scratch_copy(directory, pending);
    return ReplaceStep::kLeftInUse;
  }
  delete_aside(directory, aside, pending);
  return ReplaceStep::kReplaced;
}

AsideMove move_read_file_aside(Directory& directory, const PendingRewrite& pending) try {
  return move_aside_if_same_file(directory, message_name_of(pending.base_name),
                                 aside_name_of(pending.base_name), pending.message, pending.text);
} catch (OsError& error) {
  throw failure_at(kMoveMessageAside, std::move(error));
}

// The move aside (kCopyBeside to kMovedAside): only the very file that
// was read may go, and it is checked where no other program looks for it.
// None when the name leads to another file or to none (another program's
// doing, and what it did stands); a move that cannot tell is looked at.
std::optional<AsideEntry> move_message_aside(Directory& directory, const PendingRewrite& pending) {
  const AsideMove move = move_read_file_aside(directory, pending);
  switch (move.result) {
    case RenameResult::kMade:
      return move.entry;
    case RenameResult::kNotMade:
      return std::nullopt;
    case RenameResult::kNameTaken:
      throw_failure(FailureKind::kFileAlreadyExists, kMoveMessageAside, move.entry.aside);
    case RenameResult::kCannotTell:
      break;
  }
  // Aside or not, the message is whole under one of the two names: aside,
  // it goes back first; the failure is the move's, with its errno.
  if (leads_to(directory, move.entry.aside, pending.message)) {
    put_message_back(directory, move.entry);
  }
  throw failure_at(kMoveMessageAside,
                   OsError{move.error, OperationKind::kDelete, move.entry.original});
}

// The late change: the message changed since its read, and went back
// under its name as the other program left it, its new text now in
// `pending.text`. That text is replaced in turn, the same way: the copy of
// the earlier text goes, and the new one, padded, is on disk in full before
// the message moves again. The message is whole under its name at every
// moment of this, the newest text there and never the earlier one. False
// when the new text has no line left to pad (padded meanwhile by another
// tool, or no block left): nothing is left to replace.
bool write_copy_of_changed_text(Directory& directory, PendingRewrite& pending) {
  remove_scratch_copy(directory, pending);
  PaddedBlock padded = pad_seen_by_block(pending.text);
  if (padded.lines_padded == 0) return false;
  pending.scratch = write_scratch_copy(directory, scratch_name_of(pending.base_name), padded.text,
                                       pending.attributes);
  pending.copy = std::move(padded.text);
  at_step(FailureSite::kSyncScratch, [&] { return sync_file(pending.scratch); });
  return true;
}

// The index the name is found in may be as old as the run: a name gone
// since (another program renamed the message) is looked up again once the
// index follows every change. A message listed and gone even then was
// deleted or renumbered by another program since the listing: none, and
// what it did stands.
std::optional<OpenFile> open_message(Directory& directory, std::string_view base_name) {
  for (int look = 1;; ++look) {
    try {
      return open_existing_for_reading_only(directory, message_name_of(base_name));
    } catch (OsError& error) {
      if (error.error_number != ENOENT)
        throw failure_at(FailureSite::kOpenMessage, std::move(error));
    }
    if (look > 1 || !watch_indexed_directory_at_step(directory)) return std::nullopt;
  }
}

// One try at the replacement: by one exchange where the built-in
// interpreter runs and the file system has the step, else by the move
// aside and the interpreter's REN. Another file under the name is another
// program's doing, and the copy made of the old one is removed so that it
// cannot stand in a later rewrite's way.
ReplaceStep replace_once(Directory& directory, PendingRewrite& pending,
                         CommandRunner& interpreter) {
  if (runs_built_in(interpreter)) {
    if (std::optional<ReplaceStep> swapped = replace_by_exchange(directory, pending)) {
      return *swapped;
    }
  }
  std::optional<AsideEntry> aside = move_message_aside(directory, pending);
  if (!aside) {
    remove_scratch_copy(directory, pending);
    return ReplaceStep::kChangedMeanwhile;
  }
  try {
    return replace_while_aside(directory, pending, *aside, interpreter);
  } catch (...) {
    keep_message_named(directory, pending, *aside);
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

}  // namespace

PreparedMessage prepare_message_file(Directory& directory, std::string_view base_name,
                                     ReadBuffer& buffer) {
  check_base_name(base_name);
  // A message with nothing to pad costs its open, one read and its close:
  // whatever state another program has it in, it is only read, and left
  // exactly as it is.
  std::optional<OpenFile> opened = open_message(directory, base_name);
  if (!opened) return {MessageOutcome::kChangedMeanwhile, std::nullopt};
  OpenFile& message = *opened;
  const BlockCheck first = check_seen_by_block(at_step(
      FailureSite::kReadMessage, [&] { return read_to_end(message, kMaxMessageLength, buffer); }));
  if (first.found && first.lines_to_pad == 0) return {MessageOutcome::kUnchanged, std::nullopt};
  // What was read may be a text half written. Under the lease no other
  // program has the message open for writing: one that does is left for a
  // later run, and otherwise the text is read again and checked again, so
  // that it is the newest text that is padded or logged as having no block.
  const LeaseResult lease = take_read_lease(message);
  if (lease == LeaseResult::kRefused) return {MessageOutcome::kInUse, std::nullopt};
  const std::string_view read = at_step(
      FailureSite::kReadMessage, [&] { return read_to_end(message, kMaxMessageLength, buffer); });
  const BlockCheck check = check_seen_by_block(read);
  if (!check.found) return {MessageOutcome::kNoSeenBy, std::nullopt};
  if (check.lines_to_pad == 0) return {MessageOutcome::kUnchanged, std::nullopt};
  // Replacing it takes what the file read is: its identity, mode and owner.
  // A change made to it since the read is met before its delete.
  at_step(FailureSite::kReadMessage, [&] { return learn_attributes(message); });
  // The run acts from here: before the scratch copy's name is looked up,
  // the index follows every change, another program's too. The message was
  // found in the index as read before: the name must still lead to it (no
  // twin beside it, no other file under it), or it is read anew.
  if (watch_indexed_directory_at_step(directory) &&
      !still_named(directory, message_name_of(base_name), message)) {
    return prepare_message_file(directory, base_name, buffer);
  }
  // Only the text to replace is kept: the buffer read into is the next message's.
  std::string text(read);
  PaddedBlock padded = pad_seen_by_block(text);
  const FileAttributes attributes = message.attributes;

  OpenFile scratch =
      write_scratch_copy(directory, scratch_name_of(base_name), padded.text, attributes);
  return {MessageOutcome::kRewritten,
          PendingRewrite{std::string(base_name), std::move(message), lease == LeaseResult::kHeld,
                         std::move(text), attributes, std::move(scratch), std::move(padded.text),
                         std::string()}};
}

namespace {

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
    // Changed since its read: the newest text is put in place instead.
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
