#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// Clock, date text and calendar helpers. Every field is local time (the C library's).
// No shared state: any thread.
namespace KyUI {

struct KyDateTime {
  int32_t year = 0;    ///< four digits, e.g. 2016
  int32_t month = 0;   ///< 1-12
  int32_t day = 0;     ///< 1-31
  int32_t hour = 0;    ///< 0-23
  int32_t minute = 0;  ///< 0-59
  int32_t second = 0;  ///< 0-59
};

struct KyTimeOfDay {
  int64_t seconds = 0;       ///< since 1970-01-01 UTC
  int64_t microseconds = 0;  ///< 0-999,999
};

/// Seconds x 1,000,000 + microseconds of now.
uint64_t getCurrentMicroseconds();
void getTimeOfDay(KyTimeOfDay& out);
/// (end - start) in milliseconds, 32-bit arithmetic truncated toward zero; for spans below
/// 2,147 seconds.
int getElapsedMilliseconds(KyTimeOfDay start, KyTimeOfDay end);
/// Decimal microseconds since 1970 of now: a unique name.
std::string getTimeStampString();
/// "2016-05-09 08:03:07" and "20160509080307" of now.
std::string getCurrentDateTimeString();
std::string getCurrentDateTimeDigits();
/// The same as getCurrentDateTimeDigits ("%d%02d%02d%02d%02d%02d").
inline std::string getDateTimeString() { return getCurrentDateTimeDigits(); }
struct tm getLocalTime();
void getCurrentDateTime(KyDateTime& out);
/// Blocks for ms milliseconds, sleeping again after signals.
void sleepMilliseconds(uint64_t ms);

/// Reads "YYYY-MM-DD hh:mm:ss" by position (separators ignored, atoi rule); false and
/// `out` untouched for texts shorter than 19 characters.
bool parseDateTime(const std::string& text, KyDateTime& out);
/// "Y-MM-DD hh:mm:ss" with two-digit fields and the year as "%i".
std::string dateToString(const KyDateTime& date);
/// a is the same moment as b or later.
bool isDateNotEarlier(KyDateTime a, KyDateTime b);
/// false when either text does not parse.
bool isDateTextNotEarlier(const std::string& a, const std::string& b);
/// Gregorian; 0 for a month outside 1-12.
int getDaysInMonth(int year, int month);
void nextDay(int& year, int& month, int& day);
void previousDay(int& year, int& month, int& day);
/// nextDay / previousDay count times; nothing for count <= 0.
void addDays(int& year, int& month, int& day, int count);
void subtractDays(int& year, int& month, int& day, int count);
/// Weekday of a text beginning "YYYY-MM-DD": 1 Monday ... 7 Sunday.
int getDayOfWeek(const std::string& date);
/// Looks a key up in the global language table; "" for a missing key.
using LanguageTextSource = std::string (*)(const std::string& key);
/// Replaces the language table's lookup (UILocalConfig::getLanguageText until then; null:
/// every key is missing). For tests; main thread.
void TEST_setLanguageTextSource(LanguageTextSource source);
/// Month and day in words of the language table ("month", "day", "number.N" texts).
/// Main thread (the language table).
std::string getMonthDayText(KyDateTime date, bool numerals);

}  // namespace KyUI
