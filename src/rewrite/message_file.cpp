#include "rewrite/message_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include "failure/failure.h"
#include "platform/files/own_files.h"
#include "platform/files/read_lease.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_names.h"
#include "rewrite/message_names.h"
#include "rewrite/pad_seen_by_block.h"

namespace sbspacer {
namespace {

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

OpenFile write_scratch_copy(Directory& directory, const std::string& scratch_name,
                            std::string_view replacement, const FileAttributes& attributes) {
  check_scratch_name_is_free(directory, scratch_name, replacement);
  OpenFile scratch;
  try {
    scratch = create_replacing(directory, scratch_name);
  } catch (OsError& error) {
    throw failure_at(FailureSite::kCreateScratch, std::move(error));
  }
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

}  // namespace

bool write_copy_of_changed_text(Directory& directory, PendingRewrite& pending) {
  PaddedBlock padded = pad_seen_by_block(pending.text);
  if (padded.lines_padded == 0) return false;
  pending.scratch = write_scratch_copy(directory, scratch_name_of(pending.base_name), padded.text,
                                       pending.attributes);
  pending.copy = std::move(padded.text);
  at_step(FailureSite::kSyncScratch, [&] { return sync_file(pending.scratch); });
  return true;
}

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

}  // namespace sbspacer
