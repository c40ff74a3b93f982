/*
 * Turns numbers and clock readings into the report's fixed wording. The header, summary and
 * elapsed lines are put together from number_text, date_text and time_text, so the number format
 * is decided in one place. Elapsed time starts from clock_seconds: two such readings go to
 * elapsed_seconds, and its whole seconds go to elapsed_text. Nothing here keeps state or writes
 * output.
 */
#include "pass/report_texts.h"

#include <cmath>
#include <cstdio>

namespace sbspacer {
namespace {

constexpr float kSecondsPerDay = 86400.0f;

std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

std::string number_text(std::int64_t value) {
  std::string sign = value < 0 ? "-" : " ";
  // Negating in unsigned arithmetic also covers the lowest int64 value, whose magnitude, 2^63,
  // does not fit the signed type.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude < 10'000'000) return sign + std::to_string(magnitude);
  // Single precision holds seven significant digits: "d.ddddddE+XX", trailing zeros dropped.
  char text[32];
  // For example, 12345678 becomes "1.234568E+07", and 10000000 becomes "1.000000E+07", which the
  // trimming below shortens to "1E+07".
  std::snprintf(text, sizeof text, "%.6E", static_cast<double>(static_cast<float>(magnitude)));
  std::string digits = text;
  std::size_t exponent = digits.find('E');
  std::string mantissa = digits.substr(0, exponent);
  while (mantissa.back() == '0') mantissa.pop_back();
  // The loop stops at the point at the latest, so zeros before it are never dropped.
  if (mantissa.back() == '.') mantissa.pop_back();
  return sign + mantissa + digits.substr(exponent);
}

std::string date_text(const ClockReading& reading) {
  return two_digits(reading.month) + "-" + two_digits(reading.day) + "-" +
         std::to_string(reading.year);
}

std::string time_text(const ClockReading& reading) {
  int total = reading.hour * 3600 + reading.minute * 60 + reading.second;
  // Rounding the total rather than the seconds lets the carry run through: 12:59:59.50 shows as
  // 13:00:00.
  if (reading.hundredths >= 50) ++total;
  total %= 86400;  // the last half second of the day shows as midnight
  return two_digits(total / 3600) + ":" + two_digits(total / 60 % 60) + ":" +
         two_digits(total % 60);
}

float clock_seconds(const ClockReading& reading) {
  return static_cast<float>(reading.hour * 3600 + reading.minute * 60 + reading.second) +
         static_cast<float>(reading.hundredths) / 100.0f;
}

std::int64_t elapsed_seconds(float start, float end) {
  float difference = end - start;
  // A start of 86390.5 and an end of 5.25 differ by -86385.25; adding a day gives 14.75, reported
  // as 14.
  if (difference < 0.0f) difference += kSecondsPerDay;  // the clock restarted at midnight
  return static_cast<std::int64_t>(std::floor(difference));
}

std::string run_header(const ClockReading& reading) {
  return "* Running SBSPACER (Version 1-4-89) on " + date_text(reading) + " at " +
         time_text(reading) + " *";
}

std::string progress_text(const std::string& base_name, std::string_view extension) {
  constexpr std::string_view kLead = "  Processing file: ";
  // The trailing blanks cover what is left of a longer name shown before.
  constexpr std::string_view kCover = "        ";
  std::string text;
  text.reserve(kLead.size() + base_name.size() + 1 + extension.size() + kCover.size());
  text.append(kLead).append(base_name).append(1, '.').append(extension).append(kCover);
  return text;
}

std::string summary_text(std::int64_t files_examined, std::int64_t files_rewritten) {
  // No blank stands before either number, because number_text brings its own blank or minus sign.
  return "  Processed" + number_text(files_examined) + " messages.  Rewrote" +
         number_text(files_rewritten) + " messages.";
}

std::string elapsed_text(std::int64_t seconds) {
  return "  Program took" + number_text(seconds) + " seconds.";
}

}  // namespace sbspacer
