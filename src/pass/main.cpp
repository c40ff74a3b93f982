/*
 * Any argument diverts the start to answer_arguments, so the mail pass runs only without one.
 */
#include <cstddef>
#include <span>

#include "pass/mail_pass.h"
#include "pass/program_arguments.h"

int main(int argc, char** argv) {
  std::span<char* const> words(argv, static_cast<std::size_t>(argc));
  if (words.size() > 1) return sbspacer::answer_arguments(words.subspan(1));
  return sbspacer::run_mail_pass();
}
