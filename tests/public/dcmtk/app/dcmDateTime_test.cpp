/*
 * Checks with tables of input and expected text how the many spellings of dates, times and patient
 * sex are brought to one form for storing, showing and sorting. Each failure message carries the
 * input, which tells the rows apart. The normal and display functions hand back a text they cannot
 * read unchanged, while sortStamp answers an unreadable date with an empty text.
 */
#include "public/dcmtk/app/dcmDateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every form a date or time takes in files and peers, with what is stored, shown and
// sorted for it.
TEST(DcmDateTime, DateForms) {
  static const struct {
    const char* text;
    const char* stored;  // normalDate
    const char* shown;   // displayDate
  } cases[] = {
      {"20100305", "20100305", "2010.03.05"},
      {"1997.04.24", "19970424", "1997.04.24"},          // ACR-NEMA
      {"1997-04-24", "19970424", "1997.04.24"},
      {" 20100305 ", "20100305", "2010.03.05"},          // padded
      {"20100305\\20110101", "20100305", "2010.03.05"},  // the first value counts
      {"20100305101530.123456+0100", "20100305", "2010.03.05"},  // a DT
      {"2010030510", "20100305", "2010.03.05"},
      {"20000229", "20000229", "2000.02.29"},            // leap year
      {"19000229", "19000229", "19000229"},              // not one
      {"20101305", "20101305", "20101305"},              // month 13
      {"20100431", "20100431", "20100431"},
      {"00000000", "00000000", "00000000"},
      {"2010", "2010", "2010"},                          // a partial DT
      {"1997.04-24", "1997.04-24", "1997.04-24"},
      {"2010030X", "2010030X", "2010030X"},
      {"20100305abc", "20100305abc", "20100305abc"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored, dcmSDK::normalDate(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.shown, dcmSDK::displayDate(c.text)) << '"' << c.text << '"';
    dcmSDK::dcmDate d;
    const std::string shown = c.shown;
    // Whether parsing should succeed is read off the shown text: ten characters with dots at 4 and
    // 7 mean a real date. "1997.04-24" also has ten characters, but the dash at 7 marks it as
    // handed back unread.
    const bool real = shown.size() == 10 && shown[4] == '.' && shown[7] == '.';
    EXPECT_EQ(real, dcmSDK::parseDicomDate(c.text, &d))
        << '"' << c.text << '"';
  }
}

TEST(DcmDateTime, TimeForms) {
  // Missing minutes and seconds are filled with zeros, and a fraction is cut and not rounded:
  // "10:15:30.5" stays at second 30. Second 60 passes, but minute 60 and hour 24 do not.
  static const struct {
    const char* text;
    const char* stored;  // normalTime
    const char* shown;   // displayTime
  } cases[] = {
      {"101530", "101530", "10:15:30"},
      {"101530.123456", "101530", "10:15:30"},
      {"1015", "101500", "10:15:00"},
      {"10", "100000", "10:00:00"},
      {"10:15:30", "101530", "10:15:30"},                // ACR-NEMA
      {"10:15:30.5", "101530", "10:15:30"},
      {"10:15", "101500", "10:15:00"},
      {"235960", "235960", "23:59:60"},                  // a leap second
      {" 101530 ", "101530", "10:15:30"},
      {"240000", "240000", "240000"},
      {"106000", "106000", "106000"},
      {"10153", "10153", "10153"},                       // odd digits
      {"1015.5", "1015.5", "1015.5"},                    // a fraction needs seconds
      {"10:1", "10:1", "10:1"},
      {"abc", "abc", "abc"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored, dcmSDK::normalTime(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.shown, dcmSDK::displayTime(c.text)) << '"' << c.text << '"';
  }
}

TEST(DcmDateTime, DateAndTimeShownAndSorted) {
  // The date decides: without a readable one the stamp is empty whatever the time says. An
  // unreadable time is dropped, so "xx" gives the date alone.
  static const struct {
    const char* date;
    const char* time;
    const char* shown;
    const char* stamp;
  } cases[] = {
      {"20100305", "101530.123", "2010.03.05 10:15:30", "2010-03-05 10:15:30"},
      {"1997.04.24", "08:05:01", "1997.04.24 08:05:01", "1997-04-24 08:05:01"},
      {"20100305", "", "2010.03.05", "2010-03-05 00:00:00"},  // a date alone sorts at midnight
      {"20100305", "1015", "2010.03.05 10:15:00", "2010-03-05 10:15:00"},
      {"20100305", "xx", "2010.03.05", "2010-03-05 00:00:00"},
      {"", "101530", "", ""},
      {"garbage", "101530", "garbage", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, dcmSDK::displayDateTime(c.date, c.time)) << c.date << " " << c.time;
    EXPECT_EQ(c.stamp, dcmSDK::sortStamp(c.date, c.time)) << c.date << " " << c.time;
  }

  // Stamps of mixed forms sort by the real date.
  std::vector<std::string> stamps = {dcmSDK::sortStamp("2001.01.02", ""),
                                     dcmSDK::sortStamp("19991231", "235959"),
                                     dcmSDK::sortStamp("20010101", "23:00")};
  // Plain text order is time order here because the stamps have fixed widths and put the largest
  // unit first. The raw texts would go wrong: "2001.01.02" sorts before "20010101", as a dot comes
  // before a digit.
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ((std::vector<std::string>{"1999-12-31 23:59:59", "2001-01-01 23:00:00",
                                      "2001-01-02 00:00:00"}),
            stamps);
}

TEST(DcmDateTime, SexAsStoredAndShown) {
  // Outer spaces do not count but case does: " O" gives "O", while "f" gives "U", as do the empty
  // text and "X".
  static const struct { const char* value; const char* sex; } cases[] = {
      {"F", "F"}, {"M", "M"}, {"M ", "M"}, {"FEMALE", "FEMALE"}, {"O", "O"}, {" O", "O"}, {"X", "U"},
      {"", "U"},  {"f", "U"}, {" ", "U"},  {"U", "U"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sex, dcmSDK::recordSex(c.value)) << '"' << c.value << '"';
}

}  // namespace
