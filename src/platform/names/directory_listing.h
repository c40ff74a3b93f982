// The current directory as a listing reads it: the names of its entries in
// one read of the open directory, then each entry looked at by its name in
// that same directory, and the room left on its file system. A failure is
// thrown as the call's, naming the directory ".": the look at an entry is
// a part of the directory's read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/names/directory_handle.h"
#include "platform/names/entry_type.h"

namespace sbspacer {

// What a listing shows of an entry. A symbolic link is looked at itself,
// never its target.
struct EntryLook {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch
};

// The current directory, open until the handle goes.
DirectoryHandle open_current_directory();

// Reads the directory once, calling `visit` with each entry's name (never
// "." or "..") and type, kUnknown where the file system does not tell.
void read_entries(DirectoryHandle& directory,
                  const std::function<void(std::string_view, EntryType)>& visit);

// The entry of exactly this name in the directory as it is now; none when
// it is gone.
std::optional<EntryLook> look_at_entry(const DirectoryHandle& directory, const std::string& name);

// The bytes free to this process on the current directory's file system;
// 0 where the file system cannot tell.
std::uint64_t free_bytes_in_current_directory();

}  // namespace sbspacer
