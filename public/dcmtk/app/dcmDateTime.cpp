/*
 * Turns DICOM date, time and sex texts into checked numbers and then into stored, displayed or
 * sortable text. parseDicomDate and parseDicomTime do the reading, and the formatting functions
 * are built on them. Both first cut the text to its first trimmed value, and fill a local result
 * that is copied out only after the last check. When parsing fails, the normal and display
 * functions fall back to the trimmed text, while sortStamp gives an empty string for a bad date.
 */
#include "public/dcmtk/app/dcmDateTime.h"

#include <cstdio>

namespace dcmSDK {
namespace {

// The first value of a text, without the blanks (and NUL padding) around it.
std::string firstValue(const std::string& text) {
  // Without a backslash find gives npos and substr takes the whole text. An empty first value
  // stays empty; the second is not used instead.
  const std::string value = text.substr(0, text.find('\\'));
  size_t begin = 0, end = value.size();
  while (begin < end && (value[begin] == ' ' || value[begin] == '\0')) ++begin;
  while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
  return value.substr(begin, end - begin);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of `count` digits at `at`; false when one of them is no digit.
bool number(const std::string& text, size_t at, size_t count, int* out) {
  // Checked before the loop so that text[i] stays in range; a value that is too short simply does
  // not read.
  if (at + count > text.size()) return false;
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return false;
    n = n * 10 + (text[i] - '0');
  }
  *out = n;
  return true;
}

// 2000 is a leap year, 2100 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isCalendarDate(const dcmDate& d) {
  // February has 29 here, but day 29 is settled by the leap year test before the table is used.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  if (d.month == 2 && d.day == 29) return isLeapYear(d.year);
  return d.day <= kDays[d.month - 1];
}

// What may follow the date of a DT: time digits, a fraction, an offset from UTC.
bool isDateTimeTail(const std::string& tail) {
  // Checks the characters only, not their order. An empty tail passes, so a plain "YYYYMMDD" takes
  // the same path as a DT.
  for (char c : tail)
    if (!isDigit(c) && c != '.' && c != '+' && c != '-') return false;
  return true;
}

bool digitsOnly(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

}  // namespace

bool parseDicomDate(const std::string& text, dcmDate* out) {
  const std::string v = firstValue(text);
  dcmDate d;
  bool read = false;
  // "2024.01.31" also has at least 8 characters, but its month digits fail at the '.', so it goes
  // on to the separator form, which reads all three parts again.
  if (v.size() >= 8 && number(v, 0, 4, &d.year) && number(v, 4, 2, &d.month) &&
      number(v, 6, 2, &d.day)) {
    read = isDateTimeTail(v.substr(8));
  } else if (v.size() == 10 && (v[4] == '.' || v[4] == '-') && v[7] == v[4]) {
    read = number(v, 0, 4, &d.year) && number(v, 5, 2, &d.month) && number(v, 8, 2, &d.day);
  }
  if (!read || !isCalendarDate(d)) return false;
  *out = d;
  return true;
}

bool parseDicomTime(const std::string& text, dcmTime* out) {
  const std::string v = firstValue(text);
  dcmTime t;
  size_t end = 0;  // where the fraction may start
  if (v.find(':') != std::string::npos) {
    // number proves two characters exist and the size test proves five, so the order of these
    // tests keeps v[2] in range.
    if (!number(v, 0, 2, &t.hour) || v.size() < 5 || v[2] != ':' || !number(v, 3, 2, &t.minute))
      return false;
    end = 5;
    if (v.size() > 5 && v[5] == ':') {
      if (!number(v, 6, 2, &t.second)) return false;
      end = 8;
    }
  } else {
    size_t digits = 0;
    while (digits < v.size() && isDigit(v[digits])) ++digits;
    // An odd count such as "930" is refused, since it could not be split into pairs. The number
    // calls below cannot fail, as their digits are already counted.
    if (digits != 2 && digits != 4 && digits != 6) return false;
    number(v, 0, 2, &t.hour);
    if (digits >= 4) number(v, 2, 2, &t.minute);
    if (digits == 6) number(v, 4, 2, &t.second);
    // For "1234.5" this is 4, so the test below refuses the fraction; for "123456.5" it is 6 and
    // the fraction passes.
    end = digits;
  }
  // Only whole seconds take a fraction.
  if (end < v.size() && !(v[end] == '.' && (end == 6 || end == 8) && digitsOnly(v, end + 1)))
    return false;
  // Second 60 is accepted because DICOM allows it for a leap second.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return false;
  *out = t;
  return true;
}

std::string normalDate(const std::string& text) {
  dcmDate d;
  if (!parseDicomDate(text, &d)) return firstValue(text);
  // The year has at most four digits, so the text always fits.
  char out[16];
  std::snprintf(out, sizeof out, "%04d%02d%02d", d.year, d.month, d.day);
  return out;
}

std::string normalTime(const std::string& text) {
  dcmTime t;
  if (!parseDicomTime(text, &t)) return firstValue(text);
  char out[16];
  std::snprintf(out, sizeof out, "%02d%02d%02d", t.hour, t.minute, t.second);
  return out;
}

std::string displayDate(const std::string& date) {
  dcmDate d;
  if (!parseDicomDate(date, &d)) return firstValue(date);
  char out[16];
  std::snprintf(out, sizeof out, "%04d.%02d.%02d", d.year, d.month, d.day);
  return out;
}

std::string displayTime(const std::string& time) {
  dcmTime t;
  if (!parseDicomTime(time, &t)) return firstValue(time);
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return out;
}

// The date decides: if it does not read, the time is dropped even when valid.
std::string displayDateTime(const std::string& date, const std::string& time) {
  dcmDate d;
  if (!parseDicomDate(date, &d)) return firstValue(date);
  dcmTime t;
  if (!parseDicomTime(time, &t)) return displayDate(date);
  return displayDate(date) + " " + displayTime(time);
}

std::string sortStamp(const std::string& date, const std::string& time) {
  dcmDate d;
  if (!parseDicomDate(date, &d)) return std::string();
  dcmTime t;
  if (!parseDicomTime(time, &t)) t = dcmTime();
  char out[32];
  // Zero padding and largest unit first make plain text order the same as time order.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return out;
}

std::string recordSex(const std::string& value) {
  const std::string v = firstValue(value);
  // Only the first letter is tested and the whole value returned: "MALE" stays "MALE", while
  // lower-case "m" gives "U".
  return !v.empty() && (v[0] == 'F' || v[0] == 'M' || v[0] == 'O') ? v : "U";
}

}  // namespace dcmSDK
