// crashmail's maintenance tool beside a run: `crashmaint PACK` lists an
// area's *.msg once, then renames each message down to its new number
// with a plain rename, taking no lock. A message whose name is free for a
// moment when PACK lists the area is not counted, and the message after it
// is renamed onto that name. With the built-in interpreter the name of a
// message never falls free, and PACK may run beside a run; with an outside
// one the sysop runs PACK in the same job, before or after the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/held_run.h"
#include "support/promise_checks.h"
#include "support/renumbered_area.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// The bytes of a file, or none when it is gone: the other programs rename
// and delete while the test looks.
std::optional<std::string> bytes_if_any(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> message_entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : directory_names(directory)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") names.push_back(name);
  }
  return names;
}

// The sysop deletes `count` messages, picked by `pick`: each one's id is
// read from the file deleted, whatever number it has by then.
void delete_some(const RenumberedArea& area, std::size_t count, std::mt19937& pick,
                 std::set<std::size_t>& alive) {
  for (std::size_t done = 0, tries = 0; done < count && tries < 50; ++tries) {
    const std::vector<std::string> names = message_entries(area.directory);
    if (names.empty()) return;
    const std::string path =
        area.directory + "/" +
        names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(pick)];
    const std::optional<std::string> bytes = bytes_if_any(path);
    const std::optional<std::size_t> id = bytes ? message_id_in(*bytes) : std::nullopt;
    if (!id || unlink(path.c_str()) != 0) continue;
    alive.erase(*id);
    ++done;
  }
}

// The run log without its lines for messages renumbered under the run.
std::string log_without_changes(const std::string& directory) {
  const std::string log = directory + "/sbspacer.log";
  if (!file_exists(log)) return "(none)";
  std::istringstream lines(read_file(log));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Changed meanwhile: ") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// After the next run: every message not deleted under exactly one *.msg,
// padded, and nothing else; the messages named by their ids.
void expect_every_message_once_padded(const RenumberedArea& area,
                                      const std::set<std::size_t>& alive,
                                      const std::vector<std::string>& environment) {
  ProcessResult next = run_sbspacer(area.directory, environment);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  std::vector<std::string> texts;
  for (std::size_t id : alive) texts.push_back(padded_text(identified_message(id)));
  // Leftovers and unknown texts from the shared check; the counts by id below.
  std::string listed;
  for (const std::string& what : every_message_once(area.directory, texts)) {
    if (what.rfind("message ", 0) != 0) listed += what + "\n";
  }
  std::map<std::size_t, std::vector<std::string>> found;
  for (const std::string& name : message_entries(area.directory)) {
    if (std::optional<std::size_t> id = message_id_in(read_file(area.directory + "/" + name))) {
      found[*id].push_back(name);
    }
  }
  for (std::size_t id : alive) {
    if (found[id].size() != 1) {
      listed +=
          "id " + std::to_string(id) + " is under " + std::to_string(found[id].size()) + " names\n";
    }
  }
  for (const auto& [id, names] : found) {
    if (alive.count(id) == 0) listed += "id " + std::to_string(id) + ", deleted, is back\n";
  }
  EXPECT_EQ(listed, "") << "the run log, renumbered messages left out:\n"
                        << log_without_changes(area.directory);
}

constexpr std::size_t kAreaMessages = 2000;
constexpr std::size_t kRounds = 30;
constexpr std::size_t kDeletedEachRound = 5;

// The sysop's trial, again and again: a PACK after a few deletions, while
// a run pads an area of thousands of messages, for a fixed number of rounds.
TEST(CrashmaintPack, RenumberedAgainAndAgainBesideARunEveryMessageStaysOnce) {
  RenumberedArea area;
  if (!area.installed()) GTEST_SKIP() << "crashmaint (crashmail package) is not installed";
  area.store(2, kAreaMessages + 1);
  std::set<std::size_t> alive;
  for (std::size_t id = 2; id <= kAreaMessages + 1; ++id) alive.insert(id);
  std::mt19937 pick(31);

  RunOptions options;
  options.directory = area.directory;
  BackgroundRun run({sbspacer_program()}, options);
  std::size_t beside_the_run = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    delete_some(area, kDeletedEachRound, pick, alive);
    if (!run.ended()) ++beside_the_run;
    ProcessResult pack = area.pack();
    EXPECT_EQ(pack.exit_status, 0) << pack.output;
  }
  SplitResult done = run.finish();

  EXPECT_GT(beside_the_run, 0u) << "the run ended before the first PACK";
  EXPECT_EQ(done.exit_status, 0) << done.output << done.errors;
  expect_every_message_once_padded(area, alive, {});
}

