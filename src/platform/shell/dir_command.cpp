#include "platform/shell/dir_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/shell/directory_handle.h"
#include "platform/shell/dos_pattern.h"

namespace sbspacer {
namespace {

// The drive and directory are fixed: a POSIX path has no DOS spelling, and
// the reader of the listing only needs the entry lines.
constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryLine = " Directory of C:\\";
constexpr std::string_view kDirectoryField = "     <DIR>";
constexpr std::size_t kSizeWidth = 10;
constexpr std::size_t kCountWidth = 9;
constexpr std::size_t kTotalWidth = 14;
constexpr std::size_t kFreeWidth = 17;

struct ListedEntry {
  std::string padded;  // the 11-byte form, as shown
  std::string name;
  bool is_directory;
  std::uint64_t size;
  std::time_t modified;
};

[[noreturn]] void throw_listing_failure(int error_number) {
  throw_errno_failure(error_number, OperationKind::kRead, FailureSite::kOther, ".");
}

// The entry when its name is a DOS name matching the pattern. A symbolic
// link is listed by its own attributes, never its target's.
std::optional<ListedEntry> listed_entry(int directory_fd, const char* name,
                                        const std::string& pattern) {
  if (!is_dos_8_3_name(name)) return std::nullopt;
  std::string padded = dos_padded_form(name);
  if (!dos_pattern_matches(pattern, padded)) return std::nullopt;
  struct stat info {};
  if (fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;  // removed meanwhile: simply not listed
    throw_listing_failure(errno);
  }
  return ListedEntry{std::move(padded), name, S_ISDIR(info.st_mode),
                     static_cast<std::uint64_t>(info.st_size), info.st_mtime};
}

// Where an entry sorts: by its shown form, then by its real name, so that
// names differing only in letter case keep one order.
struct SortKey {
  std::string padded;
  std::string name;
  bool operator<(const SortKey& other) const {
    return padded != other.padded ? padded < other.padded : name < other.name;
  }
};

// How many entries one pass over the directory takes. The listing comes out
// in name order with memory for this many entries, however large the
// directory: each pass takes the next entries after the last one shown.
constexpr std::size_t kEntriesPerPass = 8192;

struct Pass {
  std::vector<ListedEntry> entries;  // in order
  std::optional<SortKey> last;       // the last key taken, none when this was the final pass
};

Pass next_entries(const std::string& pattern, const std::optional<SortKey>& after) {
  DirectoryHandle handle(opendir("."));
  if (handle.directory == nullptr) throw_listing_failure(errno);
  int directory_fd = dirfd(handle.directory);
  std::vector<SortKey> smallest;  // a max-heap of the smallest keys after `after`
  errno = 0;
  while (const dirent* entry = readdir(handle.directory)) {
    const char* name = entry->d_name;
    errno = 0;
    if (!is_dos_8_3_name(name)) continue;
    SortKey key{dos_padded_form(name), name};
    if (!dos_pattern_matches(pattern, key.padded)) continue;
    if (after && !(*after < key)) continue;
    if (smallest.size() == kEntriesPerPass) {
      if (!(key < smallest.front())) continue;
      std::pop_heap(smallest.begin(), smallest.end());
      smallest.pop_back();
    }
    smallest.push_back(std::move(key));
    std::push_heap(smallest.begin(), smallest.end());
  }
  if (errno != 0) throw_listing_failure(errno);
  std::sort_heap(smallest.begin(), smallest.end());
  Pass pass;
  for (const SortKey& key : smallest) {
    if (auto listed = listed_entry(directory_fd, key.name.c_str(), pattern)) {
      pass.entries.push_back(std::move(*listed));
    }
  }
  if (smallest.size() == kEntriesPerPass) pass.last = smallest.back();
  return pass;
}

std::string right_aligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// "MM-DD-YY  hh:mmx", local time, the hour 1-12 and `a` or `p`.
std::string date_and_time(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return "01-01-80  12:00a";
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1, local.tm_mday,
                (local.tm_year % 100 + 100) % 100, hour, local.tm_min,
                local.tm_hour < 12 ? 'a' : 'p');
  return text;
}

std::string entry_line(const ListedEntry& entry) {
  std::string line = entry.padded.substr(0, kDosBaseLength);
  line += ' ';
  line += entry.padded.substr(kDosBaseLength);
  line += entry.is_directory ? std::string(kDirectoryField)
                             : right_aligned(std::to_string(entry.size), kSizeWidth);
  line += "  ";
  line += date_and_time(entry.modified);
  return line;
}

// A file system that cannot tell its free space still gets its listing.
std::uint64_t free_bytes() {
  struct statvfs info {};
  if (statvfs(".", &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Bytes 10-12 of the closing lines are blanks or digits, never an extension
// a reader of the listing could take for an entry.
void append_summary(std::string& text, std::uint64_t count, std::uint64_t total) {
  append_line(text, right_aligned(std::to_string(count), kCountWidth) + " file(s)" +
                        right_aligned(std::to_string(total), kTotalWidth) + " bytes");
  append_line(text, right_aligned(std::to_string(free_bytes()), kFreeWidth) + " bytes free");
}

}  // namespace

int run_dir_command(std::span<const std::string_view> arguments, ShellOutput& output) {
  if (arguments.size() > 1) {
    emit_line(output, "Too many parameters");
    return 1;
  }
  std::optional<std::string> pattern =
      dos_filespec_pattern(arguments.empty() ? std::string_view{} : arguments.front());
  std::string text;
  append_line(text, "");
  append_line(text, kVolumeLine);
  append_line(text, kDirectoryLine);
  append_line(text, "");
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  if (pattern) {
    tzset();  // the times are local; a TZ in the environment counts
    std::optional<SortKey> after;
    do {
      Pass pass = next_entries(*pattern, after);
      for (const ListedEntry& entry : pass.entries) {
        append_line(text, entry_line(entry));
        ++count;
        if (!entry.is_directory) total += entry.size;
      }
      emit(output, text);
      text.clear();
      after = std::move(pass.last);
    } while (after);
  }
  if (count == 0) {
    append_line(text, "File not found");
    emit(output, text);
    return 1;
  }
  append_summary(text, count, total);
  emit(output, text);
  return output.write_error == 0 ? 0 : 1;
}

}  // namespace sbspacer
