#include "areas/crashmail_areas.h"

#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The line's words, split as crashmail splits them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) return words;
    std::size_t end = at;
    if (line[at] == '"') {
      end = line.find('"', at + 1);
      if (end == std::string_view::npos) end = line.size();
      words.push_back(line.substr(at + 1, end - at - 1));
    } else {
      while (end < line.size() && !is_blank(line[end])) ++end;
      words.push_back(line.substr(at, end - at));
    }
    // Whatever sticks to a closing quote is not part of the word.
    while (end < line.size() && !is_blank(line[end])) ++end;
    at = end;
  }
}

// A template: crashmail copies it for the areas it creates and tosses nothing into it.
bool is_default_area(std::string_view tag) {
  return equal_ignoring_ascii_case(tag, "DEFAULT") || starts_ignoring_case(tag, "DEFAULT_");
}

}  // namespace

std::vector<std::string> crashmail_msg_area_directories(std::string_view prefs) {
  std::vector<std::string> directories;
  // Whether the last area line added the last directory: the lines under
  // an area (UNCONFIRMED among them) belong to it.
  bool last_area_taken = false;
  while (!prefs.empty()) {
    std::size_t newline = prefs.find('\n');
    std::string_view line = prefs.substr(0, newline);
    prefs.remove_prefix(newline == std::string_view::npos ? prefs.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0].front() == ';') continue;
    if (equal_ignoring_ascii_case(words[0], "UNCONFIRMED")) {
      if (last_area_taken) directories.pop_back();
      last_area_taken = false;
    } else if (equal_ignoring_ascii_case(words[0], "AREA")) {
      last_area_taken = words.size() >= 5 && !is_default_area(words[1]) &&
                        equal_ignoring_ascii_case(words[3], "MSG") && !words[4].empty();
      if (last_area_taken) directories.emplace_back(words[4]);
    } else if (equal_ignoring_ascii_case(words[0], "NETMAIL") ||
               equal_ignoring_ascii_case(words[0], "LOCALAREA")) {
      last_area_taken = false;
    }
  }
  return directories;
}

}  // namespace sbspacer
