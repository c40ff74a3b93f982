// Runs a test once with the built-in interpreter (no COMSPEC) and once with
// the bundled one named by COMSPEC: both must give the same result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {

class EitherInterpreter : public ::testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> environment() const {
    if (!GetParam()) return {};
    return {"COMSPEC=" + interpreter_program()};
  }
};

inline std::string interpreter_case_name(const ::testing::TestParamInfo<bool>& param_info) {
  return param_info.param ? "Comspec" : "BuiltIn";
}

}  // namespace sbspacer::testing
