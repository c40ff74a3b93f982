/*
 * Wall-clock time serves dates; the monotonic clock serves waits, unmoved by changes to the date.
 */
#include "platform/process/clock.h"

#include <time.h>

namespace sbspacer {

ClockReading read_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0. The division truncates: 987,654,321 ns gives 98,
  // and the result never reaches 100.
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_nsec / 10'000'000)};
}

void pause_seconds(unsigned seconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  nanosleep(&wait, nullptr);
}

double steady_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace sbspacer
