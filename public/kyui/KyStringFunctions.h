#pragma once
#include <string>
#include <vector>

#include "engine/math/Mat4.h"

namespace ge {
class Node;
class __String;
}  // namespace ge

// Text, number and validation helpers. Strings are byte strings (UTF-8 by convention);
// lengths and positions count bytes. Every function may run on any thread, except that
// the __String helpers autorelease into the calling thread's pool.
namespace KyUI {

/// Longest text that format returns; longer output is cut there.
constexpr int kFormatLimit = 65532;

/// printf-style formatting; at most kFormatLimit characters, empty on an encoding error.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/// "%i" of the value.
std::string intToString(int value);
/// The library's debug log: writes nothing, the arguments are not formatted.
void logDebug(const char* fmt, ...);
/// The value with `decimals` decimals ("%.Nf"), trailing zeros and a trailing dot removed.
std::string formatFloat(int decimals, float value);

/// Remove leading, trailing or both runs of white space (isspace); in place, returned.
std::string& trimLeft(std::string& text);
std::string& trimRight(std::string& text);
std::string& trimString(std::string& text);
/// Empties pieces and cuts text at every delimiter (not empty): "a,b,,c" gives four
/// pieces, "a," gives "a" and "", the empty text none.
void splitString(std::string text, const std::string& delimiter, std::vector<std::string>& pieces);
/// Replaces every occurrence of from (not empty), left to right, never searching the
/// inserted text again.
std::string& replaceAll(std::string& text, const std::string& from, const std::string& to);

/// Every byte is 0-9 (true for the empty text).
bool isNumberString(const std::string& text);
bool isDigitChar(int c);
/// Not empty, digits and dots only, exactly three dots.
bool isIPv4Form(const char* text);
/// Every run of digits is below 256.
bool hasValidOctets(const char* text);
/// hasValidOctets and isIPv4Form, and the last character is not a dot ("1..2.3" and
/// "010.1.1.1" pass).
bool isValidIPv4(const std::string& text);
/// The same as isValidIPv4.
inline bool checkIPAddress(const std::string& text) { return isValidIPv4(text); }
/// name@host.tld with an optional second label after the host word.
bool isValidEmail(const std::string& text);
/// Not empty; letters, digits, "-", "_" and "." only.
bool isValidPassword(const std::string& text);

/// The GB 18030 text as UTF-8 (iconv); the input unchanged when it is not valid GB 18030.
std::string gb18030ToUTF8(std::string text);
/// Bytes of the UTF-8 character starting at text[at] (1 for a stray byte; never past
/// the end). at must be inside the text.
size_t utf8CharacterLength(const std::string& text, size_t at);
/// Decimal text of the program's string hash (hashText of CityHash64.h).
std::string hashString(std::string text);

/// Autoreleased string objects of "%d" or "%s".
ge::__String* createStringObject(int value);
ge::__String* createStringObject(const char* text);
ge::__String* createStringObject(const std::string& text);
/// intValue of the object (0 for null), or the leading decimal number of the text.
int getIntValue(const ge::__String* text);
int getIntValue(const std::string& text);
/// The object's characters ("" for null), or the string's.
const char* getCString(const ge::__String* text);
const char* getCString(const std::string& text);
std::string toStdString(const char* text);
std::string toStdString(const ge::__String* text);

/// Sixteen values given row by row, as the column-major matrix.
ge::Mat4 matrixFromRowMajor(const float values[16]);
/// The node or one of its ancestors carries exactly this name; false for null.
bool hasAncestorNamed(ge::Node* node, const std::string& name);

}  // namespace KyUI
