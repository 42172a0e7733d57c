#pragma once
#include <string>

// Dates, times and the patient's sex of DICOM values, read in one place for every road a
// file takes (import, storage server, lists, viewer). Stateless; any thread.
namespace dcmSDK {

struct dcmDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct dcmTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Reads a calendar date: DA "YYYYMMDD", the date of a DT "YYYYMMDDhh...", the ACR-NEMA
/// form "YYYY.MM.DD" and "YYYY-MM-DD". Blanks around the value are ignored; of a
/// multi-valued text only the first value counts.
/// @return false, leaving `out` untouched, when the text is no real date (month 13,
///   30 February, letters, an empty or partial value).
bool parseDicomDate(const std::string& text, dcmDate* out);

/// Reads a time of day: TM "HH", "HHMM", "HHMMSS", "HHMMSS.FFFFFF" and the ACR-NEMA forms
/// "HH:MM" and "HH:MM:SS.FFFFFF". Missing minutes or seconds are 0; fractions are dropped.
/// @return false, leaving `out` untouched, when the text is no time (25 hours, letters).
bool parseDicomTime(const std::string& text, dcmTime* out);

/// The stored forms: "YYYYMMDD" and "HHMMSS". A text that does not read as a date (time)
/// comes back trimmed, as it was, so nothing is lost.
std::string normalDate(const std::string& text);
std::string normalTime(const std::string& text);

/// What the screens show: "YYYY.MM.DD", and "YYYY.MM.DD hh:mm:ss" when the time reads too.
/// A date that does not read is shown trimmed as it is (without the time); none gives "".
std::string displayDate(const std::string& date);
std::string displayTime(const std::string& time);
std::string displayDateTime(const std::string& date, const std::string& time);

/// The sortable stamp "YYYY-MM-DD hh:mm:ss" of a date and a time; a date without a readable
/// time stands at 00:00:00. Empty when the date does not read.
std::string sortStamp(const std::string& date, const std::string& time);

/// Patient's Sex as it is stored and shown: the value when it starts with "F", "M" or "O"
/// (blanks around it removed), else "U" (X, empty or absent).
std::string recordSex(const std::string& value);

}  // namespace dcmSDK
