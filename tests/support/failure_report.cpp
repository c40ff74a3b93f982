#include "support/failure_report.h"

#include <regex>

namespace sbspacer::testing {

std::optional<FailureReport> failure_report(const std::string& output) {
  static const std::regex kReport(
      "\r\n([^\r\n]*) in module SBSPACER at address ([0-9A-F]{4}):([0-9A-F]{4})\r\n$");
  // Only the end: std::regex recurses per byte and would overflow the stack
  // on the megabytes an interpreter may print.
  const std::string tail = output.substr(output.size() > 512 ? output.size() - 512 : 0);
  std::smatch match;
  if (!std::regex_search(tail, match, kReport)) return std::nullopt;
  FailureReport report{match[1], static_cast<unsigned>(std::stoul(match[2], nullptr, 16)),
                       static_cast<unsigned>(std::stoul(match[3], nullptr, 16)), match[1], ""};
  // "File already exists: ..." names its entries as part of its cause.
  static const std::regex kNamed(
      "^([^:]+): ([A-Z0-9$!#%&'()@^_`{}~-]{1,8}(\\.[A-Z0-9$!#%&'()@^_`{}~-]{0,3})?)$");
  std::smatch named;
  if (report.text.rfind("File already exists: ", 0) != 0 &&
      std::regex_match(report.text, named, kNamed)) {
    report.cause = named[1];
    report.file = named[2];
  }
  return report;
}

}  // namespace sbspacer::testing
