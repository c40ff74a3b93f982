#include "rewrite/interrupted_rewrite.h"

#include "platform/files/files.h"
#include "platform/names/dos_names.h"
#include "rewrite/failure.h"
#include "rewrite/leftover_healing.h"
#include "rewrite/message_file.h"
#include "rewrite/pad_seen_by_block.h"
#include "rewrite/scratch_rename.h"
#include "rewrite/swapped_out.h"

namespace sbspacer {
namespace {

constexpr std::string_view kScratchExtension = ".$$$";

// A stored message starts with a binary header of this many bytes.
constexpr std::size_t kStoredHeaderLength = 190;

// Whether a copy whose SEEN-BY block has no line left to pad is a whole
// message, as a finished rewrite leaves it, rather than one cut short: it
// holds at least the header and ends as a stored message ends, with its
// NUL (or, as some software leaves them, a CR or a Ctrl-Z). A run that
// fails writing a copy removes it, so a cut copy is an earlier version's
// or a crash's; a cut that falls right after a CR cannot be told.
bool is_whole_message_copy(std::string_view text) {
  if (text.size() < kStoredHeaderLength) return false;
  const char last = text.back();
  return last == '\0' || last == '\r' || last == '\x1a';
}

// A leftover that looks like a rewrite's copy but cannot be told whole
// stops the run, named, before anything is done: restored, it would pass
// for the message; left alone unsaid, its message would stay out of sight.
[[noreturn]] void refuse_to_restore(const OpenFile& scratch) {
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kRestoreScratch, scratch.name);
}

}  // namespace

std::vector<std::string> scratch_entries(Directory& directory) {
  return at_step(FailureSite::kRestoreScratch,
                 [&] { return entries_with_dos_extension(directory, "$$$"); });
}

std::optional<std::string> restore_interrupted_rewrite(Directory& directory, std::string_view entry,
                                                       CommandRunner& interpreter) {
  std::optional<std::string> base = base_name_of_entry(entry, kScratchExtension);
  if (!base) return std::nullopt;
  // Beside its message, a copy that is not whole is the beginning of that
  // message's padding or another file; the rewrite of the message decides.
  const bool beside_message = at_step(FailureSite::kRestoreScratch, [&] {
                                return resolve_dos_name(directory, message_name_of(*base));
                              }).type != EntryType::kNone;
  std::optional<OpenFile> scratch = at_step(
      FailureSite::kRestoreScratch, [&] { return open_regular_file_if_any(directory, entry); });
  if (!scratch) return std::nullopt;
  // Larger than any copy a rewrite writes: it cannot be told whole, and
  // it may be all that is left of a message.
  if (scratch->attributes.length > kMaxPaddedLength) {
    if (beside_message) return std::nullopt;
    refuse_to_restore(*scratch);
  }
  std::string text = at_step(FailureSite::kRestoreScratch,
                             [&] { return read_whole(*scratch, scratch->attributes.length); });
  // What a rewrite leaves: a block, every line of it padded. Anything else
  // is no copy of this program's and is left alone.
  const BlockCheck block = check_seen_by_block(text);
  if (block.found && block.lines_to_pad != 0) {
    return remove_swapped_out(directory, *base, *scratch, text);
  }
  if (!block.found) return std::nullopt;
  if (!is_whole_message_copy(text)) {
    if (beside_message) return std::nullopt;
    refuse_to_restore(*scratch);
  }
  HealedLeftover healed =
      heal_leftover(directory, {*base, LeftoverKind::kScratchCopy, scratch->name, *scratch, text},
                    interpreter, FailureSite::kRestoreScratch);
  at_step(FailureSite::kRestoreScratch, [&] { return close_file(*scratch); });
  return healed.line;
}

}  // namespace sbspacer
