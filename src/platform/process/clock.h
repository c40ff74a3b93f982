// The clock: local date and time of day, to the hundredth of a second;
// and, for waits, a pause and a clock that only goes forward.
#pragma once

#include <cstdint>
#include <optional>

namespace sbspacer {

struct ClockReading {
  int year;
  int month;  // 1-12
  int day;    // 1-31
  int hour;   // 0-23
  int minute;
  int second;
  int hundredths;
};

// Date and time come from one reading, so they never straddle midnight.
ClockReading read_clock();

// The local date and time of a moment in seconds since the epoch (its
// hundredths 0), in the time zone that TZ gives when first asked; none for
// a moment with no such date.
std::optional<ClockReading> local_clock_of(std::int64_t seconds);

// Waits about `seconds` seconds; a signal caught meanwhile ends it early.
void pause_seconds(unsigned seconds);

// A clock that only goes forward, in seconds, for measuring waits.
double steady_seconds();

}  // namespace sbspacer
