/*
 * Hands run_areas the arguments after argv[0]; an empty argv stays empty.
 */
#include <cstddef>
#include <span>

#include "areas/run_areas.h"

int main(int argc, char** argv) {
  std::span<char* const> words(argv, static_cast<std::size_t>(argc));
  return sbspacer::run_areas(words.empty() ? words : words.subspan(1));
}
