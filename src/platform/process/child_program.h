// Running another program to its end in a given directory, with a pipe
// for the line it writes for programs: how sbspacer-areas runs sbspacer in
// each area.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sbspacer {

// How one run of a program ended. Exactly one of the first three tells:
// the directory could not be entered, the program could not be started,
// or it ran (and then exit_status or signal says how it ended).
struct ProgramRun {
  int directory_error = 0;  // errno met entering the directory
  int start_error = 0;      // errno met starting the program
  int exit_status = -1;     // its exit status, when it exited
  int signal = 0;           // the signal that ended it, when one did
  std::string status;       // what it wrote on its status descriptor (4 KiB at most)
};

// Runs `program` with no arguments, this process's environment and
// standard error, standard input and output on /dev/null and the directory
// as its current directory, and waits for it. Its descriptor 3 is a pipe,
// read to its end, that the environment entry `status_variable`=3 names.
ProgramRun run_program_in_directory(const std::string& program, const std::string& directory,
                                    std::string_view status_variable);

// The directory holding this program's own file, links resolved; "" when
// the system cannot tell.
std::string own_program_directory();

// The system's text for an errno or a signal number, as strerror and strsignal give it.
std::string error_number_text(int error_number);
std::string signal_text(int signal_number);

}  // namespace sbspacer
