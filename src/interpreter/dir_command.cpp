#include "interpreter/dir_command.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "platform/names/directory_handle.h"
#include "platform/names/directory_listing.h"
#include "platform/names/dos_name_rules.h"
#include "platform/os_error.h"
#include "platform/process/clock.h"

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
// The listing goes out in pieces of about this size, however long it is.
constexpr std::size_t kOutputChunk = 65536;

// A matching entry, held from the read of the directory until its line is
// written: its 11-byte form and what it takes to spell its own name again.
// Fixed and small, so that the whole directory fits in one sorted pass.
struct ListedName {
  std::array<char, kDosPaddedLength> padded;
  bool has_dot;              // the name has a dot, with or without an extension
  std::uint16_t lower_case;  // bit i: byte i of `padded` is lower case in the name
};
static_assert(sizeof(ListedName) <= 16, "a hundred thousand entries must stay small");

// Only for a valid 8.3 name: its base fills bytes 0-7 and its extension 8-10.
ListedName listed_name(std::string_view name, const std::string& padded) {
  ListedName listed{};
  std::copy(padded.begin(), padded.end(), listed.padded.begin());
  std::size_t dot = name.find('.');
  listed.has_dot = dot != std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == dot || !is_ascii_lower_case(name[i])) continue;
    std::size_t at = i < dot ? i : kDosBaseLength + (i - dot - 1);
    listed.lower_case = static_cast<std::uint16_t>(listed.lower_case | (1u << at));
  }
  return listed;
}

// The entry's own name: the fields of the 11-byte form without their
// blanks, each letter in the case it has in the directory.
std::string real_name(const ListedName& listed) {
  std::string name;
  auto append_field = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to && listed.padded[at] != ' '; ++at) {
      char c = listed.padded[at];
      if ((listed.lower_case >> at) & 1u) c = ascii_lower_byte(c);
      name += c;
    }
  };
  append_field(0, kDosBaseLength);
  if (listed.has_dot) name += '.';
  append_field(kDosBaseLength, kDosPaddedLength);
  return name;
}

// Where an entry sorts, worked out once for the sort: its shown form read
// as two numbers that order as its bytes do, then, for names differing
// only in letter case, its own name. A large directory's sort compares
// some twenty times an entry.
struct SortKey {
  std::uint64_t base;
  std::uint32_t extension;
  std::uint32_t index;  // of the entry among the names read
};

// Big-endian: the first byte is the most significant.
std::uint64_t big_endian(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, count);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// The entries found, and the order in which they are listed.
struct MatchingNames {
  std::vector<ListedName> names;  // in the directory's order
  std::vector<SortKey> order;
};

// Every entry whose name is a DOS name matching the pattern, in one read
// of the directory.
MatchingNames matching_names(DirectoryHandle& directory, const std::string& pattern) {
  MatchingNames found;
  read_entries(directory, [&](std::string_view name, EntryType) {
    if (!is_dos_8_3_name(name)) return;
    std::string padded = dos_padded_form(name);
    if (dos_pattern_matches(pattern, padded)) found.names.push_back(listed_name(name, padded));
  });
  found.order.reserve(found.names.size());
  for (std::size_t i = 0; i < found.names.size(); ++i) {
    const char* padded = found.names[i].padded.data();
    found.order.push_back(
        {big_endian(padded, kDosBaseLength),
         // the extension's three bytes stand at the top of the number read
         static_cast<std::uint32_t>(big_endian(padded + kDosBaseLength, kDosExtensionLength) >> 32),
         static_cast<std::uint32_t>(i)});
  }
  std::sort(found.order.begin(), found.order.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.base != b.base) return a.base < b.base;
    if (a.extension != b.extension) return a.extension < b.extension;
    return real_name(found.names[a.index]) < real_name(found.names[b.index]);
  });
  return found;
}

std::string right_aligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The lines of a large directory are formatted by hand, straight into the
// listing: printf and a string per field cost more than the rest of DIR.

// `value` (0-99) in two digits; with `blank_tens`, a leading zero is a blank.
char* put_two_digits(char* at, int value, bool blank_tens = false) {
  *at++ = value < 10 && blank_tens ? ' ' : static_cast<char>('0' + value / 10);
  *at++ = static_cast<char>('0' + value % 10);
  return at;
}

