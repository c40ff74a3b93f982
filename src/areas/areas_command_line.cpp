/*
 * Reads the arguments in one pass. A bad one only clears understood and reading goes on, so a
 * later --help is still noticed.
 */
#include "areas/areas_command_line.h"

#include <charconv>
#include <string_view>

namespace sbspacer {
namespace {

// A whole decimal number from `least` to `most`, no sign, no blanks.
bool read_number(std::string_view text, unsigned least, unsigned most, unsigned& value) {
  unsigned number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  // Trailing characters ("8x"), a sign or an overflow fail here, and value is left untouched, so
  // the caller's default stands.
  if (text.empty() || error != std::errc() || stop != end) return false;
  if (number < least || number > most) return false;
  value = number;
  return true;
}

}  // namespace

AreasCommandLine parse_areas_command_line(std::span<char* const> arguments) {
  AreasCommandLine line;
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--version") {
    line.version = true;
    return line;
  }
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // An option that needs a value but comes last matches no branch of its own and falls to the
    // unknown-option one. Otherwise the next argument is taken whatever it looks like: "--jobs
    // --help" is a bad number, not a request for help.
    const bool has_value = i + 1 < arguments.size();
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--crashmail-prefs" && has_value) {
      line.prefs_files.emplace_back(arguments[++i]);
    } else if (options && (argument == "--jobs" || argument == "-j") && has_value) {
      if (!read_number(arguments[++i], 1, kMostJobs, line.jobs)) line.understood = false;
    } else if (options && argument == "--lock-wait" && has_value) {
      if (!read_number(arguments[++i], 0, 24 * 60 * 60, line.lock_wait_seconds)) {
        line.understood = false;
      }
    } else if (options && argument == "--help") {
      line.help = true;
    } else if (options && argument == "--verbose") {
      line.verbose = true;
    } else if (options && argument.starts_with("-")) {
      // A directory whose name starts with "-" needs "--" before it.
      line.understood = false;
    } else {
      line.directories.emplace_back(argument);
    }
  }
  // "--help" alone also ends up not understood, so help has to be checked before understood.
  if (line.prefs_files.empty() && line.directories.empty()) line.understood = false;
  return line;
}

}  // namespace sbspacer
