// A FidoNet node in a scratch directory for the tests that run the real
// tosser: crashmail's configuration written there, packets written by
// crashwrite and tossed by crashmail, and what it exports read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {

inline constexpr std::size_t kPacketHeaderSize = 58;

// The packed messages of a type-2 packet, each as its bytes from its type
// word through the NUL that ends its text; "problem" tells what did not parse.
inline std::vector<std::string> packed_messages(const std::string& packet, std::string& problem) {
  std::vector<std::string> messages;
  std::size_t at = kPacketHeaderSize;
  while (true) {
    if (at + 2 > packet.size()) {
      problem = "packet ends without its end mark";
      return messages;
    }
    if (packet[at] == '\0' && packet[at + 1] == '\0') return messages;
    if (packet[at] != '\x02' || packet[at + 1] != '\0') {
      problem = "no packed message at offset " + std::to_string(at);
      return messages;
    }
    // Seven 16-bit words, the 20-byte date, then to, from, subject and text, each NUL-ended.
    std::size_t end = at + 14 + 20;
    for (int field = 0; field < 4 && end <= packet.size(); ++field) {
      end = packet.find('\0', end);
      if (end == std::string::npos) break;
      ++end;
    }
    if (end == std::string::npos || end > packet.size()) {
      problem = "packed message at offset " + std::to_string(at) + " is cut short";
      return messages;
    }
    messages.push_back(packet.substr(at, end - at));
    at = end;
  }
}

// crashmail tosses only files named as it names packets: eight hex digits and ".pkt".
inline std::string packet_name(std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08zx.pkt", number);
  return name;
}

inline bool is_lower_case_message_name(const std::string& name) {
  if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

inline std::vector<std::string> message_names(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : directory_names(directory)) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".msg") names.push_back(name);
  }
  return names;
}

// A message area as the test handles it: crashmail's tag (empty for the
// BAD area, which is not exported) and its directory.
struct Area {
  std::string tag;
  std::string directory;
};

// How write_packets writes its messages where a test wants them alike:
// one subject for all, no MSGID, one date written (20 bytes, as FidoNet
// writes it, e.g. "04 Jan 27  12:00:00") put into each packet.
struct PacketStyle {
  std::string subject;  // empty: "Test <number>"
  bool msgid = true;
  std::string date;  // empty: crashwrite's own
};

// One FidoNet node in a scratch directory, its configuration written here
// and its tossing done by crashmail.
class Node {
 public:
  const std::string crashmail = program_on_path("crashmail");
  const std::string crashwrite = program_on_path("crashwrite");
  TempDir root;

  bool installed() const { return !crashmail.empty() && !crashwrite.empty(); }
  std::string settings() const { return root.file("crashmail.prefs"); }
  std::string inbound() const { return root.file("in"); }
  std::string bad_area() const { return root.file("bad"); }

  // Our address, the nodes we exchange mail with, and the area lines.
  void configure(const std::string& aka, const std::string& nodes, const std::string& areas) {
    for (const char* directory : {"in", "out", "tmp", "pk", "bad", "netmail", "areas"}) {
      mkdir(root.file(directory).c_str(), 0755);
    }
    std::string prefs;
    auto put = [&prefs](const std::string& line) { prefs += line + "\n"; };
    auto path = [this](const std::string& name) { return "\"" + root.file(name) + "\""; };
    put("SYSOP \"Test Sysop\"");
    put("LOGFILE " + path("crashmail.log"));
    put("LOGLEVEL 3");
    put("DUPEFILE " + path("crashmail.dupes") + " 5000");
    put("DUPEMODE BAD");
    put("INBOUND " + path("in"));
    put("OUTBOUND " + path("out"));
    put("TEMPDIR " + path("tmp"));
    put("CREATEPKTDIR " + path("tmp"));
    put("PACKETDIR " + path("pk"));
    put("STATSFILE " + path("crashmail.stats"));
    put("IMPORTSEENBY");  // stored messages keep their SEEN-BY lines: the lines to pad
    put("AKA " + aka);
    put("DOMAIN \"FidoNet\"");
    prefs += nodes;
    put("NETMAIL \"NETMAIL\" " + aka + " MSG " + path("netmail"));
    put("AREA \"BAD\" " + aka + " MSG " + path("bad"));
    prefs += areas;
    write_file(settings(), prefs);
  }

