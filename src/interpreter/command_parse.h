// Splitting a command line into words and an output redirection.
//
// Blanks (space, tab) separate words; `>` and `>>` redirect the output to
// the word that follows, with or without blanks around the operator. No
// other byte means anything: there is no quoting, no pipe, no variable, so
// a file name can never change what a command does.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace sbspacer {

struct Redirection {
  std::string_view target;
  bool append = false;  // `>>`: add to the end instead of replacing
};

struct ParsedCommand {
  std::vector<std::string_view> words;  // the command word first
  std::optional<Redirection> redirection;
  // An operator without a target, or a second redirection: which file would
  // get the output is unclear, so the line is refused rather than guessed at.
  bool syntax_error = false;
};

// The views point into `line`, which must outlive the result.
ParsedCommand parse_command_line(std::string_view line);

}  // namespace sbspacer
