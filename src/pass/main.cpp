#include <cstddef>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "pass/mail_pass.h"
#include "pass/program_arguments.h"

int main(int argc, char** argv) {
  std::span<char* const> words(argv, static_cast<std::size_t>(argc));
  if (words.size() > 1) return sbspacer::answer_arguments(words.subspan(1));
  // The interpreter of every command line of the run, chosen here once:
  // the program that the first "COMSPEC=" entry names, or the built-in one.
  const char* comspec = std::getenv("COMSPEC");
  return sbspacer::run_mail_pass(comspec == nullptr ? std::nullopt
                                                    : std::optional<std::string>(comspec));
}
