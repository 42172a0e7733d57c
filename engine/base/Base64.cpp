/*
 * Encodes and decodes base64 with two alphabets that share one pair of routines, encodeInto and
 * decodeInto. The public functions size and allocate a zero-filled buffer, run the shared routine
 * with their table, and hand the buffer to the caller. The standard pair uses calloc and the text
 * pair new[], so the matching release differs. The string wrappers build on the text pair and free
 * its buffers themselves.
 */
#include "engine/base/Base64.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ge {
namespace {

// A symbol's position is its 6-bit value, so the order matters as much as the contents.
constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kStandardFill = '=';

constexpr int kNoSymbol = -1;

struct Alphabet {
  const char* symbols;
  char fill;
  // Indexed by input byte: 0 to 63 for a symbol, kNoSymbol for anything else, the fill character
  // included.
  std::array<int, 256> values;
};

constexpr Alphabet makeAlphabet(const char* symbols, char fill) {
  Alphabet a{symbols, fill, {}};
  // Zero is a valid symbol value, so unused entries need a marker of their own.
  for (int i = 0; i < 256; ++i) a.values[i] = kNoSymbol;
  // The cast keeps the index from going negative where char is signed.
  for (int i = 0; i < 64; ++i) a.values[static_cast<unsigned char>(symbols[i])] = i;
  return a;
}

// Built at compile time, so concurrent decoders share read-only tables.
constexpr Alphabet kStandard = makeAlphabet(kStandardAlphabet, kStandardFill);
constexpr Alphabet kText = makeAlphabet(kTextEncodingAlphabet, kTextEncodingFill);

// Number of bytes the encoders report (and, plus 10, allocate).
size_t encodedCount(size_t length) { return length * 4 / 3 + (length % 3 ? 4 : 0); }

void encodeInto(const Alphabet& a, const unsigned char* in, size_t length, char* out) {
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form 24 bits, which are cut into four 6-bit indexes from the top down.
    const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    *out++ = a.symbols[(v >> 18) & 63];
    *out++ = a.symbols[(v >> 12) & 63];
    *out++ = a.symbols[(v >> 6) & 63];
    *out++ = a.symbols[v & 63];
  }
  if (length - i == 1) {
    // The missing bytes count as zero bits: the single byte 77 gives indexes 19 and 16, so the
    // standard text is "TQ==".
    const unsigned v = unsigned(in[i]) << 16;
    *out++ = a.symbols[(v >> 18) & 63];
    *out++ = a.symbols[(v >> 12) & 63];
    *out++ = a.fill;
    *out++ = a.fill;
  } else if (length - i == 2) {
    const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
    *out++ = a.symbols[(v >> 18) & 63];
    *out++ = a.symbols[(v >> 12) & 63];
    *out++ = a.symbols[(v >> 6) & 63];
    *out++ = a.fill;
  }
  *out = '\0';
}

// Decodes into out (large enough for length*3/4 bytes); false on an incomplete group.
bool decodeInto(const Alphabet& a, const unsigned char* in, size_t length, unsigned char* out,
                size_t* written) {
  size_t n = 0;
  unsigned bits = 0;
  int pending = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = in[i];
    // The first fill character ends decoding, and pending tells how many symbols of the last group
    // came before it. With none pending, the bytes so far are the result.
    if (c == static_cast<unsigned char>(a.fill)) {
      if (pending == 1) {
        std::fprintf(stderr, "base64Decode: encoding incomplete: at least 2 bits missing\n");
        return false;
      }
      if (pending == 2) {
        // Two symbols hold 12 bits, of which the low 4 are padding: "TQ" gives 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77.
        out[n++] = static_cast<unsigned char>(bits >> 4);
      } else if (pending == 3) {
        // Three symbols hold 18 bits: two bytes, then 2 padding bits.
        out[n++] = static_cast<unsigned char>(bits >> 10);
        out[n++] = static_cast<unsigned char>(bits >> 2);
      }
      *written = n;
      return true;
    }
    const int v = a.values[c];
    // Line breaks and other foreign bytes are skipped without disturbing the group being
    // collected.
    if (v == kNoSymbol) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++pending == 4) {
      out[n++] = static_cast<unsigned char>(bits >> 16);
      out[n++] = static_cast<unsigned char>(bits >> 8);
      out[n++] = static_cast<unsigned char>(bits);
      bits = 0;
      pending = 0;
    }
  }
  *written = n;  // a trailing group without fill is dropped
  return true;
}

// Integer sizing: float arithmetic would under-allocate for huge inputs.
size_t decodeCapacity(size_t length) { return length / 4 * 3 + 3 + 10; }

}  // namespace

int base64Encode(const unsigned char* in, unsigned int length, char** out) {
  const size_t count = encodedCount(length);
  // Three input bytes give a count of 4, all of it symbols, so the terminator needs the extra
  // room. For one byte the count is 5 although the text has 4 characters.
  char* buffer = static_cast<char*>(std::calloc(count + 10, 1));
  *out = buffer;
  if (!buffer) return 0;
  encodeInto(kStandard, in, length, buffer);
  return static_cast<int>(count);
}

int base64Decode(const unsigned char* in, unsigned int length, unsigned char** out) {
  unsigned char* buffer = static_cast<unsigned char*>(std::calloc(decodeCapacity(length), 1));
  *out = nullptr;
  if (!buffer) return 0;
  size_t written = 0;
  // Failure can come after some bytes were decoded; the partial buffer is freed and *out stays
  // null.
  if (!decodeInto(kStandard, in, length, buffer, &written)) {
    std::printf("Base64Utils: error decoding\n");
    std::fflush(stdout);
    std::free(buffer);
    return 0;
  }
  *out = buffer;
  return static_cast<int>(written);
}

int textEncode(const unsigned char* in, unsigned int length, char** out) {
  const size_t count = encodedCount(length);
  char* buffer = new (std::nothrow) char[count + 10]();
  *out = buffer;
  if (!buffer) return 0;
  encodeInto(kText, in, length, buffer);
  return static_cast<int>(count);
}

int textDecode(const unsigned char* in, unsigned int length, unsigned char** out) {
  // The capacity exceeds the largest decoded size and the buffer starts zeroed, so a zero byte
  // follows the data. textDecodeToString relies on that.
  unsigned char* buffer = new (std::nothrow) unsigned char[decodeCapacity(length)]();
  *out = nullptr;
  if (!buffer) return 0;
  size_t written = 0;
  if (!decodeInto(kText, in, length, buffer, &written)) {
    std::printf("Base64Utils: error decoding\n");
    std::fflush(stdout);
    delete[] buffer;
    return 0;
  }
  *out = buffer;
  return static_cast<int>(written);
}

std::string textEncodeToString(const unsigned char* in, unsigned int length) {
  if (length == 0) return std::string();
  char* text = nullptr;
  textEncode(in, length, &text);
  if (!text) return std::string();
  // Built up to the terminator, because the count textEncode returns can be larger than the text.
  std::string result(text);
  delete[] text;
  return result;
}

std::string textDecodeToString(const unsigned char* in, unsigned int length) {
  unsigned char* bytes = nullptr;
  const int n = textDecode(in, length, &bytes);
  // Null means a decoding error or failed allocation; input that merely yields no bytes has a
  // buffer, which is freed below.
  if (!bytes) return std::string();
  std::string result;
  if (n > 0) result = reinterpret_cast<const char*>(bytes);  // up to the first zero byte
  delete[] bytes;
  return result;
}

}  // namespace ge
