/*
 * Reads the wall clock, converts dates between numbers and text, and steps through the Gregorian
 * calendar. Dated text has fixed columns for a four-digit year, and parseDateTime and
 * getMonthDayText rely on them when they cut fields out by position. The calendar steps change the
 * caller's year, month and day in place and take month lengths from getDaysInMonth. Apart from the
 * replaceable language lookup behind the month and day words, nothing is kept between calls.
 */
#include "public/kyui/KyTimeFunctions.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>

#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UILocalConfig.h"

namespace KyUI {
namespace {

LanguageTextSource s_languageText = UILocalConfig::getLanguageText;  // main thread

std::string languageText(const std::string& key) {
  return s_languageText != nullptr ? s_languageText(key) : std::string();
}

std::string numberText(int n) { return languageText(format("number.%i", n)); }

// A field without leading digits reads as 0. Callers keep pos within the text, because substr
// throws beyond its end.
int fieldAt(const std::string& text, size_t pos, size_t length) {
  return std::atoi(text.substr(pos, length).c_str());
}

// fmt must take six ints in this order. tm_year counts from 1900 and tm_mon from 0, so 116 and 4
// become 2016 and 5.
std::string textOf(const struct tm& t, const char* fmt) {
  return format(fmt, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

uint64_t getCurrentMicroseconds() {
  KyTimeOfDay now;
  getTimeOfDay(now);
  return static_cast<uint64_t>(now.seconds) * 1000000u + static_cast<uint64_t>(now.microseconds);
}

void getTimeOfDay(KyTimeOfDay& out) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  out.seconds = tv.tv_sec;
  out.microseconds = tv.tv_usec;
}

// A negative microsecond difference wraps and cancels in the sum: 1 s 900000 us to 2 s 100000 us
// gives 1000000 - 800000 = 200000, so 200.
int getElapsedMilliseconds(KyTimeOfDay start, KyTimeOfDay end) {
  // 32-bit arithmetic as the callers expect; done unsigned so a wrap is defined.
  const uint32_t us = static_cast<uint32_t>(end.seconds - start.seconds) * 1000000u +
                      static_cast<uint32_t>(end.microseconds - start.microseconds);
  return static_cast<int32_t>(us) / 1000;
}

std::string getTimeStampString() { return std::to_string(getCurrentMicroseconds()); }

struct tm getLocalTime() {
  const time_t now = time(nullptr);
  struct tm t {};
  // localtime_r fills this local struct instead of the C library's shared one, so concurrent calls
  // do not overwrite each other.
  localtime_r(&now, &t);
  return t;
}

std::string getCurrentDateTimeString() {
  return textOf(getLocalTime(), "%d-%02d-%02d %02d:%02d:%02d");
}

std::string getCurrentDateTimeDigits() { return textOf(getLocalTime(), "%d%02d%02d%02d%02d%02d"); }

void getCurrentDateTime(KyDateTime& out) { parseDateTime(getCurrentDateTimeString(), out); }

void sleepMilliseconds(uint64_t ms) {
  struct timespec want;
  want.tv_sec = static_cast<time_t>(ms / 1000);
  want.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec left;
  // After a signal, left holds the unslept time, so the loop resumes with that rather than the
  // full span.
  while (nanosleep(&want, &left) != 0) {
    if (errno != EINTR) return;
    want = left;
  }
}

bool parseDateTime(const std::string& text, KyDateTime& out) {
  if (text.size() < 19) return false;
  out.year = fieldAt(text, 0, 4);
  out.month = fieldAt(text, 5, 2);
  out.day = fieldAt(text, 8, 2);
  out.hour = fieldAt(text, 11, 2);
  out.minute = fieldAt(text, 14, 2);
  out.second = fieldAt(text, 17, 2);
  return true;
}

std::string dateToString(const KyDateTime& d) {
  auto two = [](int v) {
    std::string s = format("%i", v);
    return s.size() < 2 ? "0" + s : s;
  };
  return format("%i", d.year) + "-" + two(d.month) + "-" + two(d.day) + " " + two(d.hour) + ":" +
         two(d.minute) + ":" + two(d.second);
}

bool isDateNotEarlier(KyDateTime a, KyDateTime b) {
  const int32_t fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  // The most significant field that differs decides; equal moments fall through to true.
  for (int i = 0; i < 6; ++i)
    if (fa[i] != fb[i]) return fa[i] > fb[i];
  return true;
}

bool isDateTextNotEarlier(const std::string& a, const std::string& b) {
  KyDateTime da, db;
  if (!parseDateTime(a, da) || !parseDateTime(b, db)) return false;
  return isDateNotEarlier(da, db);
}

int getDaysInMonth(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    default:
      return 0;
  }
}

void nextDay(int& year, int& month, int& day) {
  if (day < getDaysInMonth(year, month)) {
    ++day;
    return;
  }
  day = 1;
  if (month > 11) {
    ++year;
    month = 1;
  } else {
    ++month;
  }
}

void previousDay(int& year, int& month, int& day) {
  if (day >= 2) {
    --day;
    return;
  }
  if (month <= 1) {
    --year;
    month = 12;
    day = 31;
  } else {
    --month;
    // month is already the earlier one here, so 2016-03-01 becomes 2016-02-29.
    day = getDaysInMonth(year, month);
  }
}

void addDays(int& year, int& month, int& day, int count) {
  for (int i = 0; i < count; ++i) nextDay(year, month, day);
}

void subtractDays(int& year, int& month, int& day, int count) {
  for (int i = 0; i < count; ++i) previousDay(year, month, day);
}

int getDayOfWeek(const std::string& date) {
  // Zeller's congruence on the Gregorian calendar.
  int y = fieldAt(date, 0, 4);
  int m = date.size() > 5 ? fieldAt(date, 5, 2) : 0;
  const int d = date.size() > 8 ? fieldAt(date, 8, 2) : 0;
  // January and February count as months 13 and 14 of the previous year, which the month term
  // below requires.
  if (m == 1 || m == 2) {
    --y;
    m += 12;
  }
  const int k = y % 100;
  const int j = y / 100;
  // The final -1 makes 0 Sunday instead of Zeller's Saturday. 2016-05-09 gives 9 + 16 + 4 + 5 + 15
  // - 40 - 1 = 8, and 8 % 7 = 1, Monday.
  int h = (d + k + k / 4 + y / 400 + (26 * (m + 1)) / 10 - 2 * j - 1) % 7;
  // The remainder keeps the sum's sign: 2000-03-01 gives -25, then -4, then 3, Wednesday.
  if (h < 0) h += 7;
  return h == 0 ? 7 : h;
}

void TEST_setLanguageTextSource(LanguageTextSource source) { s_languageText = source; }

std::string getMonthDayText(KyDateTime date, bool numerals) {
  // Columns 5 to 9 hold MM-DD as long as the year prints as four digits.
  const std::string md = dateToString(date).substr(5, 5);
  const int month = std::atoi(md.substr(0, 2).c_str());
  const int day = std::atoi(md.substr(3, 2).c_str());
  if (!numerals) {
    return format("%i", month) + languageText("month") + format("%i", day) + languageText("day");
  }
  std::string out;
  if (month > 10)
    out += numberText(10) + numberText(month % 10);
  else
    out += numberText(month);
  out += languageText("month");
  if (day <= 10) {
    out += numberText(day);
  } else if (day < 20) {
    out += numberText(10) + numberText(day % 10);
  } else {
    // Tens and units are looked up separately: 25 joins number.2, number.10 and number.5, while 30
    // stops after number.3 and number.10.
    out += numberText(day / 10) + numberText(10);
    if (day % 10 != 0) out += numberText(day % 10);
  }
  return out + languageText("day");
}

}  // namespace KyUI
