// sbspacer-areas: sbspacer run in each of several mail directories in
// turn, so that one failing area does not keep the others from being
// padded, and only failures are told (cron mails only what is printed).
#pragma once

#include <span>

namespace sbspacer {

// Runs the program on its command line (argv without the program name):
//
//   sbspacer-areas [--crashmail-prefs FILE]... [--] [DIR...]
//
// The areas are those of each FILE (see crashmail_areas.h), then the DIRs,
// each padded by the sbspacer that sits in this program's own directory.
// Prints nothing for an area that ended normally and, for each one that did
// not, one line on standard error: "sbspacer-areas: DIR: TEXT", TEXT being
// sbspacer's failure report. A stop request (SIGINT, SIGTERM, SIGHUP) lets
// the area being padded finish and skips the rest. Returns the exit status:
// 0 when every area ended normally, 1 when any did not or the areas could
// not be found, 2 for a command line it does not understand; "--version"
// alone prints the version and gives 0.
int run_areas(std::span<char* const> arguments);

}  // namespace sbspacer
