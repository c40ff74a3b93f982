#include "rewrite/leftover_restore.h"

#include <cstdint>
#include <utility>

#include "failure/failure.h"
#include "platform/files/files.h"
#include "platform/names/dos_names.h"
#include "rewrite/message_file.h"
#include "rewrite/message_names.h"
#include "rewrite/pad_seen_by_block.h"

namespace sbspacer {
namespace {

// The leftover kinds, in the order they are healed.
struct LeftoverKindRow {
  LeftoverKind kind;
  std::string_view extension;
  std::uint64_t max_length;  // the most a leftover of the kind can hold
};

constexpr LeftoverKindRow kLeftoverKinds[] = {
    {LeftoverKind::kMovedAside, kAsideExtension, kMaxMessageLength},
    {LeftoverKind::kScratchCopy, kScratchExtension, kMaxPaddedLength},
};

const LeftoverKindRow& row_of(LeftoverKind kind) {
  for (const LeftoverKindRow& row : kLeftoverKinds) {
    if (row.kind == kind) return row;
  }
  return kLeftoverKinds[0];
}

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
[[noreturn]] void refuse_to_restore(const std::string& entry) {
  throw_failure(FailureKind::kFileAlreadyExists, FailureSite::kRestoreScratch, entry);
}

bool is_named(Directory& directory, const std::string& dos_name) {
  return resolve_dos_name(directory, dos_name).type != EntryType::kNone;
}

// What a rewrite leaves under the scratch name: its padded copy, a block
// every line of it padded, in a whole message; or, swapped out by the
// exchange, the file read, a block with lines to pad. A file with no block
// is no file of this program's.
enum class CopyCheck { kCopy, kNotWhole, kLinesToPad, kNoBlock };

CopyCheck check_scratch_copy(std::string_view text) {
  const BlockCheck block = check_seen_by_block(text);
  if (!block.found) return CopyCheck::kNoBlock;
  if (block.lines_to_pad != 0) return CopyCheck::kLinesToPad;
  return is_whole_message_copy(text) ? CopyCheck::kCopy : CopyCheck::kNotWhole;
}

}  // namespace

// The look for leftovers and every restore are the step kRestoreScratch.
std::vector<LeftoverEntry> leftover_entries(Directory& directory) try {
  std::vector<LeftoverEntry> entries;
  for (const LeftoverKindRow& row : kLeftoverKinds) {
    for (std::string& entry : entries_with_dos_extension(directory, row.extension)) {
      entries.push_back({row.kind, std::move(entry)});
    }
  }
  return entries;
} catch (OsError& error) {
  throw failure_at(FailureSite::kRestoreScratch, std::move(error));
}

std::optional<std::string> restore_leftover(Directory& directory, const LeftoverEntry& leftover,
                                            CommandRunner& interpreter) try {
  const LeftoverKindRow& row = row_of(leftover.kind);
  std::optional<std::string> base = base_name_of_entry(leftover.entry, row.extension);
  if (!base) return std::nullopt;
  const bool is_copy = leftover.kind == LeftoverKind::kScratchCopy;
  // Beside its message, a copy that is not whole is the beginning of that
  // message's padding or another file; the rewrite of the message decides.
  const bool beside_message = is_copy && is_named(directory, message_name_of(*base));
  std::optional<OpenFile> file = open_regular_file_if_any(directory, leftover.entry);
  if (!file) return std::nullopt;
  // Larger than any leftover of its kind: a copy cannot be told whole, and
  // it may be all that is left of a message.
  if (file->attributes.length > row.max_length) {
    if (!is_copy || beside_message) return std::nullopt;
    refuse_to_restore(file->name);
  }
  const std::string text = read_whole(*file, file->attributes.length);
  LeftoverKind kind = leftover.kind;
  bool renamed_since = false;
  if (!is_copy) {
    // A rewrite moves its message aside only once the padded copy is
    // durable, and that copy leaves the scratch name only by the rename to
    // the message's name: with no copy there, the rename was made, and what
    // is under the name now, or its absence, is another program's doing.
    // Where there is a copy, this file aside goes first: named, or found
    // kept under a name, before the copy is looked at.
    renamed_since = !is_named(directory, scratch_name_of(*base));
  } else if (text != kPlaceholderBytes) {  // a placeholder of the run's own goes whatever its name
    switch (check_scratch_copy(text)) {
      case CopyCheck::kCopy:
        break;
      case CopyCheck::kNotWhole:
        if (beside_message) return std::nullopt;
        refuse_to_restore(file->name);
      case CopyCheck::kLinesToPad:
        // The file read of an exchange, or another program's file: it goes
        // only where its text is under a message's name, beside it or
        // renumbered since, and otherwise stays.
        kind = LeftoverKind::kSwappedOut;
        break;
      case CopyCheck::kNoBlock:
        return std::nullopt;
    }
  }
  HealedLeftover healed =
      heal_leftover(directory, {*base, kind, file->name, *file, text, renamed_since}, interpreter,
                    FailureSite::kRestoreScratch);
  close_file(*file);
  if (healed.line.empty()) return std::nullopt;
  return healed.line;
} catch (OsError& error) {
  throw failure_at(FailureSite::kRestoreScratch, std::move(error));
}

}  // namespace sbspacer
