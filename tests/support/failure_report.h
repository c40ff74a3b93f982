// Reading the failure report the program prints as its last line, so that a
// test can check what it says and which file it names.
#pragma once

#include <optional>
#include <string>

namespace sbspacer::testing {

// A failure report at the end of the output: "<text> in module SBSPACER at
// address SSSS:EEEE", where the text is "<cause>: <file>" when it names the
// file the failure concerns, and the cause alone when it names none.
struct FailureReport {
  std::string text;
  unsigned site = 0;
  unsigned error_number = 0;
  std::string cause;  // the text without the file it names
  std::string file;   // "5.MSG", "TEMP", ...; empty when none is named
};
std::optional<FailureReport> failure_report(const std::string& output);

}  // namespace sbspacer::testing
