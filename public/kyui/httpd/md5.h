#pragma once
#include <stddef.h>
#include <stdint.h>

// MD5 of RFC 1321, for digest authentication, secure downloads and user tracking.
namespace httpd {

struct md5_context {
  uint32_t state[4];
  uint32_t count[2];  // bit count, low word first
  unsigned char block[64];
};

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const void* data, uint32_t length);
/// Writes the 16-byte digest and clears the context.
void md5_final(unsigned char digest[16], md5_context* ctx);

}  // namespace httpd
