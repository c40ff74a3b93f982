// A compact table of a directory's entries, keyed by name with ASCII letter
// case ignored, so that every entry answering to a DOS name is found at once.
//
// Only names of at most 12 bytes are held: no longer name can answer to an
// 8.3 name. Each entry takes one 16-byte slot; with the table at most 7/8
// full that is 18-37 bytes an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/names/entry_type.h"

namespace sbspacer {

inline constexpr std::size_t kMaxIndexedNameLength = 12;

enum class SlotState : std::uint8_t { kEmpty, kLive, kRemoved };

struct IndexSlot {
  char name[kMaxIndexedNameLength];  // NUL-padded; a name never holds a NUL
  SlotState state;
  std::uint8_t type;  // an EntryType; kUnknown until told
  std::uint8_t tag;   // a few bits of the hash, to pass over other names fast
  std::uint8_t spare;
};
static_assert(sizeof(IndexSlot) == 16);

struct DirectoryIndex {
  std::vector<IndexSlot> slots;  // a power of two of them, or none
  std::size_t live = 0;
  std::size_t used = 0;  // live and removed slots: what a probe may pass over
};

// Adds the entry, or resets its type when it is there already. `type` is
// kUnknown when not told: the next look-up asks the file system.
void index_insert(DirectoryIndex& index, std::string_view name, EntryType type);

void index_erase(DirectoryIndex& index, std::string_view name);

// The type of the entry of exactly this name; kNone when absent.
EntryType index_exact_type(const DirectoryIndex& index, std::string_view name);

void index_clear(DirectoryIndex& index);

// The slots of every entry whose name equals `name` with letter case ignored.
std::vector<std::size_t> index_matches(const DirectoryIndex& index, std::string_view name);

// The same without a vector, for the look-up of every message: how many
// entries answer to the name, the first `room` of their slots in `slots`.
std::size_t index_matches(const DirectoryIndex& index, std::string_view name, std::size_t* slots,
                          std::size_t room);

std::string_view slot_name(const IndexSlot& slot);
EntryType slot_type(const IndexSlot& slot);
void set_slot_type(IndexSlot& slot, EntryType type);

// Reads the current directory once, calling `visit` with each entry's name
// (never "." or "..") and type, kUnknown where the file system does not tell.
void read_current_directory(const std::function<void(std::string_view, EntryType)>& visit);

// Fills the index from one read of the current directory.
void read_current_directory_into(DirectoryIndex& index);

}  // namespace sbspacer
