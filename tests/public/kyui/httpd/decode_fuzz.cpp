// libFuzzer target: arbitrary bytes through the URL and query decoders and the path
// simplifier, in place and into a second buffer, checking the results' shape.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "public/kyui/httpd/buffer.h"

using namespace httpd;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void check_simplified(const buffer* b) {
  size_t n = buf_length(b);
  check(n > 0 && b->ptr[0] == '/' && b->ptr[n] == '\0');
  // No empty, "." or ".." segment is left.
  for (size_t i = 0; i < n; ++i) {
    if (b->ptr[i] != '/') continue;
    size_t j = i + 1;
    while (j < n && b->ptr[j] != '/') ++j;
    size_t seg = j - i - 1;
    if (j < n) check(seg > 0);
    check(!(seg == 1 && b->ptr[i + 1] == '.'));
    check(!(seg == 2 && b->ptr[i + 1] == '.' && b->ptr[i + 2] == '.'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* s = reinterpret_cast<const char*>(data);
  buffer* a = buf_new();
  buffer* b = buf_new();

  buf_assign(a, s, size);
  buf_url_decode(a);
  check(buf_length(a) <= size);
  buf_assign(b, s, size);
  buf_query_decode(b);
  check(buf_length(b) == buf_length(a));

  buf_path_simplify(b, a);
  if (size > 0 && !buf_is_empty(a)) check_simplified(b);
  buf_path_simplify(a, a);
  check(buf_equal(a, b));

  // Encoding a URI part and decoding it again gives the bytes back, with control
  // characters and DEL turned into '_'.
  buf_assign(a, "", 0);
  buf_append_encoded(a, s, size, ENCODING_REL_URI_PART);
  buf_url_decode(a);
  check(buf_length(a) == size);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = data[i];
    check(a->ptr[i] == ((c < 32 || c == 127) ? '_' : static_cast<char>(c)));
  }
  for (int mode = 0; mode <= 5; ++mode) {
    buf_assign(b, "", 0);
    buf_append_encoded(b, s, size, mode);
  }
  buf_append_log_escaped(b, s, size);

  buf_delete(a);
  buf_delete(b);
  return 0;
}
