/*
 * Pins down two encodings: standard Base64, compared with the base64 program where there is one,
 * and a text form with its own alphabet and fill character. Small wrappers call the
 * buffer-returning functions, free what they allocate and return strings, with "<null>" standing
 * for no buffer. That keeps a failed decode apart from one that yields no bytes, which the case
 * tables rely on. Random inputs use fixed seeds, so a failing length fails again on the next run.
 */
#include "engine/base/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

// Wraps the encoder and frees its buffer. The encoder's return value goes to count when the caller
// asks for it, because it is not always the text length.
std::string encodeStandard(const std::string& bytes, int* count = nullptr) {
  char* text = nullptr;
  const int n = ge::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()), &text);
  if (count) *count = n;
  std::string result = text ? text : "<null>";
  std::free(text);
  return result;
}

// Decoded bytes, or "<null>" when the decoder failed.
std::string decodeStandard(const std::string& text) {
  unsigned char* bytes = nullptr;
  const int n = ge::base64Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<unsigned>(text.size()), &bytes);
  if (!bytes) return "<null>";
  // The length comes from the decoder and not from a terminator, so zero bytes inside the data
  // survive.
  std::string result(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  std::free(bytes);
  return result;
}

std::string decodeText(const std::string& text) {
  unsigned char* bytes = nullptr;
  const int n = ge::textDecode(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned>(text.size()), &bytes);
  if (!bytes) return "<null>";
  std::string result(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  // This decoder's buffer comes from new[], unlike the standard one, whose buffer is released with
  // free. The two must not be mixed up.
  delete[] bytes;
  return result;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Base64, AgreesWithCoreutils) {
  if (!zxtest::haveProgram("base64")) GTEST_SKIP() << "no base64 program";
  zxtest::TempDir dir;
  std::mt19937 rng(301);
  // Lengths 1 to 3 cover each possible last group. 57 bytes fill exactly 76 symbols, so 57 to 59
  // step across a common line length, where a wrapping encoder would insert a break.
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 4099u}) {
    const std::string bytes = randomBytes(rng, n);
    const std::string file = dir.file("in.bin");
    ASSERT_TRUE(zxtest::writeFile(file, bytes));
    // Width 0 turns wrapping off and leaves no newline at the end, so the output can be compared
    // as it is.
    const zxtest::RunResult r = zxtest::run({"base64", "-w0", file});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(r.output, encodeStandard(bytes)) << "length " << n;
    EXPECT_EQ(bytes, decodeStandard(r.output)) << "length " << n;
    // coreutils' wrapped form decodes the same: line breaks are skipped.
    const zxtest::RunResult wrapped = zxtest::run({"base64", "-w", "16", file});
    ASSERT_EQ(0, wrapped.exitCode);
    EXPECT_EQ(bytes, decodeStandard(wrapped.output)) << "wrapped, length " << n;
  }
}

TEST(Base64, EncodedCountsAndFill) {
  // In these cases the count is the text length plus the bytes left over after the last full group
  // of three: "Many" gives 8 symbols and one byte over, so 9, while "Man" gives plain 4.
  static const struct { const char* in; const char* text; int count; } cases[] = {
      {"", "", 0},        {"M", "TQ==", 5},       {"Ma", "TWE=", 6},
      {"Man", "TWFu", 4}, {"Many", "TWFueQ==", 9},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a count that was never written is noticed.
    int count = -1;
    EXPECT_EQ(c.text, encodeStandard(c.in, &count)) << c.in;
    EXPECT_EQ(c.count, count) << c.in;
  }
}

