// What the tests of sbspacer-areas run, and the one message each of their
// areas holds, before and after its padding.
#pragma once

#include <string>

#include "support/test_support.h"

namespace sbspacer::testing {

inline const std::string kAreasProgram = SBSPACER_AREAS_PROGRAM;

inline const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32\r");
inline const std::string kPadded =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32 \r");

}  // namespace sbspacer::testing
