// An area that crashmaint, crashmail's maintenance tool, renumbers: its
// settings name the one area, and PACK numbers what it lists 2, 3, 4...
// with plain renames, taking no lock. The messages the tests put there
// share one header and are told apart by their MSGID alone, as a tosser's are.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/padding_oracle.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {

inline const std::string kRenumberedTag = "PACK.TEST";

// Message `id` of the area, its SEEN-BY line still to pad.
inline std::string identified_message(std::size_t id) {
  char msgid[32];
  std::snprintf(msgid, sizeof msgid, "2:200/2 %08zx", id);
  return stored_message("AREA:" + kRenumberedTag + "\r\x01MSGID: " + msgid + "\rMessage " +
                        std::to_string(id) + "\r * Origin: The test feed (2:200/2)\r" +
                        "SEEN-BY: 200/1 2\r\x01PATH: 200/2\r");
}

inline std::string padded_text(const std::string& message) {
  return pad_seen_by_block_model(message).text;
}

// The id of a message identified_message wrote, padded or not; none for any other file.
inline std::optional<std::size_t> message_id_in(const std::string& bytes) {
  const std::string key = "\x01MSGID: 2:200/2 ";
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos || at + key.size() + 8 > bytes.size()) return std::nullopt;
  return std::stoul(bytes.substr(at + key.size(), 8), nullptr, 16);
}

class RenumberedArea {
 public:
  const std::string crashmaint = program_on_path("crashmaint");
  TempDir root;
  const std::string directory = root.file("area");
  const std::string settings = root.file("crashmail.prefs");

  RenumberedArea() {
    mkdir(directory.c_str(), 0755);
    write_file(settings, "AREA \"" + kRenumberedTag + "\" 2:200/1.0 MSG \"" + directory + "\"\n");
  }
  bool installed() const { return !crashmaint.empty(); }

  // Messages first..last under their numbers, with their old dates.
  void store(std::size_t first, std::size_t last) const {
    for (std::size_t id = first; id <= last; ++id) {
      const std::string path = directory + "/" + std::to_string(id) + ".msg";
      write_file(path, identified_message(id));
    }
  }

  // The PACK as a sysop's job runs it, from the node's directory.
  std::vector<std::string> pack_command() const {
    return {crashmaint, "SETTINGS", settings, "PACK", "PATTERN", kRenumberedTag};
  }
  ProcessResult pack() const {
    RunOptions options;
    options.directory = root.path;
    return run_process(pack_command(), options);
  }
};

}  // namespace sbspacer::testing
