// How a run ended, in one line for the program that started it
// (sbspacer-areas), apart from the texts for people: on the descriptor that
// the environment entry SBSPACER_STATUS_FD names. The line is one of
//   ended EXAMINED REWRITTEN SUMMARY
//   no-messages
//   held SSSS:EEEE REPORT     (another run holds the area: nothing done)
//   failed SSSS:EEEE REPORT
// SUMMARY and REPORT are the texts the run shows, without leading blanks.
#pragma once

#include <string_view>

namespace sbspacer {

inline constexpr std::string_view kStatusVariable = "SBSPACER_STATUS_FD";
inline constexpr std::string_view kStatusEnded = "ended";
inline constexpr std::string_view kStatusNoMessages = "no-messages";
inline constexpr std::string_view kStatusHeld = "held";
inline constexpr std::string_view kStatusFailed = "failed";

// The descriptor that SBSPACER_STATUS_FD names, made close-on-exec so that
// the interpreter's processes do not hold it; -1 when the entry is missing,
// is not a number of 3 or more (0 to 2 are the screen's) or names no open
// descriptor.
int take_status_descriptor();

// Writes the line and a line feed to the descriptor, then closes it; does
// nothing with -1. A failed write is not reported: the run ended as it did.
void write_status_line(int fd, std::string_view line);

}  // namespace sbspacer
