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
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

constexpr off_t kAttributeOffset = 186;  // the header's attribute word, as a mail reader sets it

std::string padded(const std::string& message) {
  return pad_seen_by_block_model(message).text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A message of an area as the check knows it: every text it has had, the
// newest last, and whether a person deleted it.
struct KnownMessage {
  std::string label;  // "m1", "m2", "toss"
  std::vector<std::string> texts;
  bool deleted = false;
  const std::string& newest() const { return texts.back(); }
};

struct AreaKind {
  const char* name;
  std::size_t count;
  bool alike;             // one header for all
  std::vector<bool> ids;  // which carry a MSGID
  int netmail = -1;       // the one with another text and no SEEN-BY
};

const std::vector<AreaKind> kAreas = {
    {"one message", 1, true, {false}},
    {"two alike, no MSGID", 2, true, {false, false}},
    {"two alike, one MSGID", 2, true, {true, false}},
    {"two alike, both MSGIDs", 2, true, {true, true}},
    {"three alike, no MSGID, a netmail", 3, true, {false, false, false}, 1},
    {"three of their own, no MSGID", 3, false, {false, false, false}},
};

std::string message_text(const AreaKind& area, std::size_t i) {
  const std::string n = std::to_string(i + 1);
  if (static_cast<int>(i) == area.netmail) {
    return "Hello Sysop,\rthe netmail of the thread.\r\x01Via 2:200/1\r";
  }
  std::string text = "AREA:TEST\r";
  if (area.ids[i]) text += "\x01MSGID: 2:200/2 0000000" + n + "\r";
  return text + "Part " + n + "\r * Origin: The robot (2:200/3)\rSEEN-BY: 200/1 " + n +
         "\r\x01PATH: 200/3\r";
}

std::string stored(const AreaKind& area, std::size_t i, const std::string& text) {
  return area.alike ? stored_message(text)
                    : stored_message_about("Part " + std::to_string(i + 1), text);
}

// The area in the check: its messages under odd numbers, 1, 3, 5, so that
// a renumbering always moves one.
std::string base_of(std::size_t i) {
  return std::to_string(2 * i + 1);
}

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

// The highest number among the area's *.msg: where a tosser stores the next one above.
std::size_t highest_message_number(const std::string& directory) {
  std::size_t highest = 0;
  for (const std::string& name : directory_names(directory)) {
    if (lower(name).ends_with(".msg")) highest = std::max<std::size_t>(highest, std::stoul(name));
  }
  return highest;
}

struct Act {
  const char* name;
  // Acts on the area, the message in the state being `at`; changes what the check knows.
  std::function<void(const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
                     const AreaKind& area)>
      act;
};

const std::vector<Act> kActs = {
    {"nothing",
     [](const std::string&, std::vector<KnownMessage>&, std::size_t, const AreaKind&) {}},
    {"a toss into the next free number",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t,
        const AreaKind& area) {
       // Alike headers: the same from, to, subject and date as the others.
       const std::string text =
           "AREA:TEST\rTossed later\r * Origin: The robot (2:200/3)\r"
           "SEEN-BY: 200/1 9\r\x01PATH: 200/3\r";
       const std::string message =
           area.alike ? stored_message(text) : stored_message_about("Tossed", text);
       write_file(directory + "/" + std::to_string(highest_message_number(directory) + 1) + ".msg",
                  message);
       known.push_back({"toss", {message}});
     }},
    {"a toss written into the name held",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
        const AreaKind& area) {
       // The tosser found the name free a moment before the placeholder
       // took it, and opens it with O_TRUNC: it writes into the placeholder.
       const std::string path = directory + "/" + base_of(at) + ".msg";
       if (!file_exists(path) || read_file(path) != kPlaceholderBytes) return;
       const std::string text =
           "AREA:TEST\rTossed into the name\r * Origin: The robot (2:200/3)\r"
           "SEEN-BY: 200/1 8\r\x01PATH: 200/3\r";
       const std::string message =
           area.alike ? stored_message(text) : stored_message_about("Tossed", text);
       write_file(path, message);
       known.push_back({"toss", {message}});
     }},
    {"a delete of the message",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
        const AreaKind&) {
       if (unlink((directory + "/" + base_of(at) + ".msg").c_str()) == 0) known[at].deleted = true;
     }},
    {"a delete of another message",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
        const AreaKind&) {
       const std::size_t other = at == 0 ? 1 : 0;
       if (other < known.size() && unlink((directory + "/" + base_of(other) + ".msg").c_str()) == 0)
         known[other].deleted = true;
     }},
    {"a renumbering by plain renames",
     [](const std::string& directory, std::vector<KnownMessage>&, std::size_t, const AreaKind&) {
       std::map<std::size_t, std::string> numbered;  // in number order, as PACK lists them
       for (const std::string& name : directory_names(directory)) {
         if (lower(name).ends_with(".msg")) numbered[std::stoul(name)] = name;
       }
       std::size_t next = 1;
       for (const auto& [number, name] : numbered) {
         const std::string to = std::to_string(next++) + ".msg";
         if (name == to) continue;
         ASSERT_EQ(std::rename((directory + "/" + name).c_str(), (directory + "/" + to).c_str()), 0)
             << name;
       }
     }},
    {"an editor's save by rename",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
        const AreaKind&) {
       const std::string path = directory + "/" + base_of(at) + ".msg";
       if (!file_exists(path)) return;
       std::string text = read_file(path);
       if (text.size() <= 190) return;  // no message: the run's placeholder
       const std::size_t body = text.find("Part ");
       if (body == std::string::npos) {
         text.insert(190, "Edited: ");
       } else {
         text.replace(body, 5, "Edit ");
       }
       write_file(path + ".tmp", text);
       ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
       known[at].texts.push_back(text);
     }},
    {"a flag set in place",
     [](const std::string& directory, std::vector<KnownMessage>& known, std::size_t at,
        const AreaKind&) {
       const std::string path = directory + "/" + base_of(at) + ".msg";
       if (!file_exists(path) || read_file(path).size() <= 190) return;  // no message here
       const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
       if (fd < 0) return;
       const char flag = '\x80';
       ASSERT_EQ(pwrite(fd, &flag, 1, kAttributeOffset), 1);
       close(fd);
       std::string text = read_file(path);
       known[at].texts.push_back(text);
     }},
};

