// Other programs of the node acting on a small area while a rewrite is
// under way or after it died, and what the check knows of each message
// they touch: every text it has had and whether a person deleted it. The
// areas (up to three messages, headers alike and not, with and without
// MSGID), the acts (a toss into the next free number or into the name a
// placeholder holds, a delete, a renumbering by plain rename as crashmaint
// does, an editor's save by rename, a flag set in place), and the promises
// after the next run: no message's newest text gone, none there twice and
// no deleted one back, unless the run log says it restored that file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {

inline constexpr off_t kAttributeOffset =
    186;  // the header's attribute word, as a mail reader sets it

inline std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline std::string lower(std::string text) {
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

inline const std::vector<AreaKind> kAreas = {
    {"one message", 1, true, {false}},
    {"two alike, no MSGID", 2, true, {false, false}},
    {"two alike, one MSGID", 2, true, {true, false}},
    {"two alike, both MSGIDs", 2, true, {true, true}},
    {"three alike, no MSGID, a netmail", 3, true, {false, false, false}, 1},
    {"three of their own, no MSGID", 3, false, {false, false, false}},
};

inline std::string message_text(const AreaKind& area, std::size_t i) {
  const std::string n = std::to_string(i + 1);
  if (static_cast<int>(i) == area.netmail) {
    return "Hello Sysop,\rthe netmail of the thread.\r\x01Via 2:200/1\r";
  }
  std::string text = "AREA:TEST\r";
  if (area.ids[i]) text += "\x01MSGID: 2:200/2 0000000" + n + "\r";
  return text + "Piece " + n + "\r * Origin: The robot (2:200/3)\rSEEN-BY: 200/1 " + n +
         "\r\x01PATH: 200/3\r";
}

inline std::string stored(const AreaKind& area, std::size_t i, const std::string& text) {
  return area.alike ? stored_message(text)
                    : stored_message_about("Piece " + std::to_string(i + 1), text);
}

// The area in the check: its messages under odd numbers, 1, 3, 5, so that
// a renumbering always moves one.
inline std::string base_of(std::size_t i) {
  return std::to_string(2 * i + 1);
}

inline std::size_t highest_message_number(const std::string& directory) {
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

inline const std::vector<Act> kActs = {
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
       const std::size_t body = text.find("Piece ");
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
       // A reader that finds a run's read lease on the message waits for it:
       // not now, then (the open starts the lease's break all the same).
       const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
       if (fd < 0) return;
       const char flag = '\x80';
       ASSERT_EQ(pwrite(fd, &flag, 1, kAttributeOffset), 1);
       close(fd);
       std::string text = read_file(path);
       known[at].texts.push_back(text);
     }},
};

// Which message and which of its texts a file holds, for the failure's listing.
inline std::string describe(const std::vector<KnownMessage>& known, const std::string& bytes) {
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

inline std::string listing(const std::string& directory, const std::vector<KnownMessage>& known) {
  std::string text;
  for (const std::string& name : directory_names(directory)) {
    if (name == "sbspacer.log") continue;
    text += "  " + name + ": " + describe(known, read_file(directory + "/" + name)) + "\n";
  }
  return text;
}

// The message a file is a version of; none for an unknown file.
inline std::optional<std::size_t> owner_of(const std::vector<KnownMessage>& known,
                                           const std::string& bytes) {
  for (std::size_t m = 0; m < known.size(); ++m) {
    for (const std::string& text : known[m].texts) {
      if (bytes == text || bytes == padded(text)) return m;
    }
  }
  return std::nullopt;
}

// Whether a file holds this text, padded or not: byte for byte but for
// the header's bytes after the first 164 (times read, reply links, the
// attribute word), which readers and tossers change and a run may not keep.
inline bool same_text(const std::string& bytes, const std::string& text) {
  auto what_it_says = [](std::string message) {
    if (message.size() > 190) message.erase(164, 190 - 164);
    return message;
  };
  return what_it_says(bytes) == what_it_says(text) ||
         what_it_says(bytes) == what_it_says(padded(text));
}

// What is wrong after the next run; `log` is the next run's own block.
inline std::vector<std::string> wrongs_after(const std::string& directory,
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
    if (same_text(bytes, known[*m].newest())) newest_found[*m] = true;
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

}  // namespace sbspacer::testing
