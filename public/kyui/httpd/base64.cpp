/*
 * Turns bytes into base64 text and back in two alphabets, chosen by a charset number that also
 * indexes the symbol, fill and decode tables. The four encoding entry points share one encoder and
 * differ in two choices: whether to pad, and whether to write to the caller's memory or to the end
 * of a buffer. The append forms and the decoder reserve the largest size the result can have,
 * write straight into that room and then commit the length really produced. An unknown charset
 * stops an encoder through its assertion, while the decoder answers null.
 */
#include "public/kyui/httpd/base64.h"

#include <stdint.h>

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/base64", x, #x)

namespace {

const char kSymbols[2][65] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
const char kFill[2] = {'=', '.'};

constexpr signed char kSkip = -2;
constexpr signed char kBad = -1;
constexpr signed char kPad = -3;

// Built from kSymbols during static initialisation. Each row is first filled with kSkip or kBad
// and the symbols and the fill are then written over that, so the steps must keep this order.
// Symbol values are 0 to 63 and the markers are negative, which is why the entries are signed.
struct DecodeTable {
  signed char v[2][128];
  DecodeTable() {
    for (int cs = 0; cs < 2; ++cs) {
      for (int c = 0; c < 128; ++c) v[cs][c] = (c >= 1 && c <= 32) ? kSkip : kBad;
      for (int i = 0; i < 64; ++i) v[cs][static_cast<unsigned char>(kSymbols[cs][i])] = static_cast<signed char>(i);
      v[cs][static_cast<unsigned char>(kFill[cs])] = kPad;
    }
  }
};
const DecodeTable kTable;

// Five bytes give one full tuple and a remainder of 2, so 4 + 3 symbols and, when padding, 3 - 2 =
// 1 fill: 8 characters. The room is checked against that total before the first write.
size_t encode(char* out, size_t out_length, const unsigned char* in, size_t len, int charset, bool pad) {
  if (charset != BASE64_STANDARD && charset != BASE64_URL) {
    force_assert(0 && "invalid charset");
  }
  const char* sym = kSymbols[charset];
  size_t full_tuples = len / 3;
  size_t in_tuple_remainder = len % 3;
  size_t out_tuple_remainder = in_tuple_remainder ? 1 + in_tuple_remainder : 0;
  size_t padding_length = pad && in_tuple_remainder ? 3 - in_tuple_remainder : 0;
  force_assert(full_tuples <= 4*full_tuples);
  force_assert(4*full_tuples <= 4*full_tuples + out_tuple_remainder);
  // the fill symbols too, so that nothing is written past the room
  size_t require_space = 4 * full_tuples + out_tuple_remainder + padding_length;
  force_assert(require_space <= out_length);
  size_t out_pos = 0;
  for (size_t i = 0; i < full_tuples; ++i) {
    uint32_t v = uint32_t(in[3 * i]) << 16 | uint32_t(in[3 * i + 1]) << 8 | in[3 * i + 2];
    out[out_pos++] = sym[(v >> 18) & 63];
    out[out_pos++] = sym[(v >> 12) & 63];
    out[out_pos++] = sym[(v >> 6) & 63];
    out[out_pos++] = sym[v & 63];
  }
  const unsigned char* rest = in + 3 * full_tuples;
  if (in_tuple_remainder == 1) {
    out[out_pos++] = sym[rest[0] >> 2];
    // This symbol carries 2 data bits, shifted up so that its 4 spare bits are zero, as the
    // decoder demands: 0x4d becomes TQ.
    out[out_pos++] = sym[(rest[0] & 3) << 4];
  } else if (in_tuple_remainder == 2) {
    out[out_pos++] = sym[rest[0] >> 2];
    out[out_pos++] = sym[((rest[0] & 3) << 4) | (rest[1] >> 4)];
    out[out_pos++] = sym[(rest[1] & 15) << 2];
  }
  if (padding_length) {
    force_assert(out_length >= padding_length);
    for (size_t i = 0; i < padding_length; ++i) out[out_pos++] = kFill[charset];
  }
  force_assert(out_pos <= out_length);
  return out_pos;
}

char* encode_append(buffer* b, const unsigned char* in, size_t len, int charset, bool pad) {
  size_t room = len / 3 * 4 + 4;
  char* p = buf_prepare_append(b, room);
  size_t n = encode(p, room, in, len, charset, pad);
  buf_commit(b, n);
  return p;
}

}  // namespace

size_t base64_encode_raw(char* out, size_t room, const unsigned char* in, size_t len, int charset) {
  return encode(out, room, in, len, charset, false);
}

size_t base64_encode_padded(char* out, size_t room, const unsigned char* in, size_t len, int charset) {
  return encode(out, room, in, len, charset, true);
}

char* base64_encode_append_raw(buffer* b, const unsigned char* in, size_t len, int charset) {
  return encode_append(b, in, len, charset, false);
}

char* base64_encode_append(buffer* b, const unsigned char* in, size_t len, int charset) {
  return encode_append(b, in, len, charset, true);
}

unsigned char* base64_decode_append(buffer* b, const char* text, size_t len, int charset) {
  if (charset != BASE64_STANDARD && charset != BASE64_URL) return nullptr;
  unsigned char* out = reinterpret_cast<unsigned char*>(buf_prepare_append(b, len / 4 * 3 + 3));
  size_t n = 0;
  uint32_t group = 0;
  int in_group = 0;
  for (size_t i = 0; i < len && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A table row has 128 entries, so this test must come before the lookup.
    if (c >= 128) return nullptr;
    signed char v = kTable.v[charset][c];
    if (v == kSkip) continue;
    if (v == kBad) return nullptr;
    if (v == kPad) {
      if (in_group < 2) return nullptr;
      break;
    }
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++in_group == 4) {
      out[n++] = static_cast<unsigned char>(group >> 16);
      out[n++] = static_cast<unsigned char>(group >> 8);
      out[n++] = static_cast<unsigned char>(group);
      group = 0;
      in_group = 0;
    }
  }
  if (in_group == 1) return nullptr;
  if (in_group == 2) {
    // Two symbols hold 12 bits, 8 of data and 4 spare: TQ is 19 and 16, group 1232, whose low 4
    // bits are zero and whose upper 8 give 0x4d. TR leaves a spare bit set and fails.
    if (group & 0xf) return nullptr;
    out[n++] = static_cast<unsigned char>(group >> 4);
  } else if (in_group == 3) {
    if (group & 0x3) return nullptr;
    out[n++] = static_cast<unsigned char>(group >> 10);
    out[n++] = static_cast<unsigned char>(group >> 2);
  }
  buf_commit(b, n);
  return out;
}

}  // namespace httpd