TEST(Base64, DecodingRules) {
  // A symbol carries 6 bits, so one symbol before the fill cannot make a byte and is an error,
  // while two symbols with fill give one byte. A short group without any fill is dropped without
  // an error.
  static const struct { const char* text; const char* bytes; } cases[] = {
      {"TWFu", "Man"},
      {"TW Fu\n", "Man"},        // blanks and line breaks are skipped
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TQ==TWFu", "M"},         // the first fill character ends the text
      {"TWFuTQ", "Man"},         // a trailing group without fill is dropped
      {"TQ", ""},                // two symbols, no fill: nothing, no error
      {"T=", "<null>"},          // one symbol before the fill character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, decodeStandard(c.text)) << '"' << c.text << '"';
}

TEST(Base64, TextEncodingIsFixed) {
  // These strings are stored in settings and file names: they must never change.
  EXPECT_STREQ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_",
               ge::kTextEncodingAlphabet);
  EXPECT_EQ('~', ge::kTextEncodingFill);
  // "Man" splits into the 6-bit values 19, 22, 5 and 46, which are J, M, 5 and k in this alphabet.
  // "M" alone gives 19 and 16, so J and G, then two fills.
  EXPECT_EQ("JM5k", ge::textEncodeToString(std::string("Man")));
  EXPECT_EQ("JG~~", ge::textEncodeToString(std::string("M")));
  EXPECT_EQ("____", ge::textEncodeToString(std::string("\xff\xff\xff")));
  // A set of 64 means that no symbol occurs twice, without which decoding would be ambiguous. For
  // the same reason the fill character must not be among them.
  std::set<char> symbols(ge::kTextEncodingAlphabet, ge::kTextEncodingAlphabet + 64);
  EXPECT_EQ(64u, symbols.size());
  EXPECT_EQ(0u, symbols.count(ge::kTextEncodingFill));
  EXPECT_EQ(0u, symbols.count('/'));
}

TEST(Base64, TextEncodingRoundTrip) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes = randomBytes(rng, n);
    // Zero bytes are replaced because textDecodeToString stops at the first one, and the round
    // trip would come back short.
    for (char& c : bytes)
      if (c == 0) c = 1;
    const std::string text = ge::textEncodeToString(bytes);
    EXPECT_EQ(std::string::npos, text.find_first_of("+/=")) << text;
    EXPECT_EQ(bytes, ge::textDecodeToString(text)) << "length " << n;
    EXPECT_EQ(bytes, decodeText(text)) << "length " << n;
  }
}

TEST(Base64, TextDecodeToStringStopsAtZeroByteAndFailsCleanly) {
  // The explicit length keeps the zero byte and what follows. From the literal alone the string
  // would end after "ab".
  const std::string withZero("ab\0cd", 5);
  const std::string text = ge::textEncodeToString(withZero);
  EXPECT_EQ("ab", ge::textDecodeToString(text));
  EXPECT_EQ(withZero, decodeText(text));
  // A failed decode comes back as an empty string here, so callers cannot tell it from empty
  // input. Only the buffer form shows the difference.
  EXPECT_EQ("", ge::textDecodeToString(std::string("J~")));  // one symbol, then fill
  EXPECT_EQ("<null>", decodeText("J~"));
  EXPECT_EQ("", ge::textEncodeToString(std::string()));
}

// The one decoding error says so on both streams; ignored bytes and a dropped trailing
// group say nothing.
TEST(Base64, DecodingErrorMessages) {
  static const struct {
    const char* text;
    bool textEncoding;
    bool fails;
  } cases[] = {
      {"T=", false, true}, {"J~", true, true}, {"TW Fu\n", false, false}, {"TQ", false, false},
  };
  for (const auto& c : cases) {
    // Both streams are captured around the one decode call and collected before the checks, so
    // that a failure message from the checks is not swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string bytes = c.textEncoding ? decodeText(c.text) : decodeStandard(c.text);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.fails, bytes == "<null>") << c.text;
    EXPECT_EQ(c.fails ? "Base64Utils: error decoding\n" : "", out) << c.text;
    EXPECT_EQ(c.fails ? "base64Decode: encoding incomplete: at least 2 bits missing\n" : "", err)
        << c.text;
  }
}

}  // namespace
