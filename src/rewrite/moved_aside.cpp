#include "rewrite/moved_aside.h"

#include "platform/files/files.h"
#include "platform/names/dos_names.h"
#include "rewrite/failure.h"
#include "rewrite/leftover_healing.h"
#include "rewrite/message_file.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

constexpr std::string_view kAsideExtension = ".$M$";

// A message and its padded copy: the same text once both are padded.
bool same_padding(const std::string& a, const std::string& b) {
  return pad_seen_by_block(a).text == pad_seen_by_block(b).text;
}

// The regular file that answers to the DOS name when it holds `text`
// padded, or as it is; none otherwise.
std::optional<OpenFile> file_of_same_padding(Directory& directory, std::string_view dos_name,
                                             const std::string& text) {
  std::optional<OpenFile> file = at_step(
      FailureSite::kRestoreScratch, [&] { return open_regular_file_if_any(directory, dos_name); });
  if (!file || file->attributes.length > kMaxPaddedLength) return std::nullopt;
  if (!same_padding(text, at_step(FailureSite::kRestoreScratch,
                                  [&] { return read_whole(*file, file->attributes.length); }))) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::vector<std::string> aside_entries(Directory& directory) {
  return at_step(FailureSite::kLookUpName,
                 [&] { return entries_with_dos_extension(directory, "$M$"); });
}

std::optional<std::string> restore_moved_aside(Directory& directory, std::string_view entry,
                                               CommandRunner& interpreter) {
  std::optional<std::string> base = base_name_of_entry(entry, kAsideExtension);
  if (!base) return std::nullopt;
  std::optional<OpenFile> aside = at_step(
      FailureSite::kRestoreScratch, [&] { return open_regular_file_if_any(directory, entry); });
  if (!aside || aside->attributes.length > kMaxMessageLength) return std::nullopt;
  const std::string text = at_step(FailureSite::kRestoreScratch,
                                   [&] { return read_whole(*aside, aside->attributes.length); });
  // A rewrite moves its message aside only once the padded copy is
  // durable, and that copy leaves the scratch name only by the rename to
  // the message's name: with no copy there, the rename was made, and what
  // is under the name now, or its absence, is another program's doing.
  const bool renamed_since = at_step(FailureSite::kRestoreScratch, [&] {
                               return resolve_dos_name(directory, scratch_name_of(*base));
                             }).type == EntryType::kNone;
  // The padded copy made before the move holds nothing the file aside
  // does not: it goes, so that it is not taken for the message later.
  if (std::optional<OpenFile> scratch =
          file_of_same_padding(directory, scratch_name_of(*base), text)) {
    at_step(FailureSite::kRestoreScratch,
            [&] { return delete_if_same_file(directory, scratch->name, *scratch); });
  }
  HealedLeftover healed = heal_leftover(
      directory, {*base, LeftoverKind::kMovedAside, aside->name, *aside, text, renamed_since},
      interpreter, FailureSite::kRestoreScratch);
  at_step(FailureSite::kRestoreScratch, [&] { return close_file(*aside); });
  return healed.line;
}

}  // namespace sbspacer
