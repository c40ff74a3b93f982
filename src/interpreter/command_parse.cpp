/*
 * Splits a command line in one left-to-right pass into views of its words and its redirection
 * target, copying no text and marking a bad redirection with a flag.
 */
#include "interpreter/command_parse.h"

namespace sbspacer {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  return at;
}

// The word starting at `at`: it ends at a blank or at a redirection operator.
std::string_view word_at(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && !is_blank(line[end]) && line[end] != '>') ++end;
  return line.substr(at, end - at);
}

}  // namespace

ParsedCommand parse_command_line(std::string_view line) {
  ParsedCommand parsed;
  std::size_t at = skip_blanks(line, 0);
  while (at < line.size()) {
    if (line[at] == '>') {
      bool append = at + 1 < line.size() && line[at + 1] == '>';
      at = skip_blanks(line, at + (append ? 2 : 1));
      // Empty at the end of the line or before another `>`: `DIR >>> X` takes `>>`, then finds no
      // target, and the flag stays set although X is stored next.
      std::string_view target = word_at(line, at);
      at += target.size();
      if (target.empty() || parsed.redirection) {
        parsed.syntax_error = true;
      } else {
        parsed.redirection = Redirection{target, append};
      }
    } else {
      // Never empty, as `at` is on neither a blank nor `>`, so the loop advances.
      std::string_view word = word_at(line, at);
      parsed.words.push_back(word);
      at += word.size();
    }
    at = skip_blanks(line, at);
  }
  return parsed;
}

}  // namespace sbspacer
