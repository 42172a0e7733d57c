/*
 * Checks day steps, date parsing and formatting, clock readings and month-and-day texts against
 * literal expected values. The day functions change year, month and day in place, so a check
 * starts from a fresh copy or builds on the date the previous call left. Clock results cannot be
 * known beforehand and are bracketed between readings or checked for shape. The last test swaps
 * the language text source and resets it before its closing check.
 */
#include "public/kyui/KyTimeFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// Pads month and day but not the year, and checks no range, so a date such as 2016-13-04 can be
// compared too.
std::string ymd(int y, int m, int d) {
  char text[32];
  snprintf(text, sizeof text, "%d-%02d-%02d", y, m, d);
  return text;
}

// Language texts that show their key, so the sequence of keys can be read back.
std::string keyText(const std::string& key) { return "<" + key + ">"; }

}  // namespace

TEST(KyDates, NextAndPreviousDay) {
  // 2100 divides by 100 but not by 400 and has no February 29, while 2000 has one. Day 5 is
  // already past the 0 days of month 13, so the next day is January 1 of 2017; the previous day
  // only counts down to 4.
  static const struct { int y, m, d; const char* next; const char* previous; } cases[] = {
      {2016, 2, 28, "2016-02-29", "2016-02-27"}, {2100, 2, 28, "2100-03-01", "2100-02-27"},
      {2000, 2, 28, "2000-02-29", "2000-02-27"}, {2015, 12, 31, "2016-01-01", "2015-12-30"},
      {2016, 3, 1, "2016-03-02", "2016-02-29"},  {2016, 1, 1, "2016-01-02", "2015-12-31"},
      {2016, 5, 1, "2016-05-02", "2016-04-30"},  {2015, 3, 1, "2015-03-02", "2015-02-28"},
      {2016, 13, 5, "2017-01-01", "2016-13-04"},  // month 13 has no days
  };
  for (const auto& c : cases) {
    int y = c.y, m = c.m, d = c.d;
    KyUI::nextDay(y, m, d);
    EXPECT_EQ(c.next, ymd(y, m, d)) << ymd(c.y, c.m, c.d);
    y = c.y, m = c.m, d = c.d;
    KyUI::previousDay(y, m, d);
    EXPECT_EQ(c.previous, ymd(y, m, d)) << ymd(c.y, c.m, c.d);
  }
}

TEST(KyDates, AddSubtractDaysOfMonthAndWeek) {
  int y = 2016, m = 5, d = 9;
  // Zero and negative counts leave the date alone in both functions; one comparison covers the
  // three calls.
  KyUI::addDays(y, m, d, 0);
  KyUI::addDays(y, m, d, -3);
  KyUI::subtractDays(y, m, d, -1);
  EXPECT_EQ("2016-05-09", ymd(y, m, d));
  // February 29 of 2016 is already past, so 365 days reach 2017-05-09 and the 366th gives the
  // 10th.
  KyUI::addDays(y, m, d, 366);
  EXPECT_EQ("2017-05-10", ymd(y, m, d));
  KyUI::subtractDays(y, m, d, 366);
  EXPECT_EQ("2016-05-09", ymd(y, m, d));

  static const struct { int y, m, days; } months[] = {
      {2016, 2, 29}, {2015, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2016, 4, 30},
      {2016, 12, 31}, {2016, 0, 0},  {2016, 13, 0}, {2016, -1, 0},
  };
  for (const auto& c : months) EXPECT_EQ(c.days, KyUI::getDaysInMonth(c.y, c.m)) << c.y << "-" << c.m;

  // Monday is 1 and Sunday is 7, not 0. A time after the date does not change the result.
  static const struct { const char* date; int weekday; } days[] = {
      {"2024-01-01", 1}, {"2024-01-07", 7}, {"2024-03-01", 5}, {"2016-05-09 08:03:07", 1},
      {"2000-02-29", 2}, {"1970-01-01", 4},
  };
  for (const auto& c : days) EXPECT_EQ(c.weekday, KyUI::getDayOfWeek(c.date)) << c.date;
}

