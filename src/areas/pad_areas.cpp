/*
 * Sorts the command line into configuration files and directories, gathers both into one list of
 * areas, and runs the sbspacer beside this program in each, one after another. Whatever can refuse
 * the whole run comes before the first area: a command line not understood gives 2, an unknown own
 * directory or a configuration without areas gives 1. From then on a failing area only sets the
 * status to 1 and the loop goes on.
 */
#include "areas/pad_areas.h"

#include <string>
#include <string_view>
#include <vector>

#include "areas/area_failure.h"
#include "areas/crashmail_areas.h"
#include "platform/child_program.h"
#include "platform/named_file.h"
#include "platform/standard_streams.h"
#include "platform/stop_notice.h"

namespace sbspacer {
namespace {

constexpr std::string_view kProgram = "sbspacer-areas";
constexpr std::string_view kUsage =
    "Usage: sbspacer-areas [--crashmail-prefs FILE]... [DIR...] (see man sbspacer-areas)\n";

struct CommandLine {
  std::vector<std::string> prefs_files;
  std::vector<std::string> directories;
  bool understood = true;
};

CommandLine parse_command_line(std::span<char* const> arguments) {
  CommandLine line;
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--crashmail-prefs" && i + 1 < arguments.size()) {
      // Takes the next word as the file even when it starts with a dash. As the last word the
      // option has no file and falls to the branch below, which refuses it.
      line.prefs_files.emplace_back(arguments[++i]);
    } else if (options && argument.starts_with("-")) {
      line.understood = false;
    } else {
      line.directories.emplace_back(argument);
    }
  }
  // A lone "--" names nothing to pad either, so it is refused like an empty command line.
  if (line.prefs_files.empty() && line.directories.empty()) line.understood = false;
  return line;
}

void tell(std::string_view subject, std::string_view text) {
  write_standard_error(std::string(kProgram) + ": " + std::string(subject) + ": " +
                       std::string(text) + "\n");
}

// The areas of every configuration, then those named. False, after saying
// why, when a configuration cannot be read or names no area to pad.
bool collect_areas(const CommandLine& line, std::vector<std::string>& areas) {
  for (const std::string& file : line.prefs_files) {
    std::string prefs;
    if (int error = read_named_file(file, prefs); error != 0) {
      tell(file, error_number_text(error));
      return false;
    }
    std::vector<std::string> found = crashmail_msg_area_directories(prefs);
    if (found.empty()) {
      tell(file, "no AREA in the MSG messagebase");
      return false;
    }
    // Areas of earlier files are already in the list when a later file fails; the caller then
    // returns without padding them.
    areas.insert(areas.end(), found.begin(), found.end());
  }
  // Duplicates stay: a directory both configured and named is run twice.
  areas.insert(areas.end(), line.directories.begin(), line.directories.end());
  return true;
}

}  // namespace

int run_areas(std::span<char* const> arguments) {
  // Counts only alone: "--version DIR" goes to the parser, which refuses it as an unknown option.
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--version") {
    return write_standard_output("sbspacer-areas " SBSPACER_VERSION_TEXT "\n") ? 0 : 1;
  }
  CommandLine line = parse_command_line(arguments);
  if (!line.understood) {
    write_standard_error(kUsage);
    return 2;
  }
  // The sbspacer installed with this program, not whichever PATH finds first:
  // cron's PATH does not reach /usr/local/bin, and the two come as a pair.
  const std::string own_directory = own_program_directory();
  if (own_directory.empty()) {
    tell("/proc/self/exe", "cannot find the directory of this program");
    return 1;
  }
  const std::string sbspacer = own_directory + "/sbspacer";
  std::vector<std::string> areas;
  if (!collect_areas(line, areas)) return 1;

  notice_stop_requests();
  int status = 0;
  for (const std::string& area : areas) {
    // Goes on instead of breaking off, so that each area left gets its own line: a stop during the
    // second of five areas gives three.
    if (stop_noticed()) {
      tell(area, "not padded: stopped by a signal");
      status = 1;
      continue;
    }
    std::string failure =
        area_failure_text(run_program_in_directory(sbspacer, area, kOutputTailBytes));
    if (!failure.empty()) {
      tell(area, failure);
      status = 1;
    }
  }
  return status;
}

}  // namespace sbspacer
