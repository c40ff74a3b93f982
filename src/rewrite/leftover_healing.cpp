#include "rewrite/leftover_healing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "platform/files/own_files.h"
#include "platform/names/dos_names.h"
#include "rewrite/message_file.h"
#include "rewrite/message_identity.h"
#include "rewrite/message_names.h"
#include "rewrite/rewrite_states.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

// Eight digits, the longest base name.
constexpr std::uint64_t kHighestMessageNumber = 99999999;

// Free numbers tried for one leftover before the run gives up on it.
constexpr int kMaxNumberTries = 64;

// What the look at the area's messages found for a leftover.
struct KeptElsewhere {
  std::optional<std::string> same_text;   // a *.MSG that holds the leftover's text
  std::optional<std::string> same_id;     // the first *.MSG of another text under its MSGID
  std::vector<std::string> placeholders;  // the run's own, removed from under *.MSG names
};

// Compares the regular file under the DOS name with the leftover; one
// larger than any padded message holds no message's text.
void compare_with(Directory& directory, std::string_view dos_name, const Leftover& leftover,
                  ReadBuffer& buffer, KeptElsewhere& found) {
  std::optional<OpenFile> file = open_regular_file_if_any(directory, dos_name);
  if (!file || file->attributes.length > kMaxPaddedLength) return;
  const std::string_view text = read_to_end(*file, kMaxPaddedLength, buffer);
  // A name held for a rename by a run killed there: it never held a
  // message, and would stand in the way of the leftover's name.
  if (text == kPlaceholderBytes &&
      leftover_act(MessageState::kLeftoverPlaceholder, LeftoverFinding::kPlaceholder) ==
          LeftoverAct::kRemove) {
    if (delete_own_leftover(directory, dos_name, *file)) {
      found.placeholders.push_back(ascii_upper(dos_name));
    }
    return;
  }
  if (holds_same_text(text, leftover.text)) {
    found.same_text = ascii_upper(dos_name);
    return;
  }
  const std::optional<std::string_view> id = message_id_of(leftover.text);
  if (!found.same_id && id && message_id_of(text) == id) found.same_id = ascii_upper(dos_name);
}

// The area's messages but the one under `except`, each read once into
// the one buffer, until one holds the leftover's text. A leftover is rare.
void look_through_area(Directory& directory, const Leftover& leftover, std::string_view except,
                       ReadBuffer& buffer, KeptElsewhere& found) {
  for (const std::string& entry : entries_with_dos_extension(directory, kMessageExtension)) {
    if (equal_ignoring_ascii_case(entry, except)) continue;
    compare_with(directory, entry, leftover, buffer, found);
    if (found.same_text) return;
  }
}

// The number of a message's base name: only digits, as many as a base
// name holds; none otherwise.
std::optional<std::uint64_t> message_number(std::string_view entry) {
  const std::string_view base = entry.substr(0, entry.find('.'));
  if (base.empty() || base.size() > kMaxBaseNameLength) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : base) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// One above the highest number the area's messages and leftovers have,
// and above `taken` (a number found taken meanwhile), so that no later
// restore of a leftover meets it; none when that is past eight digits.
std::optional<std::string> free_message_name(Directory& directory, std::uint64_t taken) {
  std::uint64_t highest = taken;
  for (std::string_view extension : {kMessageExtension, kScratchExtension, kAsideExtension}) {
    for (const std::string& entry : entries_with_dos_extension(directory, extension)) {
      highest = std::max(highest, message_number(entry).value_or(0));
    }
  }
  if (highest >= kHighestMessageNumber) return std::nullopt;
  return std::to_string(highest + 1);
}

// Only the very file read goes: a file put under the leftover's name since
// its read is another program's, and stays for a later run to look at.
HealedLeftover removed(Directory& directory, const Leftover& leftover, std::string why) {
  if (!delete_own_leftover(directory, leftover.entry, leftover.file)) {
    return {false, ""};
  }
  return {false, "  Removed " + std::string(leftover.entry) + ", " + why};
}

// Under a name that was free a moment ago, never over another file. False
// when another file took the name in that moment (the tosser storing a
// message): the leftover is as it was, under its own name, and the next
// free number is tried. Anything else stops the run, the report naming
// the leftover; where the rename cannot tell whether it was made, nothing
// is removed.
bool name_leftover(Directory& directory, const Leftover& leftover, const std::string& base_name,
                   CommandRunner& interpreter) {
  const std::string dos_name = message_name_of(base_name);
  if (leftover.kind == LeftoverKind::kScratchCopy && base_name == leftover.base_name) {
    const RenOutcome ren =
        ren_scratch_copy(directory, leftover.base_name, leftover.file, interpreter);
    if (ren.result == RenameResult::kMade) return true;
    if (ren.result == RenameResult::kNameTaken &&
        is_same_file(directory, leftover.entry, leftover.file)) {
      return false;
    }
    throw ren.failure;
  }
  // Named as this program creates a name; put_back refuses one taken in any spelling.
  const std::string entry(leftover.entry);
  const RenameResult put = put_back(directory, {ascii_lower(dos_name), entry});
  if (put != RenameResult::kMade && put != RenameResult::kNameTaken) {
    throw_errno_error(errno, OperationKind::kDelete, entry);
  }
  return put == RenameResult::kMade;
}

