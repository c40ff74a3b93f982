// The SEEN-BY padding rule written out step by step, slow on purpose: it
// searches the rest of the text again after every line, as the rule reads.
// The tests and the fuzzer hold the linear implementation against it, so
// keep it literal rather than clever. Its markers are spelled out here, not
// taken from the implementation's header, so that a wrong constant there
// shows up as a mismatch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rewrite/pad_seen_by_block.h"

namespace sbspacer::testing {

inline constexpr std::string_view kModelSeenBy{"SEEN-BY: ", 9};
inline constexpr std::string_view kModelPath{"\x01PATH: ", 7};

inline PaddedBlock pad_seen_by_block_model(std::string_view text) {
  constexpr char kCr = '\r';
  constexpr char kSpace = ' ';
  PaddedBlock result;
  std::size_t marker = text.find(kModelSeenBy);
  if (marker == std::string_view::npos) {
    result.text = std::string(text);
    return result;
  }
  result.found = true;
  std::string_view rest = text.substr(marker);
  result.text = std::string(text.substr(0, marker));
  for (;;) {
    std::size_t cr = rest.find(kCr);
    if (cr == std::string_view::npos) {
      result.text += rest;
      break;
    }
    std::string line(rest.substr(0, cr));
    if (line.empty() || line.back() != kSpace) {
      line += kSpace;
      ++result.lines_padded;
    }
    result.text += line;
    result.text += kCr;
    rest = rest.substr(cr + 1);
    if (rest.find(kModelSeenBy) == std::string_view::npos &&
        rest.find(kModelPath) == std::string_view::npos) {
      result.text += rest;
      break;
    }
  }
  return result;
}

// Checks `padded` against `input` without the model: the output is the input
// with exactly `lines_padded` spaces put in, each one just before a CR that
// ends a line not already ending in a space, none before the first marker.
// Walks both strings once. Returns what is wrong, or "" when all holds.
inline std::string padding_invariant_violation(std::string_view input, const PaddedBlock& padded) {
  const std::string& output = padded.text;
  if (!padded.found) {
    if (input.find(kModelSeenBy) != std::string_view::npos) return "marker present but not found";
    if (output != input) return "text changed without a marker";
    if (padded.lines_padded != 0) return "lines counted without a marker";
    return "";
  }
  if (output.size() != input.size() + padded.lines_padded) return "length is not input + padded";
  std::size_t first_marker = input.find(kModelSeenBy);
  if (first_marker == std::string_view::npos) return "found without a marker";
  std::size_t in = 0;
  std::size_t inserted = 0;
  for (std::size_t out = 0; out < output.size(); ++out) {
    if (in < input.size() && output[out] == input[in]) {
      ++in;
      continue;
    }
    // The only difference allowed: a space the input lacks, with the input's CR next.
    if (output[out] != ' ' || in >= input.size() || input[in] != '\r') {
      return "output differs at byte " + std::to_string(out);
    }
    if (in < first_marker) return "space put in before the first marker";
    if (in > first_marker && input[in - 1] == ' ') return "space added to a line ending in one";
    ++inserted;
  }
  if (in != input.size()) return "input not used up";
  if (inserted != padded.lines_padded) return "lines_padded differs from spaces put in";
  return "";
}

}  // namespace sbspacer::testing
