#pragma once
#include <string>
#include <vector>

// Small stateless helpers shared by the drivers, the storage server and the importer.
// All may be called from any thread.
namespace dcmSDK {

/// Remove leading, trailing or both (right first) C-locale white space, in place.
std::string& trimLeft(std::string& s);
std::string& trimRight(std::string& s);
std::string& trim(std::string& s);

/// Appends the pieces of `text` between occurrences of `delimiter` to `out`. The last
/// piece is always appended, so "" gives one empty piece and "a," gives "a" and "".
/// The delimiter must not be empty (nothing is appended then).
void split(std::string text, const std::string& delimiter, std::vector<std::string>& out);

/// Decimal text (no sign, no leading zeros) of the store hash of the text's bytes:
/// CityHash64 as libc++'s std::hash<std::string>, the same as KyUI::hashText
/// (dcmHelpersHash.cpp).
std::string hashText(const std::string& text);

/// Writes the file-name form of `text` (each byte through the file-name table: letters
/// and digits kept, Latin-1 letters folded, everything else "_") into `out`, which must
/// hold 2 * strlen(text) + 1 bytes.
void toFileNameText(const char* text, char* out);
/// The same, as a string.
std::string toFileNameText(const std::string& text);

/// True when `uid` can name a DICOM object: 1 to 64 characters of digits and dots, with
/// no empty component. Leading zeros, which some modalities write, are let through.
bool isValidUID(const std::string& uid);

/// Makes sure the directory `path` exists, creating missing parents first (mode 0700).
/// Returns true when the directory exists afterwards.
bool createDirectories(const std::string& path);

/// Sleeps; a signal does not shorten the sleep.
void sleepFor(long seconds, long nanoseconds);
void sleepMs(long milliseconds);

}  // namespace dcmSDK