// "MM-DD-YY  hh:mmx", local time, the hour 1-12 and `a` or `p`. The
// entries of a toss share their seconds, so the last second's text is kept:
// the local time costs more than the rest of a line.
class ShownTimes {
 public:
  void append(std::string& line, std::int64_t moment) {
    if (!known_ || moment != moment_) {
      length_ = format(moment, text_);
      moment_ = moment;
      known_ = true;
    }
    line.append(text_, length_);
  }

 private:
  static std::size_t format(std::int64_t moment, char* text) {
    const std::optional<ClockReading> local = local_clock_of(moment);
    if (!local) {
      constexpr std::string_view kUnknown = "01-01-80  12:00a";
      std::memcpy(text, kUnknown.data(), kUnknown.size());
      return kUnknown.size();
    }
    const int hour = local->hour % 12 == 0 ? 12 : local->hour % 12;
    char* at = put_two_digits(text, local->month);
    *at++ = '-';
    at = put_two_digits(at, local->day);
    *at++ = '-';
    at = put_two_digits(at, (local->year % 100 + 100) % 100);
    *at++ = ' ';
    *at++ = ' ';
    at = put_two_digits(at, hour, true);
    *at++ = ':';
    at = put_two_digits(at, local->minute);
    *at++ = local->hour < 12 ? 'a' : 'p';
    return static_cast<std::size_t>(at - text);
  }

  bool known_ = false;
  std::int64_t moment_ = 0;
  char text_[16] = {};
  std::size_t length_ = 0;
};

// The size in decimal, right-aligned in its field (wider when it must be).
void append_size(std::string& line, std::uint64_t size) {
  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
  if (length < kSizeWidth) line.append(kSizeWidth - length, ' ');
  line.append(first, length);
}

void append_entry_line(std::string& text, const ListedName& listed, const EntryLook& entry,
                       ShownTimes& times) {
  text.append(listed.padded.data(), kDosBaseLength);
  text += ' ';
  text.append(listed.padded.data() + kDosBaseLength, kDosExtensionLength);
  if (entry.is_directory) {
    text += kDirectoryField;
  } else {
    append_size(text, entry.size);
  }
  text += "  ";
  times.append(text, entry.modified);
  append_line(text, "");
}

// Bytes 10-12 of the closing lines are blanks or digits, never an extension
// a reader of the listing could take for an entry.
void append_summary(std::string& text, std::uint64_t count, std::uint64_t total) {
  append_line(text, right_aligned(std::to_string(count), kCountWidth) + " file(s)" +
                        right_aligned(std::to_string(total), kTotalWidth) + " bytes");
  // A file system that cannot tell its free space still gets its listing.
  append_line(text, right_aligned(std::to_string(free_bytes_in_current_directory()), kFreeWidth) +
                        " bytes free");
}

// How many entries the listing shows, and the bytes of its files.
struct ListedTotals {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Appends a line for each entry that matches, writing the text out in
// pieces. Whatever call failed, it failed reading the directory.
ListedTotals append_matching_entries(const std::string& pattern, std::string& text,
                                     ShellOutput& output) {
  ListedTotals totals;
  try {
    DirectoryHandle directory = open_current_directory();
    const MatchingNames found = matching_names(directory, pattern);
    ShownTimes times;
    for (const SortKey& key : found.order) {
      const ListedName& listed = found.names[key.index];
      std::optional<EntryLook> entry = look_at_entry(directory, real_name(listed));
      if (!entry) continue;  // removed meanwhile: simply not listed
      append_entry_line(text, listed, *entry, times);
      ++totals.count;
      if (!entry->is_directory) totals.bytes += entry->size;
      if (text.size() >= kOutputChunk) {
        emit(output, text);
        text.clear();
      }
    }
  } catch (OsError& met) {
    throw failure_at(FailureSite::kReadDirectory, std::move(met));
  }
  return totals;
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
  ListedTotals totals;
  if (pattern) totals = append_matching_entries(*pattern, text, output);
  // Nothing that matches is a listing too, and a whole one: its closing
  // line says so, and the status says that it was written in full.
  if (totals.count == 0) {
    append_line(text, "File not found");
    emit(output, text);
    return output.write_error == 0 ? 0 : 1;
  }
  append_summary(text, totals.count, totals.bytes);
  emit(output, text);
  return output.write_error == 0 ? 0 : 1;
}

}  // namespace sbspacer