// With an outside interpreter the name falls free between the move aside
// and the REN: PACK runs in the same job as the run, before it and after it.
TEST(CrashmaintPack, OutsideInterpretersRunWithPackInTheSameJobEveryMessageStaysOnce) {
  RenumberedArea area;
  if (!area.installed()) GTEST_SKIP() << "crashmaint (crashmail package) is not installed";
  constexpr std::size_t kMessages = 300;
  area.store(2, kMessages + 1);
  std::set<std::size_t> alive;
  for (std::size_t id = 2; id <= kMessages + 1; ++id) alive.insert(id);
  std::mt19937 pick(31);
  const std::vector<std::string> outside = {"COMSPEC=" + interpreter_program()};

  for (std::size_t round = 0; round < 3; ++round) {
    delete_some(area, kDeletedEachRound, pick, alive);
    EXPECT_EQ(area.pack().exit_status, 0);
    ProcessResult run = run_sbspacer(area.directory, outside);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    delete_some(area, kDeletedEachRound, pick, alive);
    EXPECT_EQ(area.pack().exit_status, 0);
    area.store(kMessages + 2 + round * 10, kMessages + 11 + round * 10);  // the next toss
    for (std::size_t id = kMessages + 2 + round * 10; id <= kMessages + 11 + round * 10; ++id) {
      alive.insert(id);
    }
  }
  expect_every_message_once_padded(area, alive, outside);
}

// 2..8 with 4 deleted: a PACK that lists the area renames 5 to 4, 6 to 5
// and so on; one that misses 5 renames 6 to 4 and 7 onto 5.
std::set<std::size_t> area_with_a_gap(const RenumberedArea& area) {
  area.store(2, 8);
  EXPECT_EQ(unlink((area.directory + "/4.msg").c_str()), 0);
  return {2, 3, 5, 6, 7, 8};
}

// The area with a gap, and a run held right after its first rename
// touching 5.msg (the REN of its padded copy, or the move aside before
// it), whichever name the run gives it: the REN window of one message.
class PackInTheRenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!area_.installed()) GTEST_SKIP() << "crashmaint (crashmail package) is not installed";
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    alive_ = area_with_a_gap(area_);
    run_.emplace(area_.directory, "rename,renameat,renameat2", 1, std::vector<std::string>{},
                 std::vector<std::string>{"-P", "5.msg", "-P", "5.MSG"});
    ASSERT_TRUE(run_->wait_until_stopped());
  }

  // Lets the run finish, then the next one: nothing lost, nothing twice.
  void expect_nothing_lost() {
    TracedRun done = run_->finish();
    EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
    expect_every_message_once_padded(area_, alive_, {});
  }

  RenumberedArea area_;
  std::set<std::size_t> alive_;
  std::optional<StoppedRun> run_;
};

// A whole PACK while the run stands in the REN window of one message.
TEST_F(PackInTheRenWindow, AWholePackThereLosesNothing) {
  ProcessResult pack = area_.pack();

  EXPECT_EQ(pack.exit_status, 0) << pack.output;
  expect_nothing_lost();
}

// PACK lists the area while the run stands in the REN window of 5.msg,
// makes its first rename, and is held; the run finishes; then PACK
// renames the rest by what it listed.
TEST_F(PackInTheRenWindow, APackListingThereAndRenamingAfterTheRunLosesNothing) {
  StoppedRun pack(area_.pack_command(), area_.root.path, "rename", 1);
  ASSERT_TRUE(pack.wait_until_stopped()) << "PACK renamed nothing";

  TracedRun done = run_->finish();
  TracedRun packed = pack.finish();

  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(packed.result.exit_status, 0) << packed.result.output;
  expect_every_message_once_padded(area_, alive_, {});
}

}  // namespace
}  // namespace sbspacer::testing
