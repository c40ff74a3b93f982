// The texts of the reports: numbers, date and time, and the fixed lines.
#include "pass/report_texts.h"

#include <gtest/gtest.h>

namespace sbspacer {
namespace {

// Pins the report texts to exact strings, calling each function with fixed values so that no real
// clock is involved. Numbers keep a leading place for the sign, a space or a minus, and from ten
// million on show at most seven significant digits: 12345678 becomes 1.234568E+07.
TEST(NumberText, SignThenDigitsThenExponentFromTenMillion) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, " 0"},
      {12, " 12"},
      {-3, "-3"},
      {9'999'999, " 9999999"},
      {10'000'000, " 1E+07"},
      {12'345'678, " 1.234568E+07"},
      {100'000'000, " 1E+08"},
      {-20'000'000, "-2E+07"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

// Hundredths from 50 up round to the next second and carry on: 09:59:59.99 gives 10:00:00, and
// 23:59:59.50 wraps to 00:00:00.
TEST(ClockTexts, DateAndTimeWithLeadingZerosAndRoundedSeconds) {
  EXPECT_EQ(date_text({2026, 1, 4, 0, 0, 0, 0}), "01-04-2026");
  const std::pair<ClockReading, const char*> cases[] = {
      {{2026, 12, 23, 1, 2, 3, 49}, "01:02:03"},
      {{2026, 12, 23, 1, 2, 3, 50}, "01:02:04"},
      {{2026, 12, 23, 9, 59, 59, 99}, "10:00:00"},
      {{2026, 12, 23, 23, 59, 59, 50}, "00:00:00"},
  };
  for (const auto& [reading, text] : cases) EXPECT_EQ(time_text(reading), text);
}

// Fractions are dropped, so 1.99 seconds count as 1. An end below the start means midnight passed:
// 2.5 - 86399.5 + 86400 = 3.
TEST(ElapsedSeconds, WholeSecondsAndForwardOverMidnight) {
  EXPECT_EQ(elapsed_seconds(100.25f, 100.99f), 0);
  EXPECT_EQ(elapsed_seconds(100.5f, 102.49f), 1);
  EXPECT_EQ(elapsed_seconds(86399.5f, 2.5f), 3);
  EXPECT_EQ(clock_seconds({2026, 1, 1, 23, 59, 59, 99}), 86399.99f);
}

TEST(ReportLines, FixedTexts) {
  EXPECT_EQ(run_header({2026, 12, 23, 1, 47, 9, 0}),
            "* Running SBSPACER (Version 1-4-89) on 12-23-2026 at 01:47:09 *");
  EXPECT_EQ(summary_text(3, 2), "  Processed 3 messages.  Rewrote 2 messages.");
  EXPECT_EQ(elapsed_text(0), "  Program took 0 seconds.");
  EXPECT_EQ(progress_text("1", "MSG"), "  Processing file: 1.MSG        ");
}

}  // namespace
}  // namespace sbspacer
