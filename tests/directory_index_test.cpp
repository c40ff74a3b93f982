// The index table against a plain model: every entry answering to a name is
// found, whatever mix of additions and removals came before, and the table
// stays within its bound of slots. Then the installed index of a real directory.
#include "platform/names/directory_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/names/directory_watch.h"
#include "platform/names/dos_names.h"
#include "support/test_support.h"

namespace sbspacer {
namespace {

std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::vector<std::string> matching_names(const DirectoryIndex& index, std::string_view name) {
  std::vector<std::string> names;
  for (std::size_t slot : index_matches(index, name))
    names.emplace_back(slot_name(index.slots[slot]));
  std::sort(names.begin(), names.end());
  return names;
}

// The model: the entries by their lower-case spelling.
using Model = std::map<std::string, std::set<std::string>>;

std::vector<std::string> model_matches(const Model& model, const std::string& name) {
  auto found = model.find(folded(name));
  if (found == model.end()) return {};
  return {found->second.begin(), found->second.end()};
}

// A name of one to twelve bytes with letters in random case, from a small
// pool so that spellings of one name meet often.
std::string random_name(std::mt19937& random) {
  static const std::vector<std::string> kBases = {"1.msg",        "ab.msg", "abcdefgh.msg", "x",
                                                  "sbspacer.log", "temp",   "1.$$$",        "a.b"};
  std::string name = kBases[random() % kBases.size()];
  if (random() % 2 == 0) name = (std::to_string(random() % 30) + name).substr(0, 12);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z' && random() % 4 == 0) c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

TEST(DirectoryIndex, FindsEveryEntryOfANameAfterAnyAdditionsAndRemovals) {
  std::mt19937 random(7);
  DirectoryIndex index;
  Model model;
  std::size_t model_size = 0;
  for (int step = 0; step < 60000; ++step) {
    const std::string name = random_name(random);
    if (random() % 3 == 0) {
      index_erase(index, name);
      model_size -= model[folded(name)].erase(name);
    } else {
      index_insert(index, name, EntryType::kRegular);
      if (model[folded(name)].insert(name).second) ++model_size;
    }
    if (step % 7 == 0) {
      const std::string asked = random_name(random);
      ASSERT_EQ(matching_names(index, asked), model_matches(model, asked))
          << asked << " at " << step;
    }
    ASSERT_EQ(index.live, model_size);
  }
  index_clear(index);
  EXPECT_EQ(index.live, 0u);
  EXPECT_TRUE(index_matches(index, "1.msg").empty());
}

TEST(DirectoryIndex, KeepsTheTypeUntilTheNameIsAddedAgain) {
  DirectoryIndex index;
  index_insert(index, "1.msg", EntryType::kRegular);
  index_insert(index, "1.MSG", EntryType::kSymlink);
  std::vector<std::size_t> slots = index_matches(index, "1.Msg");
  ASSERT_EQ(slots.size(), 2u);
  for (std::size_t slot : slots) {
    EXPECT_EQ(slot_type(index.slots[slot]),
              slot_name(index.slots[slot]) == "1.msg" ? EntryType::kRegular : EntryType::kSymlink);
  }
  index_insert(index, "1.msg", EntryType::kUnknown);  // created again: unknown until asked
  for (std::size_t slot : index_matches(index, "1.msg")) {
    if (slot_name(index.slots[slot]) == "1.msg") {
      EXPECT_EQ(slot_type(index.slots[slot]), EntryType::kUnknown);
    }
  }
  // Longer names can never answer to an 8.3 name and are not held.
  index_insert(index, "thirteen.long", EntryType::kRegular);
  EXPECT_TRUE(index_matches(index, "thirteen.long").empty());
  EXPECT_EQ(index.live, 2u);
}

TEST(DirectoryIndex, HundredThousandEntriesInTensOfBytesEach) {
  DirectoryIndex index;
  for (int number = 1; number <= 100000; ++number) {
    index_insert(index, std::to_string(number) + ".msg", EntryType::kRegular);
  }
  // Rewriting every message: the scratch copy comes and goes, the message
  // goes and comes back. Removed slots are reused, not piled up.
  for (int number = 1; number <= 100000; ++number) {
    const std::string base = std::to_string(number);
    index_insert(index, base + ".$$$", EntryType::kUnknown);
    index_erase(index, base + ".msg");
    index_erase(index, base + ".$$$");
    index_insert(index, base + ".msg", EntryType::kUnknown);
  }
  EXPECT_EQ(index.live, 100000u);
  EXPECT_LE(index.slots.size() * sizeof(IndexSlot), 100000u * 24);
  for (int number = 1; number <= 100000; number += 997) {
    EXPECT_EQ(index_matches(index, std::to_string(number) + ".MSG").size(), 1u) << number;
    EXPECT_TRUE(index_matches(index, std::to_string(number) + ".$$$").empty()) << number;
  }
}

// Distinct names made and removed one after another: each leaves a removed
// slot, and the table is built anew before they take its last empty one,
// so it stays small and a look-up of a missing name still ends.
TEST(DirectoryIndex, RemovedSlotsAreClearedBeforeTheyFillTheTable) {
  DirectoryIndex index;
  index_insert(index, "1.msg", EntryType::kRegular);
  for (int number = 0; number < 100000; ++number) {
    const std::string name = "n" + std::to_string(number);
    index_insert(index, name, EntryType::kUnknown);
    index_erase(index, name);
    ASSERT_LT(index.used, index.slots.size()) << number;
  }
  EXPECT_EQ(index.live, 1u);
  EXPECT_LE(index.slots.size(), 32u);
  EXPECT_TRUE(index_matches(index, "missing").empty());
  EXPECT_EQ(matching_names(index, "1.MSG"), std::vector<std::string>{"1.msg"});
}

// Leftover scratch copies are found by their extension, with the index and
// without it, in byte order; names that are no 8.3 names are not.
TEST(DirectoryWatch, EntriesWithADosExtension) {
  testing::TempDir dir;
  for (const char* name : {"1.$$$", "A.$$$", "b.$$$x", "longername.$$$", "c.msg", "x.$$"}) {
    testing::write_file(dir.file(name), "");
  }
  ASSERT_EQ(mkdir(dir.file("d.$$$").c_str(), 0755), 0);
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const std::vector<std::string> expected = {"1.$$$", "A.$$$", "d.$$$"};
  Directory unindexed;
  EXPECT_EQ(entries_with_dos_extension(unindexed, "$$$"), expected);
  {
    Directory watched = watch_current_directory();
    EXPECT_NE(watched.watched, nullptr);
    EXPECT_EQ(entries_with_dos_extension(watched, "$$$"), expected);
    testing::write_file(dir.file("Z.$$$"), "");
    unlink(dir.file("1.$$$").c_str());
    EXPECT_EQ(entries_with_dos_extension(watched, "$$$"),
              (std::vector<std::string>{"A.$$$", "Z.$$$", "d.$$$"}));
    EXPECT_EQ(entries_with_dos_extension(watched, "MSG"), std::vector<std::string>{"c.msg"});
    EXPECT_EQ(resolve_dos_name(watched, "z.$$$").name, "Z.$$$");
  }
  EXPECT_EQ(current_directory_index(unindexed), nullptr);
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

}  // namespace
}  // namespace sbspacer