  // Puts one packet per text into the inbound, each an echomail message in
  // `area` from a point of our feed 2:200/2.0, numbered from `first`.
  // Written within one second, the messages differ in their MSGID by the
  // author's address only, so that the dupe check lets each in.
  bool write_packets(const std::string& area, const std::vector<std::string>& texts,
                     std::size_t first, const PacketStyle& style = {}) const {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string number = std::to_string(first + i);
      const std::string written = root.file("written" + number);
      mkdir(written.c_str(), 0755);
      write_file(root.file("text" + number + ".txt"), texts[i]);
      RunOptions options;
      options.directory = root.path;
      const std::vector<std::pair<std::string, std::string>> keywords = {
          {"FROMNAME", "Test Writer"},
          {"FROMADDR", "2:200/2." + number},
          {"PKTFROMADDR", "2:200/2.0"},
          {"TONAME", "All"},
          {"TOADDR", "2:200/1.0"},
          {"SUBJECT", style.subject.empty() ? "Test " + number : style.subject},
          {"AREA", area},
          {"ORIGIN", "The test feed"},
          {"TEXT", root.file("text" + number + ".txt")}};
      std::vector<std::string> argv = {crashwrite, "DIR", written};
      for (const auto& [keyword, value] : keywords) {
        argv.push_back(keyword);
        argv.push_back(value);
      }
      if (!style.msgid) argv.push_back("NOMSGID");
      ProcessResult write = run_process(argv, options);
      EXPECT_EQ(write.exit_status, 0) << write.output;
      std::vector<std::string> packets = directory_names(written);
      EXPECT_EQ(packets.size(), 1u) << write.output;
      if (packets.size() == 1 && !style.date.empty()) {
        // Seven 16-bit words after the packet's header, then the date.
        const std::string packet = written + "/" + packets[0];
        std::string bytes = read_file(packet);
        bytes.replace(kPacketHeaderSize + 14, style.date.size(), style.date);
        write_file(packet, bytes);
      }
      if (write.exit_status != 0 || packets.size() != 1 ||
          std::rename((written + "/" + packets[0]).c_str(),
                      (inbound() + "/" + packet_name(first + i)).c_str()) != 0) {
        return false;
      }
    }
    return true;
  }

  ProcessResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {crashmail, "SETTINGS", settings()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.directory = root.path;
    return run_process(argv, options);
  }

  // Every packed message crashmail has put out since the last call, in
  // packet order; the packets and flow files are cleared for the next step.
  std::vector<std::string> take_exported(std::string& problem) const {
    std::vector<std::string> messages;
    for (const std::string& name : directory_names(root.file("pk"))) {
      std::vector<std::string> packed =
          packed_messages(read_file(root.file("pk/" + name)), problem);
      if (!problem.empty()) problem = name + ": " + problem;
      messages.insert(messages.end(), packed.begin(), packed.end());
      std::remove(root.file("pk/" + name).c_str());
    }
    for (const std::string& name : directory_names(root.file("out"))) {
      std::remove(root.file("out/" + name).c_str());
    }
    return messages;
  }

  // The messages a rescan of the area sends to `node`.
  std::vector<std::string> rescan(const Area& area, const std::string& node) const {
    ProcessResult result = run({"RESCAN", area.tag, "RESCANNODE", node});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::string problem;
    std::vector<std::string> messages = take_exported(problem);
    EXPECT_EQ(problem, "") << area.tag;
    return messages;
  }

  // What a scan of every area exports: nothing new, as everything was tossed in.
  std::size_t scan() const {
    ProcessResult result = run({"SCAN"});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::string problem;
    std::size_t count = take_exported(problem).size();
    EXPECT_EQ(problem, "");
    return count;
  }

  // The areas crashmail has in its configuration (it adds the ones it
  // creates), keeping those whose directory holds messages.
  std::vector<Area> areas_with_messages() const {
    std::vector<Area> areas;
    std::istringstream lines(read_file(settings()));
    for (std::string line; std::getline(lines, line);) {
      // AREA "TAG" aka MSG "path"
      if (line.rfind("AREA \"", 0) != 0) continue;
      const std::size_t tag_end = line.find('"', 6);
      const std::size_t path_start = line.find(" MSG \"", tag_end);
      if (tag_end == std::string::npos || path_start == std::string::npos) continue;
      Area area{line.substr(6, tag_end - 6), line.substr(path_start + 6)};
      area.directory = area.directory.substr(0, area.directory.find('"'));
      if (area.tag == "BAD" || area.directory.find('%') != std::string::npos) continue;
      if (file_exists(area.directory) && !message_names(area.directory).empty()) {
        areas.push_back(area);
      }
    }
    return areas;
  }
};

}  // namespace sbspacer::testing