// Which message and which of its texts a file holds, for the failure's listing.
std::string describe(const std::vector<KnownMessage>& known, const std::string& bytes) {
  for (const KnownMessage& message : known) {
    for (std::size_t v = 0; v < message.texts.size(); ++v) {
      const bool newest = v + 1 == message.texts.size();
      const std::string which = message.label + (newest ? " newest" : " older");
      if (bytes == message.texts[v]) return which;
      if (bytes == padded(message.texts[v])) return which + ", padded";
    }
  }
  return "no known text (" + std::to_string(bytes.size()) + " bytes)";
}

std::string listing(const std::string& directory, const std::vector<KnownMessage>& known) {
  std::string text;
  for (const std::string& name : directory_names(directory)) {
    if (name == "sbspacer.log") continue;
    text += "  " + name + ": " + describe(known, read_file(directory + "/" + name)) + "\n";
  }
  return text;
}

// The message a file is a version of; none for an unknown file.
std::optional<std::size_t> owner_of(const std::vector<KnownMessage>& known,
                                    const std::string& bytes) {
  for (std::size_t m = 0; m < known.size(); ++m) {
    for (const std::string& text : known[m].texts) {
      if (bytes == text || bytes == padded(text)) return m;
    }
  }
  return std::nullopt;
}

// What is wrong after the next run; `log` is the next run's own block.
std::vector<std::string> wrongs_after(const std::string& directory,
                                      const std::vector<KnownMessage>& known,
                                      const std::string& log) {
  std::vector<std::string> wrong;
  auto restored = [&](const std::string& name) {
    return log.find("Restored " + upper(name)) != std::string::npos;
  };
  std::vector<std::vector<std::string>> under(known.size());
  std::vector<bool> newest_found(known.size(), false);
  for (const std::string& name : directory_names(directory)) {
    // A leftover under another name may stay where nothing shows it to be
    // the run's: what counts is what the *.msg names hold.
    if (!lower(name).ends_with(".msg")) continue;
    const std::string bytes = read_file(directory + "/" + name);
    const std::optional<std::size_t> m = owner_of(known, bytes);
    if (!m) {
      wrong.push_back(name + " holds no known text");
      continue;
    }
    under[*m].push_back(name);
    if (bytes == known[*m].newest() || bytes == padded(known[*m].newest())) newest_found[*m] = true;
    if (known[*m].deleted && !restored(name)) {
      wrong.push_back(known[*m].label + ", deleted, is back as " + name);
    }
  }
  for (std::size_t m = 0; m < known.size(); ++m) {
    if (known[m].deleted) continue;
    if (!newest_found[m]) wrong.push_back(known[m].label + "'s newest text is gone");
    std::size_t unexplained = 0;
    for (const std::string& name : under[m]) {
      if (!restored(name)) ++unexplained;
    }
    if (under[m].size() > 1 && unexplained > 1) {
      wrong.push_back(known[m].label + " is there " + std::to_string(under[m].size()) + " times");
    }
  }
  return wrong;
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
