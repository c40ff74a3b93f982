// What the tests of sbspacer-areas run, and the messages their areas hold.
#pragma once

#include <string>

#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {

inline const std::string kAreasProgram = SBSPACER_AREAS_PROGRAM;

}  // namespace sbspacer::testing
