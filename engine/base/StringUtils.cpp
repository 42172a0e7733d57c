/*
 * Converts text between UTF-8, UTF-16 and wider units, formats it, and classifies or trims UTF-16
 * units. UTF-8 input is read by decodeUTF8, which rejects ill-formed bytes, so the converters and
 * the character counter agree on what is valid. UTF8ToUTF16 runs convertUTF8ToWide over a buffer
 * of its own; UTF16ToUTF8 joins surrogate pairs and writes through convertCodePointToUTF8. The
 * C-style functions at the end wrap these helpers, and the two that return new[] buffers leave the
 * delete[] to the caller.
 */
#include "engine/base/StringUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ge {
namespace StringUtils {
namespace {

constexpr size_t kFormatLimit = 102400;  // bytes, terminator included

// Decodes one well-formed UTF-8 sequence at p (end exclusive). Returns its length, 0 when
// ill-formed; the code point goes to *cp.
size_t decodeUTF8(const unsigned char* p, const unsigned char* end, char32_t* cp) {
  // Reads p[0] unchecked, so callers must pass p below end; the loops here test that first.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t n;
  char32_t v;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong two-byte forms and are left out, so they reach the final
  // return 0, as do stray continuation bytes 80 to BF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    v = b0 & 0x0F;
    // E0 9F BF would encode 0x7FF, which fits two bytes, and ED A0 80 would encode the surrogate
    // 0xD800; narrowing the second byte's range refuses both.
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above 0x10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end counts as ill-formed, and this test must precede the reads of
  // p[1] and beyond.
  if (static_cast<size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  v = (v << 6) | (p[1] & 0x3F);
  // Each continuation byte adds six bits: E2 82 AC starts with v = 2, which becomes 0x82 and then
  // 0x20AC.
  for (size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  *cp = v;
  return n;
}

}  // namespace

std::string format(const char* fmt, ...) {
  // Most results are short: try a stack buffer before the bounded heap one.
  char small[512];
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the full length wanted even when it cuts the text, so this pass also tells
  // how large the heap buffer must be.
  const int needed = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  // A 600-byte result gets 601 bytes; one of 200,000 gets 102,400 and is cut to 102,399 plus the
  // terminator.
  const size_t size = std::min(static_cast<size_t>(needed) + 1, kFormatLimit);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return std::string();
  // The first pass used up args, so the list is started again.
  va_start(args, fmt);
  std::vsnprintf(buffer.get(), size, fmt, args);
  va_end(args);
  return std::string(buffer.get(), std::min(static_cast<size_t>(needed), size - 1));
}

bool convertUTF8ToWide(int unitWidth, const char* utf8, size_t length, void** cursor,
                       const char** errorPosition) {
  if (unitWidth != 1 && unitWidth != 2 && unitWidth != 4) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  const unsigned char* end = p + length;
  // Validate first so that a failure writes nothing past the cursor's start.
  for (const unsigned char* q = p; q < end;) {
    char32_t cp;
    const size_t n = decodeUTF8(q, end, &cp);
    if (n == 0) {
      if (errorPosition) *errorPosition = reinterpret_cast<const char*>(q);
      return false;
    }
    q += n;
  }
  if (unitWidth == 1) {
    std::memcpy(*cursor, utf8, length);
    *cursor = static_cast<char*>(*cursor) + length;
    return true;
  }
  if (unitWidth == 2) {
    char16_t* out = static_cast<char16_t*>(*cursor);
    while (p < end) {
      char32_t cp;
      // Validation has passed, so the decoder returns at least 1 here and the loop advances.
      p += decodeUTF8(p, end, &cp);
      if (cp >= 0x10000) {
        // For 0x1F600 this leaves 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200
        // give DE00.
        cp -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        *out++ = static_cast<char16_t>(cp);
      }
    }
    *cursor = out;
    return true;
  }
  char32_t* out = static_cast<char32_t*>(*cursor);
  while (p < end) {
    char32_t cp;
    p += decodeUTF8(p, end, &cp);
    *out++ = cp;
  }
  *cursor = out;
  return true;
}

bool convertCodePointToUTF8(char32_t cp, char** cursor) {
  // Checked before any write, so a refused value leaves both the buffer and the cursor as they
  // were.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  unsigned char* out = reinterpret_cast<unsigned char*>(*cursor);
  if (cp < 0x80) {
    *out++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
    *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
    *out++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
    *out++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  *cursor = reinterpret_cast<char*>(out);
  return true;
}

bool UTF8ToUTF16(const std::string& utf8, std::u16string& out) {
  if (utf8.empty()) {
    out.clear();
    return true;
  }
  // UTF-16 needs no more units than UTF-8 has bytes, and the extra zero unit ends the text for the
  // pointer-based assign below.
  std::vector<char16_t> buffer(utf8.size() + 1, 0);
  void* cursor = buffer.data();
  if (!convertUTF8ToWide(2, utf8.data(), utf8.size(), &cursor, nullptr)) return false;
  out.assign(buffer.data());  // up to the first 0 unit
  return true;
}

bool UTF16ToUTF8(const std::u16string& utf16, std::string& out) {
  if (utf16.empty()) {
    out.clear();
    return true;
  }
  std::u16string swapped;
  const std::u16string* src = &utf16;
  // 0xFFFE is the mark 0xFEFF read in the other byte order. Swapping a copy leaves the caller's
  // text alone and turns the mark into 0xFEFF, which the start index then skips.
  if (utf16[0] == 0xFFFE) {
    swapped = utf16;
    for (char16_t& c : swapped) c = static_cast<char16_t>((c << 8) | (c >> 8));
    src = &swapped;
  }
  size_t i = (*src)[0] == 0xFEFF ? 1 : 0;
  // Four bytes per unit is enough: a single unit takes at most three, and a pair takes four for
  // its two units.
  std::string result(src->size() * 4 + 1, '\0');
  char* cursor = &result[0];
  for (; i < src->size(); ++i) {
    char32_t cp = (*src)[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= src->size() || (*src)[i + 1] < 0xDC00 || (*src)[i + 1] > 0xDFFF) {
        out.clear();
        return false;
      }
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low half,
      // which the loop would otherwise meet as an unpaired surrogate.
      cp = 0x10000 + ((cp - 0xD800) << 10) + ((*src)[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out.clear();
      return false;
    }
    convertCodePointToUTF8(cp, &cursor);
  }
  result.resize(cursor - result.data());
  out.swap(result);
  return true;
}

int getCharacterCountInUTF8String(const std::string& utf8) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
  const unsigned char* end = p + std::strlen(utf8.c_str());
  int count = 0;
  while (p < end) {
    char32_t cp;
    const size_t n = decodeUTF8(p, end, &cp);
    if (n == 0) return 0;
    p += n;
    ++count;
  }
  return count;
}

std::vector<char16_t> getUTF16VectorFromUTF16String(const std::u16string& text) {
  return std::vector<char16_t>(text.begin(), text.end());
}

int getIndexOfLastNotChar16(const std::vector<char16_t>& units, char16_t c) {
  // The index is signed so that it can pass below 0 and end the loop; an empty vector starts at
  // -1.
  for (int i = static_cast<int>(units.size()) - 1; i >= 0; --i)
    if (units[i] != c) return i;
  return -1;
}

void trimUTF16Vector(std::vector<char16_t>& units) {
  while (!units.empty() && unicodeIsSpace(units.back())) units.pop_back();
}

bool unicodeIsSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t codePointAt(const std::u16string& text, size_t index, int* units) {
  const char16_t c = text[index];
  // A high surrogate at the very end, or one without a low surrogate after it, falls through and
  // counts as one unit, so a caller stepping by *units still moves on.
  if (c >= 0xD800 && c <= 0xDBFF && index + 1 < text.size()) {
    const char16_t low = text[index + 1];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *units = 2;
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  *units = 1;
  return c;
}

bool unicodeIsCJK(char16_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x2FF0 && c <= 0x30FF) ||
         (c >= 0x3100 && c <= 0x31BF) || (c >= 0x31C0 && c <= 0x4DFF) ||
         (c >= 0x4E00 && c <= 0x9FBF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F);
}

bool hasUTF16ByteOrderMark(const char* bytes, size_t length) {
  if (!bytes || length < 2) return false;
  // Converted to unsigned first: where char is signed, the byte FF would read as -1 and not equal
  // 0xFF.
  const unsigned char a = bytes[0], b = bytes[1];
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

}  // namespace StringUtils

int utf16StringLength(const char16_t* text) {
  if (!text) return -1;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

void trimUTF16Spaces(std::vector<char16_t>* units) {
  if (units) StringUtils::trimUTF16Vector(*units);
}

int utf8CharacterCount(const char* utf8) {
  if (!utf8) return -1;
  return StringUtils::getCharacterCountInUTF8String(utf8);
}

int findLastNotChar16(const std::vector<char16_t>& units, char16_t c) {
  return StringUtils::getIndexOfLastNotChar16(units, c);
}

std::vector<char16_t> utf16VectorFromString(const char16_t* text) {
  std::vector<char16_t> units;
  if (text)
    for (; *text; ++text) units.push_back(*text);
  return units;
}

char16_t* utf8ToNewUTF16(const char* utf8, int /*ignoredLength*/, int* outLength) {
  // Zeroed first so that each failure path reports length 0.
  if (outLength) *outLength = 0;
  if (!utf8) return nullptr;
  std::u16string text;
  if (!StringUtils::UTF8ToUTF16(utf8, text)) return nullptr;
  char16_t* result = new (std::nothrow) char16_t[text.size() + 1];
  if (!result) return nullptr;
  std::memcpy(result, text.data(), text.size() * sizeof(char16_t));
  result[text.size()] = 0;
  if (outLength) *outLength = static_cast<int>(text.size());
  return result;
}

char* utf16ToNewUTF8(const char16_t* units, int length) {
  if (!units) return nullptr;
  const size_t n = length < 0 ? static_cast<size_t>(utf16StringLength(units))
                              : static_cast<size_t>(length);
  std::string text;
  if (!StringUtils::UTF16ToUTF8(std::u16string(units, n), text)) return nullptr;
  char* result = new (std::nothrow) char[text.size() + 1];
  if (!result) return nullptr;
  // The extra byte copies the terminator that c_str() supplies.
  std::memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

}  // namespace ge
