// The texts of the run's reports: numbers, date, time and the fixed lines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process/clock.h"

namespace sbspacer {

// A sign character (blank or "-") and the decimal digits: " 12", " 0", "-3".
// From ten million on, seven significant digits and an exponent: " 1E+07".
std::string number_text(std::int64_t value);

// "MM-DD-YYYY".
std::string date_text(const ClockReading& reading);

// "HH:MM:SS", the seconds rounded by the hundredths.
std::string time_text(const ClockReading& reading);

// Seconds since midnight, to the hundredth.
float clock_seconds(const ClockReading& reading);

// Whole seconds between two readings; a run that passes midnight still
// counts forward.
std::int64_t elapsed_seconds(float start, float end);

std::string run_header(const ClockReading& reading);
std::string progress_text(const std::string& base_name, std::string_view extension);
std::string summary_text(std::int64_t files_examined, std::int64_t files_rewritten);
std::string elapsed_text(std::int64_t seconds);

}  // namespace sbspacer
