// The table of a message's rewrite states (rewrite/rewrite_states.h),
// checked against what other programs do: every state the table names is
// laid out as a crash leaves it, in small areas (up to three messages,
// headers alike and not, with and without MSGID), another program acts
// there (a toss into the free number, a delete, a renumbering by plain
// rename as crashmaint does, an editor's save by rename, a flag set in
// place), then the next run heals and pads. The check knows which file
// is which message; afterwards no message's newest text is gone, none is
// there twice and no deleted message is back, unless the run log says it
// restored that file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "rewrite/rewrite_states.h"
#include "support/either_interpreter.h"
#include "support/other_programs.h"
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// What a state leaves of message `original` under base: the file read
// (`original`) and its padded copy, each under the name the table gives it.
// None for a state this check cannot lay out.
std::optional<std::map<std::string, std::string>> files_of_state(MessageState state,
                                                                 const std::string& base,
                                                                 const std::string& original) {
  const std::string copy = padded(original);
  const std::string msg = base + ".msg";
  const std::string scratch = base + ".$$$";
  const std::string aside = base + ".$m$";
  switch (state) {
    case MessageState::kUnderItsName:
      return std::map<std::string, std::string>{{msg, original}};
    case MessageState::kCopyBeside:
    case MessageState::kLeftoverCopy:
      return std::map<std::string, std::string>{{msg, original}, {scratch, copy}};
    case MessageState::kSwapped:
    case MessageState::kLeftoverSwappedOut:
      return std::map<std::string, std::string>{{msg, copy}, {scratch, original}};
    case MessageState::kMovedAside:
      return std::map<std::string, std::string>{{scratch, copy}, {aside, original}};
    case MessageState::kRenamed:
    case MessageState::kLeftoverAside:
      return std::map<std::string, std::string>{{msg, copy}, {aside, original}};
    case MessageState::kPadded:
      return std::map<std::string, std::string>{{msg, copy}};
    case MessageState::kLeftoverPlaceholder:
      // Killed in the rename over the placeholder, where the file system
      // has neither an exchange nor hard links: the name held, the message aside.
      return std::map<std::string, std::string>{
          {msg, std::string(kPlaceholderBytes)}, {scratch, copy}, {aside, original}};
  }
  return std::nullopt;
}

const char* state_name(MessageState state) {
  switch (state) {
    case MessageState::kUnderItsName:
      return "under its name";
    case MessageState::kCopyBeside:
      return "copy beside";
    case MessageState::kSwapped:
      return "swapped";
    case MessageState::kMovedAside:
      return "moved aside";
    case MessageState::kRenamed:
      return "renamed";
    case MessageState::kPadded:
      return "padded";
    case MessageState::kLeftoverSwappedOut:
      return "leftover swapped out";
    case MessageState::kLeftoverCopy:
      return "leftover copy";
    case MessageState::kLeftoverAside:
      return "leftover aside";
    case MessageState::kLeftoverPlaceholder:
      return "leftover placeholder";
  }
  return "?";
}

// Every state the table's moves start from or lead to, and the leftover
// states it names after them (through kLeftoverPlaceholder, the last):
// what a crash can leave.
std::vector<MessageState> states_of_the_table() {
  std::set<MessageState> states;
  for (const MoveOutcomes& row : kRewriteMoves) {
    for (MessageState state : {row.from, row.made, row.name_taken, row.not_made, row.cannot_tell}) {
      states.insert(state);
    }
  }
  for (int leftover = static_cast<int>(MessageState::kLeftoverSwappedOut);
       leftover <= static_cast<int>(MessageState::kLeftoverPlaceholder); ++leftover) {
    states.insert(static_cast<MessageState>(leftover));
  }
  return {states.begin(), states.end()};
}

struct CheckCase {
  const AreaKind* area;
  std::size_t at;  // the message in the state
  MessageState state;
  const Act* act;
};

class RewriteStatesCheck : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, RewriteStatesCheck, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(RewriteStatesCheck, EveryStateAndActHealsWithNoMessageLostTwiceOrBack) {
  std::vector<CheckCase> cases;
  std::vector<std::string> unreachable;
  for (MessageState state : states_of_the_table()) {
    if (!files_of_state(state, "1", stored_message("x"))) {
      unreachable.push_back(state_name(state));
      continue;
    }
    for (const AreaKind& area : kAreas) {
      for (std::size_t at = 0; at < area.count; ++at) {
        if (static_cast<int>(at) == area.netmail) continue;  // nothing to pad: never rewritten
        for (const Act& act : kActs) cases.push_back({&area, at, state, &act});
      }
    }
  }
  std::mutex lock;
  std::vector<std::string> failures;
  run_in_parallel(cases.size(), [&](std::size_t index) {
    const CheckCase& c = cases[index];
    TempDir mail;
    std::vector<KnownMessage> known;
    for (std::size_t i = 0; i < c.area->count; ++i) {
      const std::string original = stored(*c.area, i, message_text(*c.area, i));
      known.push_back({"m" + base_of(i), {original}});
      // Listing order: those before the one in the state are padded already.
      std::map<std::string, std::string> files =
          i == c.at ? *files_of_state(c.state, base_of(i), original)
                    : std::map<std::string, std::string>{
                          {base_of(i) + ".msg", i < c.at ? padded(original) : original}};
      for (const auto& [name, bytes] : files) write_file(mail.file(name), bytes);
    }
    c.act->act(mail.path, known, c.at, *c.area);
    const std::string before = listing(mail.path, known);
    ProcessResult next = run_sbspacer(mail.path, environment());
    const std::string log =
        file_exists(mail.file("sbspacer.log")) ? read_file(mail.file("sbspacer.log")) : "";
    std::vector<std::string> wrong = wrongs_after(mail.path, known, log);
    if (next.exit_status != 0)
      wrong.push_back("the next run ended " + std::to_string(next.exit_status));
    if (wrong.empty()) return;
    std::string text = std::string(c.area->name) + ", m" + base_of(c.at) + " " +
                       state_name(c.state) + ", then " + c.act->name + ":\n";
    for (const std::string& what : wrong) text += "  " + what + "\n";
    text += " before the next run:\n" + before + " after it:\n" + listing(mail.path, known) +
            " the run log:\n" + log;
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(text);
  });
  std::sort(failures.begin(), failures.end());
  std::string listed;
  for (const std::string& failure : failures) listed += failure + "\n";
  std::string not_reached;
  for (const std::string& state : unreachable) not_reached += " " + state;
  RecordProperty("states not laid out", not_reached);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size()
                                << " cases wrong (states not laid out:" << not_reached << ")\n"
                                << listed;
}

}  // namespace
}  // namespace sbspacer::testing
