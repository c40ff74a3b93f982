/*
 * Keeps short file names in an open-addressing hash table whose hash ignores ASCII case, so that
 * all spellings of a name lie on one probe path. Inserting, erasing and asking for a type act on
 * the exact spelling, while index_matches finds each spelling on the path. An erased entry leaves
 * a removed slot behind, so that paths running through it stay whole until a rebuild drops it. A
 * read of the current directory feeds index_insert one entry at a time.
 */
#include "platform/names/directory_index.h"

#include <algorithm>
#include <cstring>

#include "platform/names/directory_handle.h"
#include "platform/names/directory_listing.h"
#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

constexpr SlotState kEmpty = SlotState::kEmpty;
constexpr SlotState kLive = SlotState::kLive;
constexpr SlotState kRemoved = SlotState::kRemoved;
constexpr std::size_t kSmallestTable = 16;

// FNV-1a over the lower-case bytes, then mixed so that the low bits, which
// pick the slot, depend on every byte of names that differ only in one letter.
std::uint64_t folded_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(ascii_lower_byte(c));
    hash *= 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// Takes the top eight bits, while the home slot comes from the low ones, so that names sharing a
// slot seldom share a tag.
std::uint8_t tag_of(std::uint64_t hash) {
  return static_cast<std::uint8_t>(hash >> 56);
}

// Visits the slots a name's probe passes, from its home slot up to the first
// empty one. Triangular steps visit every slot of a power-of-two table; the
// table always keeps an eighth of its slots empty, so the walk ends.
template <typename Visit>
void probe(const DirectoryIndex& index, std::uint64_t hash, Visit visit) {
  // The table must have slots here: a size of 0 would wrap the mask round. From home slot 14 of 16
  // the walk goes 14, 15, 1, 4.
  const std::size_t mask = index.slots.size() - 1;
  std::size_t position = static_cast<std::size_t>(hash) & mask;
  for (std::size_t step = 1; index.slots[position].state != kEmpty; ++step) {
    if (!visit(position)) return;
    position = (position + step) & mask;
  }
  visit(position);
}

bool is_exact(const IndexSlot& slot, std::uint8_t tag, std::string_view name) {
  return slot.state == kLive && slot.tag == tag && slot_name(slot) == name;
}

// The name must fit the slot: index_insert has turned away longer ones. Zeroing first gives the
// padding by which slot_name finds the end.
void place(std::vector<IndexSlot>& slots, std::size_t position, std::string_view name,
           std::uint8_t tag, EntryType type) {
  IndexSlot& slot = slots[position];
  std::memset(slot.name, 0, sizeof slot.name);
  std::memcpy(slot.name, name.data(), name.size());
  slot.state = kLive;
  set_slot_type(slot, type);
  slot.tag = tag;
  slot.spare = 0;
}

// Rebuilds the table without its removed slots, at most 13/16 full, so that
// the 7/8 that calls for the next rebuild is some way off.
void rebuild_for_one_more(DirectoryIndex& index) {
  // Doubling from 16 keeps the size a power of two, as the probe's mask needs. Up to 13 live
  // names, the new one included, fit in 16 slots; a 14th takes 32.
  std::size_t capacity = kSmallestTable;
  while ((index.live + 1) * 16 > capacity * 13) capacity *= 2;
  DirectoryIndex rebuilt;
  rebuilt.slots.assign(capacity, IndexSlot{});
  for (const IndexSlot& slot : index.slots) {
    if (slot.state != kLive) continue;
    std::uint64_t hash = folded_hash(slot_name(slot));
    probe(rebuilt, hash, [&](std::size_t position) {
      if (rebuilt.slots[position].state != kEmpty) return true;
      rebuilt.slots[position] = slot;
      return false;
    });
  }
  rebuilt.live = index.live;
  rebuilt.used = index.live;
  // Slot numbers and name views taken before this no longer hold.
  index = std::move(rebuilt);
}

}  // namespace

// A 12-byte name fills the array and leaves no NUL, hence the bound. The view points into the
// slot, so it must not outlive it.
std::string_view slot_name(const IndexSlot& slot) {
  return std::string_view(slot.name, strnlen(slot.name, sizeof slot.name));
}

