// sbspacer-areas: sbspacer run in each of several mail directories, a few
// at once, so that one failing area does not keep the others from being
// padded, and only failures are told (cron mails only what is printed).
#pragma once

#include <span>

namespace sbspacer {

// Runs the program on its command line (argv without the program name; see
// areas_command_line.h). The areas are those of each FILE (see
// crashmail_areas.h), then the DIRs, each padded by the sbspacer that sits
// in this program's own directory, --jobs of them at once. With FILEs it
// first waits for and takes the tosser's lock of each (tosser_lock.h), and
// holds it to its end.
//
// Prints nothing for an area that ended normally and, for each one that did
// not, one line on standard error: "sbspacer-areas: DIR: TEXT", TEXT being
// sbspacer's failure report; with --verbose, also one line on standard
// output for each area that ended normally, "sbspacer-areas: DIR:
// Processed N messages.  Rewrote M messages."; to the journal the lines
// leave out "sbspacer-areas: ", which the journal adds. Lines come in the order of
// the areas. Not failures: an area of a configuration whose directory does
// not exist yet (an empty area), and an area that another run of sbspacer
// holds at that moment (padded by that one). Held by anything else, it
// fails, naming what holds it: a stopped run ("held by a stopped run,
// process N"), another program, or a process not visible from here. A
// stop request (SIGINT, SIGTERM, SIGHUP) lets the areas being padded finish
// and starts no other. Returns the exit status: 0 when every area ended
// normally, 1 when any did not, the areas could not be found or the tosser
// stayed locked, 2 for a command line it does not understand; "--version"
// alone prints the version and "--help" the help on standard output, and
// give 0.
int run_areas(std::span<char* const> arguments);

}  // namespace sbspacer
