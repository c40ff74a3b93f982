#include "rewrite/message_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/stop_requests.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

// A message that changes again each time it is about to go is in use by
// another program: after this many tries that is a sharing conflict.
constexpr int kMaxReplaceAttempts = 3;

void check_base_name(std::string_view base_name) {
  if (!is_message_base_name(base_name)) {
    throw_failure(FailureKind::kBadFileName, FailureSite::kCheckBaseName, std::string(base_name));
  }
}

// A file under the scratch name is ours to replace only when it holds the
// beginning of this very replacement: a copy of it that an earlier run
// wrote, cut short or whole. Anything else may be the last copy of some
// message, left by a run that stopped between a delete and its rename.
void check_scratch_name_is_free(const std::string& scratch_name, std::string_view replacement) {
  std::optional<OpenFile> existing =
      open_regular_file_if_any(scratch_name, FailureSite::kCheckScratchName);
  if (!existing) return;
  const std::uint64_t length = existing->attributes.length;
  if (length <= replacement.size() &&
      read_whole(*existing, length, FailureSite::kCheckScratchName) ==
          replacement.substr(0, static_cast<std::size_t>(length))) {
    return;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kCheckScratchName, existing->name);
}

OpenFile write_scratch_copy(const std::string& scratch_name, std::string_view replacement,
                            const FileAttributes& attributes) {
  check_scratch_name_is_free(scratch_name, replacement);
  OpenFile scratch = create_replacing(scratch_name, FailureSite::kCreateScratch);
  write_all(scratch, replacement, FailureSite::kWriteScratch);
  // The replacement keeps the message's mode and, where allowed, its owner.
  copy_attributes(scratch, attributes, FailureSite::kWriteScratch);
  start_write_back(scratch);
  return scratch;
}

}  // namespace

bool is_message_base_name(std::string_view base_name) {
  bool valid = !base_name.empty() && base_name.size() <= 8;
  for (char c : base_name) valid = valid && is_dos_name_byte(static_cast<unsigned char>(c));
  return valid;
}

PreparedMessage prepare_message_file(std::string_view base_name) {
  check_base_name(base_name);
  // A message with nothing to pad costs its open, one read and its close.
  OpenFile message =
      open_existing_for_reading_only(message_name_of(base_name), FailureSite::kOpenMessage);
  std::string text = read_to_end(message, kMaxMessageLength, FailureSite::kReadMessage);

  PaddedBlock padded = pad_seen_by_block(text);
  if (!padded.found) return {MessageOutcome::kNoSeenBy, std::nullopt};
  if (padded.lines_padded == 0) return {MessageOutcome::kUnchanged, std::nullopt};
  // Replacing it takes what the file read is: its identity, mode and owner.
  // A change made to it since the read is met before its delete.
  learn_attributes(message, FailureSite::kReadMessage);
  const FileAttributes attributes = message.attributes;

  OpenFile scratch = write_scratch_copy(scratch_name_of(base_name), padded.text, attributes);
  return {MessageOutcome::kRewritten,
          PendingRewrite{std::string(base_name), std::move(message), std::move(text), attributes,
                         std::move(scratch)}};
}

void replace_message_file(PendingRewrite& pending, Screen& screen) {
  const std::string message_name = message_name_of(pending.base_name);
  const std::string scratch_name = scratch_name_of(pending.base_name);
  for (int attempt = 1; attempt <= kMaxReplaceAttempts; ++attempt) {
    // A stop request waits from here until the message is back under its name.
    StopHold hold;
    // Only the very file that was read may go. Another file under the name
    // is another program's doing, and the copy made of the old one is
    // removed so that it cannot stand in a later rewrite's way.
    if (!delete_if_same_file(message_name, pending.message, FailureSite::kDeleteMessage)) {
      delete_if_same_file(scratch_name, pending.scratch, FailureSite::kCheckMessageFile);
      throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckMessageFile,
                    pending.message.name);
    }
    // A change made before the delete is in the file now, read through the
    // descriptor kept open; none can come by its name any more. The copy
    // goes back under the name first in any case, so that the message is
    // whole there whatever the read brings.
    std::optional<Failure> read_failure;
    std::string now;
    try {
      now = read_whole_again(pending.message, kMaxMessageLength, FailureSite::kRereadMessage);
    } catch (const Failure& failure) {
      read_failure = failure;
    }
    give_scratch_copy_its_name(pending.base_name, pending.scratch, screen);
    if (read_failure) throw *read_failure;
    if (now == pending.text) {
      close_file(pending.message, FailureSite::kReadMessage);
      close_file(pending.scratch, FailureSite::kCloseScratch);
      return;
    }
    // Under the name now: the earlier text, padded. It is replaced in turn,
    // the same way, by the changed text with its block padded.
    PaddedBlock padded = pad_seen_by_block(now);
    std::string replacement = padded.lines_padded > 0 ? std::move(padded.text) : std::move(now);
    pending.text = read_whole_again(pending.scratch, kMaxPaddedLength, FailureSite::kRereadMessage);
    pending.message = std::move(pending.scratch);
    pending.scratch = write_scratch_copy(scratch_name, replacement, pending.attributes);
    sync_file(pending.scratch, FailureSite::kSyncScratch);
  }
  throw_failure(FailureKind::kPermissionDenied, FailureSite::kCheckMessageFile, message_name);
}

}  // namespace sbspacer
