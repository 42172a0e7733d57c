#pragma once

#include <string>

// Helpers shared by the study database's files.
namespace dicomDBText {

/// Local time "YYYY-MM-DD hh:mm:ss"; with midnight true, today at 00:00:00.
std::string now(bool midnight = false);

/// "YYYY-MM-DD hh:mm:ss" from the first 8 characters of the date and the first 6 of the
/// time; empty when either is too short.
std::string stamp(const std::string& date, const std::string& time);

/// True when the text is a decimal row id (digits only, fits 64 bits).
bool isId(const std::string& text);

/// "YYYY.MM.DD" for an 8-character value; any other value unchanged.
std::string dateText(const std::string& value);

/// One line, as it is, to the library's debug log.
void logLine(const char* line);

}  // namespace dicomDBText
