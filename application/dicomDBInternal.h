#pragma once

#include <string>

// Helpers shared by the study database's files.
namespace dicomDBText {

/// Local time "YYYY-MM-DD hh:mm:ss"; with midnight true, today at 00:00:00.
std::string now(bool midnight = false);

/// The sortable "YYYY-MM-DD hh:mm:ss" of a DICOM date and time in any of their forms (a
/// date without a time at 00:00:00); empty when the date does not read.
std::string stamp(const std::string& date, const std::string& time);

/// True when the text is a decimal row id (digits only, fits 64 bits).
bool isId(const std::string& text);

/// A DICOM date as the lists show it ("YYYY.MM.DD"); a value that is no date unchanged.
std::string dateText(const std::string& value);

/// The date a patient or study row shows for a file: its study date and time ("YYYY.MM.DD
/// hh:mm:ss", or the date alone), else its series date and time; empty without either.
std::string shownDateTime(const std::string& studyDate, const std::string& studyTime,
                          const std::string& seriesDate, const std::string& seriesTime);

/// One line, as it is, to the library's debug log.
void logLine(const char* line);

}  // namespace dicomDBText
