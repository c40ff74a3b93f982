#include <cstddef>
#include <span>

#include "pass/program_arguments.h"
#include "pass/run_sequence.h"

int main(int argc, char** argv) {
  std::span<char* const> words(argv, static_cast<std::size_t>(argc));
  if (words.size() > 1) return sbspacer::answer_arguments(words.subspan(1));
  return sbspacer::run_mail_pass();
}