EntryType slot_type(const IndexSlot& slot) {
  return static_cast<EntryType>(slot.type);
}

void set_slot_type(IndexSlot& slot, EntryType type) {
  slot.type = static_cast<std::uint8_t>(type);
}

void index_insert(DirectoryIndex& index, std::string_view name, EntryType type) {
  if (name.empty() || name.size() > kMaxIndexedNameLength) return;
  // Removed slots count too, as they lengthen probes like live ones. With 16 slots the 15th used
  // one forces a rebuild; a table without slots gets its first ones here.
  if ((index.used + 1) * 8 > index.slots.size() * 7) rebuild_for_one_more(index);
  const std::uint64_t hash = folded_hash(name);
  const std::uint8_t tag = tag_of(hash);
  std::size_t free_slot = index.slots.size();
  bool present = false;
  probe(index, hash, [&](std::size_t position) {
    IndexSlot& slot = index.slots[position];
    if (is_exact(slot, tag, name)) {
      set_slot_type(slot, type);  // a new entry under an old name: what it is must be learned again
      present = true;
      return false;
    }
    // Remembers the first reusable slot but walks on, since the exact name may still lie beyond a
    // removed one.
    if (slot.state != kLive && free_slot == index.slots.size()) free_slot = position;
    return true;
  });
  if (present) return;
  // A removed slot taken again is already counted in `used`.
  if (index.slots[free_slot].state == kEmpty) ++index.used;
  place(index.slots, free_slot, name, tag, type);
  ++index.live;
}

void index_erase(DirectoryIndex& index, std::string_view name) {
  if (index.slots.empty() || name.size() > kMaxIndexedNameLength) return;
  const std::uint64_t hash = folded_hash(name);
  const std::uint8_t tag = tag_of(hash);
  probe(index, hash, [&](std::size_t position) {
    IndexSlot& slot = index.slots[position];
    if (!is_exact(slot, tag, name)) return true;
    // Marking it empty would cut off names placed further along the path. It still costs probes,
    // so `used` stays as it is.
    slot.state = kRemoved;
    --index.live;
    return false;
  });
}

EntryType index_exact_type(const DirectoryIndex& index, std::string_view name) {
  EntryType type = EntryType::kNone;
  if (index.slots.empty() || name.size() > kMaxIndexedNameLength) return type;
  const std::uint64_t hash = folded_hash(name);
  const std::uint8_t tag = tag_of(hash);
  probe(index, hash, [&](std::size_t position) {
    if (!is_exact(index.slots[position], tag, name)) return true;
    type = slot_type(index.slots[position]);
    return false;
  });
  return type;
}

void index_clear(DirectoryIndex& index) {
  std::fill(index.slots.begin(), index.slots.end(), IndexSlot{});
  index.live = 0;
  index.used = 0;
}

std::size_t index_matches(const DirectoryIndex& index, std::string_view name, std::size_t* slots,
                          std::size_t room) {
  std::size_t count = 0;
  if (index.slots.empty() || name.size() > kMaxIndexedNameLength) return count;
  const std::uint64_t hash = folded_hash(name);
  const std::uint8_t tag = tag_of(hash);
  probe(index, hash, [&](std::size_t position) {
    const IndexSlot& slot = index.slots[position];
    if (slot.state == kLive && slot.tag == tag &&
        equal_ignoring_ascii_case(slot_name(slot), name)) {
      // Counting goes on past `room`, so a result above it tells the caller that some slots were
      // not stored.
      if (count < room) slots[count] = position;
      ++count;
    }
    return true;
  });
  return count;
}

std::vector<std::size_t> index_matches(const DirectoryIndex& index, std::string_view name) {
  std::vector<std::size_t> found(index_matches(index, name, nullptr, 0));
  index_matches(index, name, found.data(), found.size());
  return found;
}

void read_current_directory(const std::function<void(std::string_view, EntryType)>& visit) {
  DirectoryHandle directory = open_current_directory();
  read_entries(directory, visit);
}

// Adds to what the index holds without clearing it: names since gone from the directory stay
// unless index_clear ran first.
void read_current_directory_into(DirectoryIndex& index) {
  read_current_directory(
      [&](std::string_view name, EntryType type) { index_insert(index, name, type); });
}

}  // namespace sbspacer
