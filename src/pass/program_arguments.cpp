#include "pass/program_arguments.h"

#include <string_view>

#include "platform/terminal/standard_streams.h"

namespace sbspacer {
namespace {

constexpr std::string_view kUsage =
    "Usage: sbspacer (no arguments: run it in the mail directory; see man sbspacer)\n";

}  // namespace

int answer_arguments(std::span<char* const> arguments) {
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "--version") {
    // A version that cannot be written has not been told: that is a failure too.
    return write_standard_output("sbspacer " SBSPACER_VERSION_TEXT "\n") ? 0 : 1;
  }
  write_standard_error(kUsage);
  return 2;
}

}  // namespace sbspacer
