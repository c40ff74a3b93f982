// Running a program with its standard error kept apart from its standard
// output, for the programs whose diagnostics must be the only thing on
// standard error.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {

struct SplitResult {
  int exit_status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs argv[0] with the options, standard error going to a scratch file
// through /bin/sh, which then runs the program in its place.
inline SplitResult run_splitting_output(const std::vector<std::string>& argv,
                                        const RunOptions& options) {
  TempDir scratch;
  const std::string errors = scratch.file("errors");
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + errors + "'"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  ProcessResult run = run_process(wrapped, options);
  return {run.exit_status, run.output, file_exists(errors) ? read_file(errors) : ""};
}

}  // namespace sbspacer::testing
