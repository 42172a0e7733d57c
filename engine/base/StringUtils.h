#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace ge {

// Text helpers. Text is UTF-8 in std::string; UTF-16 is used only for glyph layout and
// text input. Conversions are strict: ill-formed input fails the whole conversion.
// No function keeps state; all may be called from any thread.
namespace StringUtils {

/// printf-style formatting. The result is cut to at most 102,399 bytes.
std::string format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// UTF-8 to UTF-16. Empty input: out cleared, true. On failure out is left unchanged.
/// A NUL character in the input ends the output there.
bool UTF8ToUTF16(const std::string& utf8, std::u16string& out);

/// UTF-16 to UTF-8. A leading byte-swapped mark (0xFFFE) swaps every unit, a leading
/// 0xFEFF is skipped. On failure (an unpaired surrogate) out is cleared and false returned.
bool UTF16ToUTF8(const std::u16string& utf16, std::string& out);

/// Characters up to the first NUL byte; 0 when any sequence is ill-formed.
int getCharacterCountInUTF8String(const std::string& utf8);

std::vector<char16_t> getUTF16VectorFromUTF16String(const std::u16string& text);

/// Index of the last unit that differs from c; -1 when there is none.
int getIndexOfLastNotChar16(const std::vector<char16_t>& units, char16_t c);

/// Removes the trailing run of Unicode spaces.
void trimUTF16Vector(std::vector<char16_t>& units);

/// The character at a unit index: a surrogate pair's code point (units 2), else the unit
/// itself, a lone surrogate included (units 1). Index below the text's length.
char32_t codePointAt(const std::u16string& text, size_t index, int* units);

/// Unicode space and CJK classes of one UTF-16 unit.
bool unicodeIsSpace(char16_t c);
bool unicodeIsCJK(char16_t c);

/// Strict conversion of well-formed UTF-8 into units of 1, 2 or 4 bytes.
/// @param cursor [in,out] where output goes; advanced past it on success. The caller
///   provides room for `length` units (one per input byte is always enough).
/// @param errorPosition [out] on failure, the first offending input byte (may be null).
bool convertUTF8ToWide(int unitWidth, const char* utf8, size_t length, void** cursor,
                       const char** errorPosition);

/// Writes the 1 to 4 UTF-8 bytes of a code point and advances the cursor; false for a
/// surrogate or a value above 0x10FFFF (nothing written).
bool convertCodePointToUTF8(char32_t codePoint, char** cursor);

/// At least 2 bytes and they are FF FE or FE FF.
bool hasUTF16ByteOrderMark(const char* bytes, size_t length);

}  // namespace StringUtils

// C-style forms.
/// Units before the terminating 0; -1 for null.
int utf16StringLength(const char16_t* text);
/// trimUTF16Vector of *units; null is ignored.
void trimUTF16Spaces(std::vector<char16_t>* units);
/// getCharacterCountInUTF8String; -1 for null.
int utf8CharacterCount(const char* utf8);
int findLastNotChar16(const std::vector<char16_t>& units, char16_t c);
/// The units of a 0-terminated UTF-16 text; empty for null.
std::vector<char16_t> utf16VectorFromString(const char16_t* text);
/// A new[] 0-terminated UTF-16 copy of a UTF-8 text (delete[]), or null on null input or a
/// failed conversion. @param ignoredLength unused. @param outLength [out] units without
/// the terminator (may be null).
char16_t* utf8ToNewUTF16(const char* utf8, int ignoredLength, int* outLength);
/// A new[] 0-terminated UTF-8 text (delete[]), or null on failure. A negative length means
/// up to the terminating 0; 0 gives an empty text.
char* utf16ToNewUTF8(const char16_t* units, int length);

}  // namespace ge
