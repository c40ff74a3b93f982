/*
 * Finds the directory entry a DOS name stands for, trying single look-ups of likely spellings
 * first, then either the other letter-case variants or one scan of the current directory.
 * resolve_dos_name drives this, with look_up giving the type of one exact name.
 * entries_with_dos_extension stands apart and collects names by extension. Nothing is cached, so
 * an answer holds only for the moment of the look-up; system errors other than an absent name are
 * thrown as a Failure under kLookUpName.
 */
#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/failure.h"

namespace sbspacer {
namespace {

// Names with few letters have few spellings: checking each one costs less
// than reading the whole directory, which may hold a hundred thousand entries.
constexpr int kMaxLettersToSpellOut = 5;

bool is_ascii_letter(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

EntryType type_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return EntryType::kRegular;
  if (S_ISDIR(info.st_mode)) return EntryType::kDirectory;
  if (S_ISLNK(info.st_mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// Absence is an answer, an empty optional; any other errno throws, so a name that could not be
// checked is not taken for a free one. A link counts as kSymlink even when its target is missing.
std::optional<EntryType> look_up(const std::string& name) {
  struct stat info {};
  if (fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return type_of(info);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw_errno_failure(errno, OperationKind::kOpen, FailureSite::kLookUpName, name);
}

// Every spelling of the name that differs from it only in letter case, in byte order.
std::vector<std::string> spellings(std::string_view dos_name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < dos_name.size(); ++i) {
    if (is_ascii_letter(static_cast<unsigned char>(dos_name[i]))) letters.push_back(i);
  }
  std::vector<std::string> result;
  std::string lower = ascii_lower(dos_name);
  // Each bit of mask stands for one letter, set for upper case. For A1B the letters are at 0 and
  // 2, and mask 2 gives a1B. The count doubles with each letter, so the caller stops at five
  // letters, 32 spellings.
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string spelling = lower;
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      if (mask & (1u << bit)) {
        spelling[letters[bit]] = static_cast<char>(spelling[letters[bit]] - 'a' + 'A');
      }
    }
    result.push_back(std::move(spelling));
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::optional<std::string> first_match_in_directory(std::string_view dos_name) {
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    throw_errno_failure(errno, OperationKind::kOpen, FailureSite::kLookUpName, ".");
  }
  std::optional<std::string> best;
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    std::string_view name(entry->d_name);
    // The smallest match in byte order wins, so the result does not depend on the order readdir
    // delivers.
    if (equal_ignoring_ascii_case(name, dos_name) && (!best || name < *best)) {
      best = std::string(name);
    }
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
  }
  // Saved first, since closedir may change errno.
  int read_error = errno;
  closedir(directory);
  if (read_error != 0) {
    throw_errno_failure(read_error, OperationKind::kRead, FailureSite::kLookUpName, ".");
  }
  return best;
}

}  // namespace

bool is_dos_name_byte(unsigned char byte) {
  if (byte >= 128) return true;
  if (is_ascii_letter(byte) || (byte >= '0' && byte <= '9')) return true;
  // strchr also finds the terminating zero, so byte 0 needs its own refusal.
  return std::strchr("!#$%&'()-@^_`{}~", byte) != nullptr && byte != 0;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string ascii_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Compared in place: a directory scan calls this once per entry.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

ResolvedName resolve_dos_name(std::string_view dos_name) {
  std::string exact(dos_name);
  if (auto type = look_up(exact)) return {exact, *type};
  std::string lower = ascii_lower(dos_name);
  if (lower != exact) {
    if (auto type = look_up(lower)) return {lower, *type};
  }
  std::size_t letter_count =
      static_cast<std::size_t>(std::count_if(dos_name.begin(), dos_name.end(), [](char c) {
        return is_ascii_letter(static_cast<unsigned char>(c));
      }));
  // Without letters the one possible spelling has already been looked up.
  if (letter_count == 0) return {lower, EntryType::kNone};
  if (letter_count <= kMaxLettersToSpellOut) {
    for (const std::string& spelling : spellings(dos_name)) {
      if (spelling == exact || spelling == lower) continue;
      if (auto type = look_up(spelling)) return {spelling, *type};
    }
    return {lower, EntryType::kNone};
  }
  if (auto found = first_match_in_directory(dos_name)) {
    // The scan yields only a name, so its type is asked for here; an entry gone since then counts
    // as no match.
    if (auto type = look_up(*found)) return {*found, *type};
  }
  return {lower, EntryType::kNone};
}

std::vector<std::string> entries_with_dos_extension(std::string_view extension) {
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    throw_errno_failure(errno, OperationKind::kOpen, FailureSite::kLookUpName, ".");
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    std::string_view name(entry->d_name);
    std::size_t dot = name.rfind('.');
    // The last dot needs one to eight bytes before it: for msg, A.MSG passes, while .msg (dot at
    // 0) and 123456789.msg (dot at 9) do not.
    if (dot != std::string_view::npos && dot >= 1 && dot <= 8 &&
        equal_ignoring_ascii_case(name.substr(dot + 1), extension)) {
      names.emplace_back(name);
    }
    errno = 0;
  }
  int read_error = errno;
  closedir(directory);
  if (read_error != 0) {
    throw_errno_failure(read_error, OperationKind::kRead, FailureSite::kLookUpName, ".");
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sbspacer