std::string restored_line(const Leftover& leftover, const std::string& name) {
  return "  Restored " + name + " from " + std::string(leftover.entry);
}

// The sysop may delete the older of two texts under one MSGID: the run
// cannot tell which of them a person wants.
std::string same_id_note(const std::string& other) {
  return ", another text under the MSGID of " + other + ": the older may be deleted";
}

MessageState state_of(LeftoverKind kind) {
  switch (kind) {
    case LeftoverKind::kScratchCopy:
      return MessageState::kLeftoverCopy;
    case LeftoverKind::kMovedAside:
      return MessageState::kLeftoverAside;
    case LeftoverKind::kSwappedOut:
      break;
  }
  return MessageState::kLeftoverSwappedOut;
}

// What is beside the leftover, looked at in the table's order; the first
// finding that holds decides.
LeftoverFinding find_beside(Directory& directory, const Leftover& leftover, KeptElsewhere& found) {
  if (leftover.text == kPlaceholderBytes) return LeftoverFinding::kPlaceholder;
  const std::string message_name = message_name_of(leftover.base_name);
  ReadBuffer buffer;  // one for every message this look reads
  compare_with(directory, message_name, leftover, buffer, found);
  if (found.same_text) return LeftoverFinding::kKeptUnderName;
  if (leftover.renamed_since) return LeftoverFinding::kRenamedSince;
  look_through_area(directory, leftover, message_name, buffer, found);
  if (found.same_text) return LeftoverFinding::kKeptElsewhere;
  // A placeholder under the name is gone by now.
  return resolve_dos_name(directory, message_name).type == EntryType::kNone
             ? LeftoverFinding::kNameFree
             : LeftoverFinding::kOtherUnderName;
}

std::string why_removed(const Leftover& leftover, LeftoverFinding finding,
                        const KeptElsewhere& found) {
  // The file an exchange swapped out, beside the padding of its text.
  if (leftover.kind == LeftoverKind::kSwappedOut && finding == LeftoverFinding::kKeptUnderName) {
    return "the message as it was before " + found.same_text.value_or("") + " was padded";
  }
  switch (finding) {
    case LeftoverFinding::kPlaceholder:
      return "a placeholder of the run's own";
    case LeftoverFinding::kRenamedSince:
      return "its padded message moved or deleted since";
    case LeftoverFinding::kKeptUnderName:
    case LeftoverFinding::kKeptElsewhere:
    case LeftoverFinding::kNameFree:
    case LeftoverFinding::kOtherUnderName:
      break;
  }
  return "the same text as " + found.same_text.value_or("");
}

// Kept: a message again, under a free number, and the log says why.
HealedLeftover give_free_number(Directory& directory, const Leftover& leftover,
                                CommandRunner& interpreter, FailureSite site,
                                const KeptElsewhere& found) {
  std::uint64_t taken = 0;
  for (int tries = 1;; ++tries) {
    std::optional<std::string> free_base = free_message_name(directory, taken);
    // A number taken at every try is a tosser faster than the look, or a
    // file system that refuses every name: the leftover stays, named.
    if (!free_base || tries > kMaxNumberTries) {
      throw_failure(FailureKind::kFileAlreadyExists, site, std::string(leftover.entry));
    }
    if (name_leftover(directory, leftover, *free_base, interpreter)) {
      std::string line = restored_line(leftover, message_name_of(*free_base));
      if (found.same_id) return {true, line + same_id_note(*found.same_id)};
      return {true, line + ", " + message_name_of(leftover.base_name) + " being another message"};
    }
    taken = message_number(*free_base).value_or(taken);
  }
}

// The table of rewrite_states.h's kLeftoverRows, for this leftover.
HealedLeftover heal(Directory& directory, const Leftover& leftover, CommandRunner& interpreter,
                    FailureSite site, KeptElsewhere& found) {
  const LeftoverFinding finding = find_beside(directory, leftover, found);
  switch (leftover_act(state_of(leftover.kind), finding)) {
    case LeftoverAct::kRemove:
      return removed(directory, leftover, why_removed(leftover, finding, found));
    case LeftoverAct::kLeaveAlone:
      return {false, ""};
    case LeftoverAct::kGiveItsName:
      if (name_leftover(directory, leftover, std::string(leftover.base_name), interpreter)) {
        std::string line = restored_line(leftover, message_name_of(leftover.base_name));
        if (found.same_id) line += same_id_note(*found.same_id);
        return {true, line};
      }
      break;  // taken in that moment
    case LeftoverAct::kGiveFreeNumber:
      break;
  }
  return give_free_number(directory, leftover, interpreter, site, found);
}

}  // namespace

// Every look and move of the healing is a part of the step at `site`.
HealedLeftover heal_leftover(Directory& directory, const Leftover& leftover,
                             CommandRunner& interpreter, FailureSite site) try {
  KeptElsewhere found;
  HealedLeftover healed = heal(directory, leftover, interpreter, site, found);
  // Every file removed is named in the log.
  for (const std::string& placeholder : found.placeholders) {
    healed.line +=
        (healed.line.empty() ? "  Removed " : "; removed the placeholder ") + placeholder;
  }
  return healed;
} catch (OsError& error) {
  throw failure_at(site, std::move(error));
}

}  // namespace sbspacer
