#include "rewrite/moved_aside.h"

#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "rewrite/message_file.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

constexpr std::string_view kAsideExtension = ".$M$";

std::optional<std::string> aside_base_name(std::string_view entry) {
  if (entry.size() <= kAsideExtension.size()) return std::nullopt;
  std::string_view base = entry.substr(0, entry.size() - kAsideExtension.size());
  if (!is_message_base_name(base)) return std::nullopt;
  return std::string(base);
}

// A message and the same message with its block padded count as one.
bool same_message(const std::string& a, const std::string& b) {
  return pad_seen_by_block(a).text == pad_seen_by_block(b).text;
}

}  // namespace

std::vector<std::string> aside_entries() {
  return entries_with_dos_extension("$M$");
}

std::optional<std::string> restore_moved_aside(std::string_view entry) {
  std::optional<std::string> base = aside_base_name(entry);
  if (!base) return std::nullopt;
  std::optional<OpenFile> aside = open_regular_file_if_any(entry, FailureSite::kRestoreScratch);
  if (!aside || aside->attributes.length > kMaxMessageLength) return std::nullopt;
  const std::string text =
      read_whole(*aside, aside->attributes.length, FailureSite::kRestoreScratch);
  // The padded copy made before the move holds nothing the file aside
  // does not: it goes, so that it is not taken for the message later.
  std::optional<OpenFile> scratch =
      open_regular_file_if_any(scratch_name_of(*base), FailureSite::kRestoreScratch);
  if (scratch && scratch->attributes.length <= kMaxPaddedLength &&
      same_message(
          text, read_whole(*scratch, scratch->attributes.length, FailureSite::kRestoreScratch))) {
    delete_if_same_file(scratch->name, *scratch, FailureSite::kRestoreScratch);
  }
  const ResolvedName named = resolve_dos_name(message_name_of(*base));
  if (named.type == EntryType::kNone) {
    if (!put_back({named.name, aside->name}, FailureSite::kRestoreScratch)) {
      throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kRestoreScratch, aside->name);
    }
    close_file(*aside, FailureSite::kRestoreScratch);
    return base;
  }
  std::optional<OpenFile> message =
      open_regular_file_if_any(message_name_of(*base), FailureSite::kRestoreScratch);
  if (message && message->attributes.length <= kMaxPaddedLength &&
      same_message(
          text, read_whole(*message, message->attributes.length, FailureSite::kRestoreScratch))) {
    delete_if_same_file(aside->name, *aside, FailureSite::kRestoreScratch);
    close_file(*aside, FailureSite::kRestoreScratch);
    return std::nullopt;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kRestoreScratch, aside->name);
}

}  // namespace sbspacer
