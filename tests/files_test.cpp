// What the renames of platform/files say they did, on a real directory and
// with the run's watched index: each outcome a caller decides from.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/names/dos_names.h"
#include "support/test_support.h"

namespace sbspacer {
namespace {

// Runs the test body in a fresh directory, as the program runs in the area.
class InDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the chdir, since afterwards it would name the scratch directory. With a null
    // buffer glibc allocates one of the needed length, which TearDown has to free.
    previous_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  }
  void TearDown() override {
    // Members are destroyed after TearDown, so the process has left the directory by the time dir_
    // goes, and the next test in this process starts where this one did.
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  // Writes through the full path, while the calls under test take bare names; both reach the same
  // entry because SetUp made dir_ the current directory.
  void put(const char* name, const std::string& bytes) {
    testing::write_file(dir_.file(name), bytes);
  }
  std::string held(const char* name) { return testing::read_file(dir_.file(name)); }
  bool there(const char* name) { return testing::file_exists(dir_.file(name)); }

 private:
  testing::TempDir dir_;
  char* previous_ = nullptr;
};

TEST_F(InDirectory, RenameWithoutReplacingSaysWhatHappened) {
  // Watching starts before the files exist, so the index has to take in entries that appear after
  // this call.
  Directory directory = watch_current_directory();
  put("a.$$$", "copy");
  put("a.msg", "message");
  EXPECT_EQ(rename_without_replacing(directory, "a.$$$", "a.msg"), RenameResult::kNameTaken);
  EXPECT_EQ(held("a.msg"), "message");
  EXPECT_EQ(held("a.$$$"), "copy");
  EXPECT_EQ(rename_without_replacing(directory, "gone.$$$", "b.msg"), RenameResult::kNotMade);
  // Must directly follow the failed call, before another call can overwrite errno.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(rename_without_replacing(directory, "a.$$$", "b.msg"), RenameResult::kMade);
  EXPECT_EQ(held("b.msg"), "copy");
  // The lookup ignores case: B.MSG finds the entry b.msg. The old name must be gone from the index
  // as well as from the disk.
  EXPECT_EQ(resolve_dos_name(directory, "B.MSG").type, EntryType::kRegular);
  EXPECT_EQ(resolve_dos_name(directory, "A.$$$").type, EntryType::kNone);
}

// The kernel reports an exchange as two renames; the index keeps both names.
TEST_F(InDirectory, ExchangeKeepsBothNamesInTheIndex) {
  Directory directory = watch_current_directory();
  put("1.$$$", "padded");
  put("1.msg", "as read");
  ASSERT_EQ(exchange_entries(directory, "1.$$$", "1.msg"), RenameResult::kMade);
  EXPECT_EQ(held("1.msg"), "padded");
  EXPECT_EQ(held("1.$$$"), "as read");
  EXPECT_NE(resolve_dos_name(directory, "1.MSG").type, EntryType::kNone);
  EXPECT_NE(resolve_dos_name(directory, "1.$$$").type, EntryType::kNone);
  // The second exchange undoes the first, so the contents are back under their first names and the
  // index has been through two rounds of changes.
  ASSERT_EQ(exchange_entries(directory, "1.$$$", "1.msg"), RenameResult::kMade);
  EXPECT_EQ(held("1.msg"), "as read");
  EXPECT_NE(resolve_dos_name(directory, "1.MSG").type, EntryType::kNone);
  EXPECT_NE(resolve_dos_name(directory, "1.$$$").type, EntryType::kNone);
  // There is no 2.$$$, so this failure is about a name; the errno it leaves must not be read as
  // the exchange itself being missing.
  EXPECT_EQ(exchange_entries(directory, "2.$$$", "1.msg"), RenameResult::kNotMade);
  EXPECT_FALSE(exchange_is_missing(errno));
}

TEST_F(InDirectory, MoveAsideAndPutBackSayWhatHappened) {
  Directory directory = watch_current_directory();
  put("1.msg", "message");
  // Held open through the whole test: the later calls compare what the name leads to with this
  // file.
  OpenFile read = open_existing_for_reading(directory, "1.MSG");
  // Takes the aside name in lower case, while the call asks for 1.$M$; the clash must still be
  // noticed.
  put("1.$m$", "another program's");
  EXPECT_EQ(move_aside_if_same_file(directory, "1.MSG", "1.$M$", read, "message").result,
            RenameResult::kNameTaken);
  ASSERT_EQ(unlink("1.$m$"), 0);
  const AsideMove moved = move_aside_if_same_file(directory, "1.MSG", "1.$M$", read, "message");
  ASSERT_EQ(moved.result, RenameResult::kMade);
  EXPECT_FALSE(there("1.msg"));
  // A new message arrives under the old name while the first is aside. Putting back must not
  // replace it, and the first message stays under 1.$m$ until the name is free; moved.entry
  // remains usable for the second try.
  put("1.msg", "tossed meanwhile");
  EXPECT_EQ(put_back(directory, moved.entry), RenameResult::kNameTaken);
  EXPECT_EQ(held("1.$m$"), "message");
  ASSERT_EQ(unlink("1.msg"), 0);
  EXPECT_EQ(put_back(directory, moved.entry), RenameResult::kMade);
  EXPECT_EQ(held("1.msg"), "message");
  // The name now leads to another file than the one read: nothing moves.
  put("new.tmp", "saved anew");
  // The C library's rename replaces 1.msg in one step, so the name exists throughout but leads to
  // a different file than the one still open as read.
  ASSERT_EQ(rename("new.tmp", "1.msg"), 0);
  EXPECT_EQ(move_aside_if_same_file(directory, "1.MSG", "1.$M$", read, "message").result,
            RenameResult::kNotMade);
  EXPECT_EQ(held("1.msg"), "saved anew");
  EXPECT_FALSE(there("1.$m$"));
}

}  // namespace
}  // namespace sbspacer
