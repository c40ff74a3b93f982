#include "platform/names/dos_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/names/directory_index.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_name_rules.h"
#include "platform/os_error.h"

namespace sbspacer {
namespace {

// Names with few letters have few spellings: checking each one costs less
// than reading the whole directory, which may hold a hundred thousand entries.
constexpr std::size_t kMaxLettersToSpellOut = 5;

EntryType type_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return EntryType::kRegular;
  if (S_ISDIR(info.st_mode)) return EntryType::kDirectory;
  if (S_ISLNK(info.st_mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

std::optional<EntryType> look_up(const std::string& name) {
  struct stat info {};
  if (fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return type_of(info);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw_errno_error(errno, OperationKind::kOpen, name);
}

// Every spelling of the name that differs from it only in letter case, in byte order.
std::vector<std::string> spellings(std::string_view dos_name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < dos_name.size(); ++i) {
    if (is_ascii_letter(dos_name[i])) letters.push_back(i);
  }
  std::vector<std::string> result;
  std::string lower = ascii_lower(dos_name);
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string spelling = lower;
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      if (mask & (1u << bit)) {
        spelling[letters[bit]] = ascii_upper_byte(spelling[letters[bit]]);
      }
    }
    result.push_back(std::move(spelling));
  }
  std::sort(result.begin(), result.end());
  return result;
}

// The names of the directory's entries that `keep` accepts, from one read.
template <typename Keep>
std::vector<std::string> names_in_directory(Keep keep) {
  std::vector<std::string> names;
  read_current_directory([&](std::string_view name, EntryType) {
    if (keep(name)) names.emplace_back(name);
  });
  return names;
}

std::size_t letter_count(std::string_view name) {
  return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), is_ascii_letter));
}

// Twins cannot exist on DOS: acting on one of them could replace or delete
// the other, so the run stops and names them all.
[[noreturn]] void refuse_twins(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  throw_os_error(FailedPart::kTwins, OperationKind::kOpen, std::move(listed));
}

ResolvedName resolve_in_index(DirectoryIndex& index, std::string_view dos_name) {
  std::size_t first = 0;
  const std::size_t count = index_matches(index, dos_name, &first, 1);
  if (count > 1) {
    std::vector<std::string> names;
    for (std::size_t slot : index_matches(index, dos_name)) {
      names.emplace_back(slot_name(index.slots[slot]));
    }
    refuse_twins(std::move(names));
  }
  if (count == 0) return {ascii_lower(dos_name), EntryType::kNone};
  IndexSlot& slot = index.slots[first];
  std::string name(slot_name(slot));
  if (slot_type(slot) == EntryType::kUnknown) {
    std::optional<EntryType> type = look_up(name);
    // Gone since the events were read: it is not there, and its event is on the way.
    if (!type) return {ascii_lower(dos_name), EntryType::kNone};
    set_slot_type(slot, *type);
  }
  return {std::move(name), slot_type(slot)};
}

// There, every spelling leads to the one entry and no twins can exist. The
// lower-case spelling is the one this program and the tossers create, so
// that a file keeps one identity whichever spelling names it.
ResolvedName resolve_on_case_folding_file_system(std::string_view dos_name) {
  std::string lower = ascii_lower(dos_name);
  std::optional<EntryType> type = look_up(lower);
  return {std::move(lower), type ? *type : EntryType::kNone};
}

// Without an index: each spelling of a name with few letters, else one read
// of the directory. Every match is collected, so that twins are seen.
ResolvedName resolve_by_asking(Directory& directory, std::string_view dos_name) {
  if (directory.folds_case) {
    return resolve_on_case_folding_file_system(dos_name);
  }
  std::vector<std::string> candidates;
  if (letter_count(dos_name) <= kMaxLettersToSpellOut) {
    candidates = spellings(dos_name);
  } else {
    candidates = names_in_directory(
        [&](std::string_view name) { return equal_ignoring_ascii_case(name, dos_name); });
  }
  std::vector<ResolvedName> found;
  for (std::string& candidate : candidates) {
    if (auto type = look_up(candidate)) found.push_back({std::move(candidate), *type});
  }
  if (found.size() > 1) {
    // Twins, or a file system that ignores letter case itself (FAT, an SMB
    // share) and answers every spelling of one entry: its own names tell.
    std::vector<std::string> stored = names_in_directory(
        [&](std::string_view name) { return equal_ignoring_ascii_case(name, dos_name); });
    if (stored.size() > 1) refuse_twins(std::move(stored));
    directory.folds_case = true;
    return resolve_on_case_folding_file_system(dos_name);
  }
  if (found.empty()) return {ascii_lower(dos_name), EntryType::kNone};
  return std::move(found.front());
}

// A look-up is part of the call it serves, and its failure is that call's:
// a failing stat before a delete is the delete's, and names the file the
// call is about. Twins name themselves.
void take_look_up_failure(OsError& error, std::string_view dos_name) {
  if (error.part != FailedPart::kTwins && !dos_name.empty()) error.subject = std::string(dos_name);
}

bool has_dos_extension(std::string_view name, std::string_view extension) {
  std::size_t dot = name.find('.');
  std::string_view own = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  // The extension first: it rules out nearly every entry, at less cost.
  return equal_ignoring_ascii_case(own, extension) && is_dos_8_3_name(name);
}

}  // namespace

ResolvedName resolve_dos_name(Directory& directory, std::string_view dos_name) {
  try {
    if (dos_name.size() <= kMaxIndexedNameLength) {
      if (DirectoryIndex* index = current_directory_index(directory))
        return resolve_in_index(*index, dos_name);
    }
    return resolve_by_asking(directory, dos_name);
  } catch (OsError& error) {
    take_look_up_failure(error, dos_name);
    throw;
  }
}

std::vector<std::string> entries_with_dos_extension(Directory& directory,
                                                    std::string_view extension) {
  std::vector<std::string> names;
  if (DirectoryIndex* index = current_directory_index(directory)) {
    for (const IndexSlot& slot : index->slots) {
      if (slot.state == SlotState::kLive && has_dos_extension(slot_name(slot), extension)) {
        names.emplace_back(slot_name(slot));
      }
    }
  } else {
    names = names_in_directory(
        [&](std::string_view name) { return has_dos_extension(name, extension); });
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sbspacer
