/*
 * Decides by content whether a leftover scratch file is redundant: its text is padded afresh in
 * memory and compared with the file under the message's name, and the delete comes only after both
 * match.
 */
#include "rewrite/swapped_out.h"

#include "rewrite/failure.h"
#include "rewrite/message_file.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {

std::optional<std::string> remove_swapped_out(Directory& directory, std::string_view base_name,
                                              const OpenFile& scratch, std::string_view text) {
  const PaddedBlock padded = pad_seen_by_block(text);
  if (padded.lines_padded == 0) return std::nullopt;  // a padded copy, no file read
  const std::string message_name = message_name_of(base_name);
  std::optional<OpenFile> message = at_step(FailureSite::kRestoreScratch, [&] {
    return open_regular_file_if_any(directory, message_name);
  });
  // A missing message or a different length settles it before any contents are compared.
  if (!message || message->attributes.length != padded.text.size() ||
      !at_step(FailureSite::kRestoreScratch,
               [&] { return holds_exactly(*message, padded.text); })) {
    return std::nullopt;
  }
  // When the delete reports false no line is returned, so the run log never claims a removal that
  // was not made.
  if (!at_step(FailureSite::kRestoreScratch,
               [&] { return delete_if_same_file(directory, scratch.name, scratch); })) {
    return std::nullopt;
  }
  return "  Removed " + scratch.name + ", the message as it was before " + message_name +
         " was padded";
}

}  // namespace sbspacer
