// sbspacer-areas' command line: which areas, how many at once, how long to
// wait for the tosser, and whether to tell the areas that went well.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace sbspacer {

struct AreasCommandLine {
  std::vector<std::string> prefs_files;  // --crashmail-prefs FILE, in order
  std::vector<std::string> directories;  // the DIRs named
  unsigned jobs = 0;                     // --jobs N; 0: not given, the default applies
  unsigned lock_wait_seconds = 600;      // --lock-wait SECONDS
  bool verbose = false;                  // --verbose
  bool version = false;                  // --version, alone
  bool help = false;                     // --help, anywhere among the options
  bool understood = true;
};

// The most areas padded at once that --jobs accepts.
inline constexpr unsigned kMostJobs = 64;

// Reads argv without the program name:
//
//   [--jobs N | -j N] [--verbose] [--lock-wait SECONDS]
//   [--crashmail-prefs FILE]... [--] [DIR...]
//
// in any order, options before "--". N runs from 1 to kMostJobs, SECONDS
// from 0 up; "--version" counts only alone; "--help" asks for the help,
// whatever else is given. Not understood: no area at all, an unknown
// option, or an option without its value or with a bad one.
AreasCommandLine parse_areas_command_line(std::span<char* const> arguments);

}  // namespace sbspacer
