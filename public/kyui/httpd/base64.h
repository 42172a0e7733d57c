#pragma once
#include <stddef.h>

#include "public/kyui/httpd/buffer.h"

// Base64 in the standard ("+/", fill '=') and URL ("-_", fill '.') alphabets.
// Decoding is strict: blanks and control characters are skipped, any other byte outside
// the alphabet, a lone last symbol or non-zero spare bits fail.
namespace httpd {

enum base64_charset { BASE64_STANDARD = 0, BASE64_URL = 1 };

/// Appends the decoded bytes of text (read up to len or a NUL) to b.
/// @return the start of the decoded bytes inside b, or null (b's text unchanged) on failure
///   or an unknown alphabet.
unsigned char* base64_decode_append(buffer* b, const char* text, size_t len, int charset);
/// @return characters written into out (no terminator), without fill symbols.
size_t base64_encode_raw(char* out, size_t room, const unsigned char* in, size_t len, int charset);
/// @return characters written, padded with fill symbols to a multiple of 4.
size_t base64_encode_padded(char* out, size_t room, const unsigned char* in, size_t len, int charset);
char* base64_encode_append_raw(buffer* b, const unsigned char* in, size_t len, int charset);
char* base64_encode_append(buffer* b, const unsigned char* in, size_t len, int charset);

}  // namespace httpd
