#include "rewrite/leftover_healing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/names/dos_names.h"
#include "rewrite/failure.h"
#include "rewrite/message_file.h"
#include "rewrite/message_identity.h"
#include "rewrite/message_names.h"
#include "rewrite/scratch_rename.h"

namespace sbspacer {
namespace {

// Eight digits, the longest base name.
constexpr std::uint64_t kHighestMessageNumber = 99999999;

// Whether the regular file under the DOS name is a version of the
// leftover's message. Larger than any message, it is none.
bool holds_version_of(Directory& directory, std::string_view dos_name, std::string_view text,
                      ReadBuffer& buffer, FailureSite site) {
  std::optional<OpenFile> file =
      at_step(site, [&] { return open_regular_file_if_any(directory, dos_name); });
  if (!file || file->attributes.length > kMaxMessageLength) return false;
  return are_versions_of_one_message(
      at_step(site, [&] { return read_to_end(*file, kMaxMessageLength, buffer); }), text);
}

// A message of the area, other than the one under `except`, that is a
// version of the leftover's message. A leftover is rare: the look reads
// the area's messages, each once, into the one buffer.
std::optional<std::string> version_elsewhere(Directory& directory, std::string_view text,
                                             std::string_view except, ReadBuffer& buffer,
                                             FailureSite site) {
  for (const std::string& entry :
       at_step(site, [&] { return entries_with_dos_extension(directory, kMessageExtension); })) {
    if (equal_ignoring_ascii_case(entry, except)) continue;
    if (holds_version_of(directory, entry, text, buffer, site)) return entry;
  }
  return std::nullopt;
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

// One above the highest number the area's messages and leftovers have, so
// that no later restore of a leftover meets it; none when that is past
// eight digits.
std::optional<std::string> free_message_name(Directory& directory, FailureSite site) {
  std::uint64_t highest = 0;
  for (std::string_view extension : {kMessageExtension, kScratchExtension, kAsideExtension}) {
    for (const std::string& entry :
         at_step(site, [&] { return entries_with_dos_extension(directory, extension); })) {
      highest = std::max(highest, message_number(entry).value_or(0));
    }
  }
  if (highest >= kHighestMessageNumber) return std::nullopt;
  return message_name_of(std::to_string(highest + 1));
}

HealedLeftover removed(Directory& directory, const Leftover& leftover, std::string why,
                       FailureSite site) {
  at_step(site, [&] { return delete_if_same_file(directory, leftover.entry, leftover.file); });
  return {false, "  Removed " + std::string(leftover.entry) + ", " + why};
}

// Under a name that was free a moment ago, never over another file.
void name_leftover(Directory& directory, const Leftover& leftover, const std::string& dos_name,
                   CommandRunner& interpreter, FailureSite site) {
  if (leftover.kind == LeftoverKind::kScratchCopy &&
      dos_name == message_name_of(leftover.base_name)) {
    give_scratch_copy_its_name(directory, leftover.base_name, leftover.file, interpreter);
    return;
  }
  at_step(site, [&] {
    put_back_or_throw(directory,
                      {resolve_dos_name(directory, dos_name).name, std::string(leftover.entry)});
  });
}

}  // namespace

HealedLeftover heal_leftover(Directory& directory, const Leftover& leftover,
                             CommandRunner& interpreter, FailureSite site) {
  const std::string message_name = message_name_of(leftover.base_name);
  const EntryType named =
      at_step(site, [&] { return resolve_dos_name(directory, message_name); }).type;
  ReadBuffer buffer;  // one for every message this look reads
  if (named == EntryType::kRegular &&
      holds_version_of(directory, message_name, leftover.text, buffer, site)) {
    return removed(directory, leftover, "a version of " + message_name, site);
  }
  if (leftover.renamed_since) {
    return removed(directory, leftover, "its padded message moved or deleted since", site);
  }
  if (std::optional<std::string> elsewhere =
          version_elsewhere(directory, leftover.text, message_name, buffer, site)) {
    return removed(directory, leftover, "a version of " + ascii_upper(*elsewhere), site);
  }
  if (named == EntryType::kNone) {
    name_leftover(directory, leftover, message_name, interpreter, site);
    return {true, "  Restored " + message_name + " from " + std::string(leftover.entry)};
  }
  std::optional<std::string> free_name = free_message_name(directory, site);
  if (!free_name) throw_failure(FailureKind::kFileAlreadyExists, site, std::string(leftover.entry));
  name_leftover(directory, leftover, *free_name, interpreter, site);
  return {true, "  Restored " + *free_name + " from " + std::string(leftover.entry) + ", " +
                    message_name + " being another message"};
}

}  // namespace sbspacer
