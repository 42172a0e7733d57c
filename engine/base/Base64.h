#pragma once
#include <string>

namespace ge {

// Two base64 codecs with one algorithm.
//
// Standard: the RFC 4648 alphabet "A-Za-z0-9+/" with "=" as fill character. Used for byte
// values in user defaults, embedded tile-map and particle data and console uploads.
//
// Text encoding: the program's own alphabet, fixed for good because stored settings, the
// packed language file and encoded file names written by one build are read by the next:
//
//   alphabet  "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_"
//             (symbol value 0 is '0', 10 is 'A', 36 is 'a', 62 is '-', 63 is '_')
//   fill      '~'
//
// Every character of it is safe in file names and URLs (no '/'), so the same encoding is
// used for settings keys and values and for names of files. Changing it breaks stored data.
//
// Encoding writes 4 symbols per 3 bytes, no line breaks, and a NUL-terminated text.
// Decoding skips every byte that is neither a symbol nor the fill character, stops at the
// first fill character, and drops a trailing group of 1 to 3 symbols that has no fill.
// A single symbol before the fill character is the only error: "base64Decode: encoding
// incomplete: at least 2 bits missing" goes to standard error and
// "Base64Utils: error decoding" to standard output.
//
// All routines are safe to call from any thread (their tables are constant).

inline constexpr char kTextEncodingAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
inline constexpr char kTextEncodingFill = '~';

/// Encodes with the standard alphabet.
/// @param out [out] a malloc'd, zero-filled, NUL-terminated text (free with free), or null
///   when the allocation fails.
/// @return length*4/3 (rounded down) plus 4 when length is not a multiple of 3; 0 only for
///   an empty input. Take the text's length from its terminator.
int base64Encode(const unsigned char* in, unsigned int length, char** out);

/// Decodes a standard base64 text of the given length.
/// @param out [out] a malloc'd buffer (free with free); null on error.
/// @return the number of decoded bytes; 0 on error or allocation failure.
int base64Decode(const unsigned char* in, unsigned int length, unsigned char** out);

/// As base64Encode, with the text-encoding alphabet; *out is allocated with new[].
int textEncode(const unsigned char* in, unsigned int length, char** out);

/// As base64Decode, with the text-encoding alphabet; *out is allocated with new[].
int textDecode(const unsigned char* in, unsigned int length, unsigned char** out);

/// The text encoding of the bytes; empty for an empty input.
std::string textEncodeToString(const unsigned char* in, unsigned int length);
inline std::string textEncodeToString(const std::string& bytes) {
  return textEncodeToString(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
}

/// The decoded bytes up to the first zero byte; empty when decoding fails or yields nothing.
std::string textDecodeToString(const unsigned char* in, unsigned int length);
inline std::string textDecodeToString(const std::string& text) {
  return textDecodeToString(reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<unsigned int>(text.size()));
}

}  // namespace ge