TEST(KyDates, ParseFormatCompare) {
  KyUI::KyDateTime d;
  // A marker value: text that is refused must leave the structure as it was.
  d.year = 1;
  EXPECT_FALSE(KyUI::parseDateTime("2016-05-09 08:03:0", d));  // 18 characters
  EXPECT_EQ(1, d.year);
  ASSERT_TRUE(KyUI::parseDateTime("2016-05-09 08:03:07", d));
  EXPECT_EQ(2016, d.year);
  EXPECT_EQ(5, d.month);
  EXPECT_EQ(9, d.day);
  EXPECT_EQ(8, d.hour);
  EXPECT_EQ(3, d.minute);
  EXPECT_EQ(7, d.second);
  EXPECT_EQ("2016-05-09 08:03:07", KyUI::dateToString(d));
  d.year = 916;
  EXPECT_EQ("916-05-09 08:03:07", KyUI::dateToString(d));
  ASSERT_TRUE(KyUI::parseDateTime("abcd/xx/09T08:03:07", d));  // not numbers: zeros
  EXPECT_EQ(0, d.year);
  EXPECT_EQ(0, d.month);
  EXPECT_EQ(9, d.day);

  // As plain strings the last row would compare as true; false shows that a text too short to be a
  // date is not simply compared.
  static const struct { const char* a; const char* b; bool notEarlier; } cases[] = {
      {"2016-05-09 08:03:07", "2016-05-09 08:03:07", true},
      {"2016-05-09 08:03:06", "2016-05-09 08:03:07", false},
      {"2016-05-09 08:03:08", "2016-05-09 08:03:07", true},
      {"2015-12-31 23:59:59", "2016-01-01 00:00:00", false},
      {"", "2016-05-09 08:03:07", false},
      {"2016-05-09 08:03:07", "2016", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.notEarlier, KyUI::isDateTextNotEarlier(c.a, c.b)) << c.a << " vs " << c.b;
}

TEST(KyClock, ElapsedStampAndNow) {
  // 1.000001 seconds are 1000.001 ms, cut to 1000. The reverse gives -1000 and not -1001, so the
  // fraction is dropped towards zero.
  KyUI::KyTimeOfDay start{10, 999999};
  KyUI::KyTimeOfDay end{12, 0};
  EXPECT_EQ(1000, KyUI::getElapsedMilliseconds(start, end));
  EXPECT_EQ(-1000, KyUI::getElapsedMilliseconds(end, start));

  const uint64_t before = KyUI::getCurrentMicroseconds();
  const std::string stamp = KyUI::getTimeStampString();
  const uint64_t after = KyUI::getCurrentMicroseconds();
  ASSERT_FALSE(stamp.empty());
  EXPECT_NE('0', stamp[0]);
  const uint64_t value = std::stoull(stamp);
  EXPECT_LE(before, value);
  EXPECT_GE(after, value);

  const std::string now = KyUI::getCurrentDateTimeString();
  ASSERT_EQ(19u, now.size());
  KyUI::KyDateTime parsed;
  ASSERT_TRUE(KyUI::parseDateTime(now, parsed));
  EXPECT_EQ(KyUI::getLocalTime().tm_year + 1900, parsed.year);
  const std::string digits = KyUI::getCurrentDateTimeDigits();
  EXPECT_EQ(14u, digits.size());
  // The clock can move on between the two calls, so only the year is compared.
  EXPECT_EQ(now.substr(0, 4), digits.substr(0, 4));

  const auto t0 = std::chrono::steady_clock::now();
  KyUI::sleepMilliseconds(30);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

TEST(KyDates, MonthDayText) {
  KyUI::TEST_setLanguageTextSource(keyText);
  // Numerals are built around ten: 10 has no leading one, 20 is 2 then 10, and 25 is 2, 10, 5.
  static const struct { int month, day; bool numerals; const char* text; } cases[] = {
      {5, 9, false, "5<month>9<day>"},
      {10, 10, true, "<number.10><month><number.10><day>"},
      {1, 20, true, "<number.1><month><number.2><number.10><day>"},
      {12, 25, true, "<number.10><number.2><month><number.2><number.10><number.5><day>"},
      {11, 31, true, "<number.10><number.1><month><number.3><number.10><number.1><day>"},
      {3, 15, true, "<number.3><month><number.10><number.5><day>"},
  };
  for (const auto& c : cases) {
    KyUI::KyDateTime d;
    d.year = 2016;
    d.month = c.month;
    d.day = c.day;
    EXPECT_EQ(c.text, KyUI::getMonthDayText(d, c.numerals)) << c.month << "/" << c.day;
  }
  KyUI::TEST_setLanguageTextSource(nullptr);
  KyUI::KyDateTime d;
  d.year = 2016;
  d.month = 5;
  d.day = 9;
  EXPECT_EQ("59", KyUI::getMonthDayText(d, false));
}
