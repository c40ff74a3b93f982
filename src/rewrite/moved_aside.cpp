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

// A message and the same message with its block padded count as one.
bool same_message(const std::string& a, const std::string& b) {
  return pad_seen_by_block(a).text == pad_seen_by_block(b).text;
}

// The regular file that answers to the DOS name when it holds the same
// message as `text`; none otherwise.
std::optional<OpenFile> file_of_same_message(std::string_view dos_name, const std::string& text) {
  std::optional<OpenFile> file = open_regular_file_if_any(dos_name, FailureSite::kRestoreScratch);
  if (!file || file->attributes.length > kMaxPaddedLength) return std::nullopt;
  if (!same_message(text,
                    read_whole(*file, file->attributes.length, FailureSite::kRestoreScratch))) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::vector<std::string> aside_entries() {
  return entries_with_dos_extension("$M$");
}

std::optional<std::string> restore_moved_aside(std::string_view entry) {
  std::optional<std::string> base = base_name_of_entry(entry, kAsideExtension);
  if (!base) return std::nullopt;
  std::optional<OpenFile> aside = open_regular_file_if_any(entry, FailureSite::kRestoreScratch);
  if (!aside || aside->attributes.length > kMaxMessageLength) return std::nullopt;
  const std::string text =
      read_whole(*aside, aside->attributes.length, FailureSite::kRestoreScratch);
  // The padded copy made before the move holds nothing the file aside
  // does not: it goes, so that it is not taken for the message later.
  if (std::optional<OpenFile> scratch = file_of_same_message(scratch_name_of(*base), text)) {
    delete_if_same_file(scratch->name, *scratch, FailureSite::kRestoreScratch);
  }
  const ResolvedName named = resolve_dos_name(message_name_of(*base));
  if (named.type == EntryType::kNone) {
    put_back({named.name, aside->name}, FailureSite::kRestoreScratch);
    close_file(*aside, FailureSite::kRestoreScratch);
    return base;
  }
  if (file_of_same_message(message_name_of(*base), text)) {
    delete_if_same_file(aside->name, *aside, FailureSite::kRestoreScratch);
    close_file(*aside, FailureSite::kRestoreScratch);
    return std::nullopt;
  }
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kRestoreScratch, aside->name);
}

}  // namespace sbspacer
