// DOSBox's shell as the command interpreter, through the wrapper beside
// this file (dosbox_comspec.sh): every command line in a DOSBox of its own,
// the current directory as drive C:.
#pragma once

#include <string>

#include "support/programs.h"

namespace sbspacer::testing {

inline std::string dosbox_comspec() {
  return std::string(SBSPACER_SOURCE_DIR) + "/tests/support/dosbox_comspec.sh";
}

// Why DOSBox cannot stand in here, "" when it can.
inline std::string why_no_dosbox() {
  if (program_on_path("dosbox").empty()) return "dosbox is not installed";
  if (program_on_path("timeout").empty()) return "timeout is not installed";
  return "";
}

}  // namespace sbspacer::testing
