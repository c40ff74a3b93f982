#include "rewrite/interrupted_rewrite.h"

#include "platform/dos_names.h"
#include "platform/files.h"
#include "rewrite/message_file.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

constexpr std::string_view kScratchExtension = ".$$$";

// The base name of a scratch entry, when it is one the rename can take.
std::optional<std::string> scratch_base_name(std::string_view entry) {
  if (entry.size() <= kScratchExtension.size()) return std::nullopt;
  std::string_view base = entry.substr(0, entry.size() - kScratchExtension.size());
  if (!is_message_base_name(base)) return std::nullopt;
  return std::string(base);
}

}  // namespace

std::vector<std::string> scratch_entries() {
  return entries_with_dos_extension("$$$");
}

std::optional<std::string> restore_interrupted_rewrite(std::string_view entry, Screen& screen) {
  std::optional<std::string> base = scratch_base_name(entry);
  if (!base) return std::nullopt;
  if (resolve_dos_name(message_name_of(*base)).type != EntryType::kNone) return std::nullopt;
  std::optional<OpenFile> scratch = open_regular_file_if_any(entry, FailureSite::kRestoreScratch);
  if (!scratch || scratch->attributes.length > kMaxPaddedLength) return std::nullopt;
  std::string text = read_whole(*scratch, scratch->attributes.length, FailureSite::kRestoreScratch);
  // What a rewrite leaves: a block, every line of it padded.
  PaddedBlock block = pad_seen_by_block(text);
  if (!block.found || block.lines_padded != 0) return std::nullopt;
  give_scratch_copy_its_name(*base, *scratch, screen);
  close_file(*scratch, FailureSite::kRestoreScratch);
  return base;
}

}  // namespace sbspacer
