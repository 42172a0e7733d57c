/*
 * Checks the conversions between UTF-8, UTF-16 and wide text, and the helpers that count, trim,
 * classify and format. Tables pair each input with its expected result and concentrate on the
 * edges: overlong forms, lone surrogates, truncated sequences and embedded NULs. Output variables
 * start with a known value, which shows what a failed call does to them. The C-style forms return
 * new arrays that the caller must delete.
 */
#include "engine/base/StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ge::StringUtils::UTF16ToUTF8;
using ge::StringUtils::UTF8ToUTF16;

TEST(StringUtils, UTF8ToUTF16) {
  static const struct { const char* in; std::u16string out; bool ok; } cases[] = {
      {"", u"", true},
      {"abc", u"abc", true},
      {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9", true},
      {"\xE6\xBC\xA2", u"\u6f22", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},  // a surrogate pair
      {"a\xC3\x28", u"", false},                  // bad continuation byte
      {"\xC0\xAF", u"", false},                   // overlong slash
      {"\xE0\x80\xAF", u"", false},               // overlong three-byte slash
      {"\xE0\x9F\xBF", u"", false},               // overlong U+07FF
      {"\xE0\xA0\x80", u"\u0800", true},          // the smallest three-byte form
      {"\xF0\x8F\xBF\xBF", u"", false},           // overlong U+FFFF
      {"\xED\xA0\x80", u"", false},               // encoded surrogate
      {"\xF4\x90\x80\x80", u"", false},           // above U+10FFFF
      {"\xE6\xBC", u"", false},                   // truncated
  };
  for (const auto& c : cases) {
    // Prefilled to show that a failed conversion leaves the output untouched; the out column of
    // failing rows is not used.
    std::u16string out = u"unchanged";
    EXPECT_EQ(c.ok, UTF8ToUTF16(c.in, out)) << c.in;
    EXPECT_EQ(c.ok ? c.out : u"unchanged", out) << c.in;
  }
  std::u16string out;
  // The explicit length of 5 carries the NUL into the string; a plain literal would stop at "ab"
  // by itself.
  ASSERT_TRUE(UTF8ToUTF16(std::string("ab\0cd", 5), out));
  EXPECT_EQ(u"ab", out);  // a NUL ends the output
}

TEST(StringUtils, UTF16ToUTF8) {
  // A leading 0xFEFF is dropped. A leading 0xFFFE means that the units are byte-swapped, so 0x4100
  // is read as 0x0041, "A". The failing rows hold a high surrogate at the end, a low one without a
  // high one, and a high one followed by a letter.
  static const struct { std::u16string in; const char* out; bool ok; } cases[] = {
      {u"", "", true},
      {std::u16string{0xFEFF, 0x0041}, "A", true},
      {std::u16string{0xFFFE, 0x4100}, "A", true},  // byte-swapped
      {u"\u6f22\U0001F600", "\xE6\xBC\xA2\xF0\x9F\x98\x80", true},
      {std::u16string{0xD800}, "", false},
      {std::u16string{0x0041, 0xDC00}, "", false},
      {std::u16string{0xD800, 0x0041}, "", false},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(c.ok, UTF16ToUTF8(c.in, out)) << c.out;
    // Compared on failure as well: unlike UTF8ToUTF16, this direction empties the output when the
    // input is bad.
    EXPECT_EQ(c.out, out);
  }
}

TEST(StringUtils, CharacterCount) {
  // Bad input gives 0, not the count so far: "ab" followed by a cut-off sequence is 0, not 2. In
  // the last row the invalid 0xFF lies behind the NUL and is never looked at.
  static const struct { std::string in; int count; } cases[] = {
      {"", 0},
      {"ab\xE6\xBC\xA2", 3},
      {"a\xC0\xAF", 0},             // overlong form
      {"a\xE0\x80\xAF", 0},         // overlong three-byte form
      {"\xE0\xA0\x80", 1},
      {"\xF0\x9F\x98\x80x", 2},
      {"ab\xE6", 0},                // runs past the end
      {std::string("ab\0\xFF", 4), 2},  // counted up to the first NUL
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.count, ge::StringUtils::getCharacterCountInUTF8String(c.in)) << c.in;
  // Null has its own result, -1, as 0 already stands for empty or invalid text.
  EXPECT_EQ(-1, ge::utf8CharacterCount(nullptr));
}

TEST(StringUtils, TrimAndSearch) {
  // The no-break space 0x00A0 and the ideographic space 0x3000 are trimmed like the ASCII one.
  std::vector<char16_t> v{u'a', u' ', 0x00A0, 0x3000};
  ge::StringUtils::trimUTF16Vector(v);
  EXPECT_EQ(std::vector<char16_t>{u'a'}, v);
  // Only the end is trimmed, so the leading space stays.
  std::vector<char16_t> inner{u' ', u'b'};
  ge::StringUtils::trimUTF16Vector(inner);
  EXPECT_EQ(2u, inner.size());
  std::vector<char16_t> spaces{u' ', u'\t'};
  ge::StringUtils::trimUTF16Vector(spaces);
  EXPECT_TRUE(spaces.empty());
  EXPECT_EQ(0, ge::StringUtils::getIndexOfLastNotChar16({u'a', u'b', u'b'}, u'b'));
  EXPECT_EQ(-1, ge::StringUtils::getIndexOfLastNotChar16({u'b', u'b'}, u'b'));
  EXPECT_EQ(-1, ge::StringUtils::getIndexOfLastNotChar16({}, u'b'));
}

TEST(StringUtils, CharacterClasses) {
  // Values sit on both sides of the range limits, such as 0x200A and 0x200B or 0x9FBF and 0x9FC0.
  // 0x3000 belongs to both classes.
  static const struct { char16_t c; bool space; bool cjk; } cases[] = {
      {0x0009, true, false}, {0x000D, true, false}, {0x000E, false, false},
      {0x0085, true, false}, {0x200A, true, false}, {0x200B, false, false},
      {0x3000, true, true}, {0x3042, false, true}, {0x9FBF, false, true},
      {0x9FC0, false, false}, {0xAC00, false, true}, {0xFE4F, false, true},
      {0x1680, true, false}, {0x2028, true, false}, {0x202F, true, false},
      {0x205F, true, false}, {0x1681, false, false}, {0x2030, false, false},
      {u'A', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.space, ge::StringUtils::unicodeIsSpace(c.c)) << std::hex << int(c.c);
    EXPECT_EQ(c.cjk, ge::StringUtils::unicodeIsCJK(c.c)) << std::hex << int(c.c);
  }
}

TEST(StringUtils, WideConversionReportsErrorPosition) {
  const char text[] = "ab\xC3\x28";
  char32_t out[8] = {};
  void* cursor = out;
  const char* error = nullptr;
  // The first argument is the size of a wide character in bytes and must match the buffer's
  // element type, here char32_t.
  EXPECT_FALSE(ge::StringUtils::convertUTF8ToWide(4, text, 4, &cursor, &error));
  // Points at the lead byte of the bad sequence, not at the wrong continuation byte after it.
  EXPECT_EQ(text + 2, error);
  // The cursor doesn't move on failure, even though "ab" before the error was valid.
  EXPECT_EQ(static_cast<void*>(out), cursor);
  const char good[] = "a\xF0\x9F\x98\x80";
  ASSERT_TRUE(ge::StringUtils::convertUTF8ToWide(4, good, 5, &cursor, &error));
  // Five bytes make two code points, so the cursor ends two elements on.
  EXPECT_EQ(out + 2, cursor);
  EXPECT_EQ(U'\U0001F600', out[1]);

  char bytes[8] = {};
  char* p = bytes;
  // Surrogates and values above 0x10FFFF have no UTF-8 form; nothing is written and p stays put.
  EXPECT_FALSE(ge::StringUtils::convertCodePointToUTF8(0xD800, &p));
  EXPECT_FALSE(ge::StringUtils::convertCodePointToUTF8(0x110000, &p));
  EXPECT_EQ(bytes, p);
  ASSERT_TRUE(ge::StringUtils::convertCodePointToUTF8(0x20AC, &p));
  EXPECT_EQ("\xE2\x82\xAC", std::string(bytes, p));
}

TEST(StringUtils, CStyleForms) {
  int length = -1;
  char16_t* u = ge::utf8ToNewUTF16("h\xC3\xA9", 0, &length);
  ASSERT_NE(nullptr, u);
  // Counted in UTF-16 units: three bytes of input make two.
  EXPECT_EQ(2, length);
  EXPECT_EQ(2, ge::utf16StringLength(u));
  // Length -1 converts up to the terminator, whereas the 0 used below gives an empty string, not
  // null.
  char* back = ge::utf16ToNewUTF8(u, -1);
  ASSERT_NE(nullptr, back);
  EXPECT_STREQ("h\xC3\xA9", back);
  delete[] back;
  char* empty = ge::utf16ToNewUTF8(u, 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_STREQ("", empty);
  delete[] empty;
  delete[] u;
  EXPECT_EQ(nullptr, ge::utf8ToNewUTF16("\xC3\x28", 0, &length));
  EXPECT_EQ(nullptr, ge::utf8ToNewUTF16(nullptr, 0, &length));
  EXPECT_EQ(-1, ge::utf16StringLength(nullptr));
  EXPECT_TRUE(ge::StringUtils::hasUTF16ByteOrderMark("\xFF\xFE", 2));
  EXPECT_TRUE(ge::StringUtils::hasUTF16ByteOrderMark("\xFE\xFF", 2));
  // A single byte is too short to hold a mark.
  EXPECT_FALSE(ge::StringUtils::hasUTF16ByteOrderMark("\xFF", 1));
}

TEST(StringUtils, FormatIsBounded) {
  EXPECT_EQ("x=7 y=ab", ge::StringUtils::format("x=%d y=%s", 7, "ab"));
  const std::string big(200000, 'q');
  const std::string out = ge::StringUtils::format("%s", big.c_str());
  // Longer output is cut, not refused: of 200000 characters the first 102399 remain.
  EXPECT_EQ(102399u, out.size());
  EXPECT_EQ(big.substr(0, 102399), out);
  const std::string mid(1000, 'm');
  EXPECT_EQ(mid + "!", ge::StringUtils::format("%s!", mid.c_str()));
  EXPECT_EQ("", ge::StringUtils::format("%s", ""));
}

}  // namespace
