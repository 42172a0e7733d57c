// libFuzzer target: Digest and Basic "Authorization" values through their parsers, and
// nonces through the seal check. Every field a Digest value gives must be a piece of it,
// a Basic value must decode to the user and password it gives, and no text but a nonce
// made here may pass the check.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "public/kyui/httpd/auth.h"
#include "public/kyui/httpd/base64.h"
#include "public/kyui/httpd/buffer.h"

using namespace httpd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // header values hold no NUL

  digest_credentials digest;
  auth_parse_digest(text.c_str(), &digest);
  for (int k = 0; k < DIGEST_FIELDS; ++k) {
    if (!digest.present[k] && !digest.value[k].empty()) abort();
    if (digest.present[k] && text.find(digest.value[k]) == std::string::npos) abort();
  }
  if (auth_nonce_time(text) >= 0 || auth_nonce_time(digest.value[DIGEST_NONCE]) >= 0) abort();

  std::string user, password;
  if (auth_parse_basic(text.c_str(), &user, &password) == 0) {
    if (user.find(':') != std::string::npos) abort();
    buffer* decoded = buf_new();
    if (!base64_decode_append(decoded, text.data(), text.size(), BASE64_STANDARD)) abort();
    if (std::string(decoded->ptr, buf_length(decoded)) != user + ":" + password) abort();
    buf_delete(decoded);
  }
  return 0;
}
