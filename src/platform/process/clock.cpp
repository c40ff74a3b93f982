/*
 * Reads the system's real-time and monotonic clocks, and breaks real-time moments down into local
 * calendar fields.
 */
#include "platform/process/clock.h"

#include <time.h>

namespace sbspacer {

ClockReading read_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The division cuts
  // off: 987,654,321 ns give 98, and the result never reaches 100.
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_nsec / 10'000'000)};
}

std::optional<ClockReading> local_clock_of(std::int64_t seconds) {
  // localtime_r need not read TZ itself: the zone is taken once.
  static const bool zone_taken = [] {
    tzset();
    return true;
  }();
  (void)zone_taken;
  const time_t moment = static_cast<time_t>(seconds);
  tm local{};
  // Null when the year does not fit tm's int.
  if (localtime_r(&moment, &local) == nullptr) return std::nullopt;
  return ClockReading{local.tm_year + 1900,
                      local.tm_mon + 1,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      0};
}

void pause_seconds(unsigned seconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  nanosleep(&wait, nullptr);
}

double steady_seconds() {
  timespec now{};
  // Setting the system's date does not move this clock; its start is arbitrary, so only the
  // difference of two readings means anything.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace sbspacer
