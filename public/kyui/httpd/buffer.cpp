/*
 * Manages growable byte strings and the conversions written on top of them: numbers, hexadecimal,
 * dates, escaping, URL decoding and path clean-up. Appending goes in two steps: buf_prepare_append
 * makes room and returns the place of the current terminator, the caller writes there, and
 * buf_commit adds the count and puts a new terminator behind it. The used count includes the
 * terminator, so 0 means unset and 1 means an empty text, and some comparisons tell these apart.
 * Growing may move the block, so a pointer into a buffer holds only until its next growth.
 */
#include "public/kyui/httpd/buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/buffer", x, #x)

namespace {

thread_local bool t_contain = false;

}  // namespace

void server_fatal(const char* file, unsigned int line, const char* msg) {
  fprintf(stderr, "%s.%u: %s\n", file, line, msg);
  fflush(stderr);
  if (t_contain) throw server_fault{};
  abort();
}

void server_fatal_contain(bool on) { t_contain = on; }

namespace {

constexpr size_t kKeepOnClear = 4096;

// n rounded up to the next multiple of 64 strictly above it, or n on overflow.
size_t round_capacity(size_t n) {
  size_t r = n + 64 - (n % 64);
  return r < n ? n : r;
}

// Keeps the bytes already in the block but not its address, and leaves used alone. With a null ptr
// realloc acts as malloc, so this also makes the first allocation.
void realloc_to(buffer* b, size_t want) {
  size_t sz = round_capacity(want);
  char* p = static_cast<char*>(realloc(b->ptr, sz));
  force_assert(NULL != p);
  b->ptr = p;
  b->size = sz;
}

}  // namespace

buffer* buf_new() {
  buffer* b = static_cast<buffer*>(calloc(1, sizeof(buffer)));
  force_assert(b);
  return b;
}

// The copy of an unset or null source is an empty text, with used 1, and not an unset buffer.
buffer* buf_new_copy(const buffer* src) {
  buffer* b = buf_new();
  buf_assign_buffer(b, src);
  return b;
}

buffer* buf_new_cstr(const char* str) {
  buffer* b = buf_new();
  if (str) buf_assign_cstr(b, str);
  return b;
}

void buf_delete(buffer* b) {
  if (!b) return;
  free(b->ptr);
  free(b);
}

void buf_clear(buffer* b) {
  if (!b) return;
  if (b->size > kKeepOnClear) {
    free(b->ptr);
    b->ptr = NULL;
    b->size = 0;
  } else if (b->size > 0) {
    b->ptr[0] = '\0';
  }
  b->used = 0;
}

// Swaps the two records instead of copying text. dst is cleared first, so src ends up unset but
// holding dst's old block if that was small enough to keep, ready to be filled again. With no dst
// the text of src is dropped.
void buf_move(buffer* dst, buffer* src) {
  if (!dst) {
    buf_clear(src);
    return;
  }
  force_assert(NULL != src);
  buf_clear(dst);
  buffer tmp = *dst;
  *dst = *src;
  *src = tmp;
}

char* buf_prepare_assign(buffer* b, size_t n) {
  force_assert(NULL != b);
  force_assert(n + 1 > n);
  if (b->size < n + 1) {
    // The old text is not wanted, so freeing avoids the copy realloc would make. The pointer is
    // nulled at once because the assertion in realloc_to may throw, and no freed address may stay
    // in the record.
    free(b->ptr);
    b->ptr = NULL;
    b->size = 0;
    realloc_to(b, n + 1);
  }
  b->used = 1;
  b->ptr[0] = '\0';
  return b->ptr;
}

// For the text abc (used 4) and n = 5 the block must hold 9 bytes: the result points at index 3,
// the new bytes take 3 to 7 and the terminator goes to 8. Bytes written there do not count until
// buf_commit.
char* buf_prepare_append(buffer* b, size_t n) {
  force_assert(NULL != b);
  if (buf_is_empty(b)) return buf_prepare_assign(b, n);
  force_assert(b->used + n >= b->used);  // n may be 0
  if (b->size < b->used + n) realloc_to(b, b->used + n);
  return b->ptr + b->used - 1;
}

// n is the whole capacity wanted, terminator included, not an amount to add.
void buf_grow(buffer* b, size_t n) {
  force_assert(NULL != b);
  if (n == 0) n = 1;
  if (b->size < n) realloc_to(b, n);
}

void buf_commit(buffer* b, size_t n) {
  force_assert(NULL != b);
  // Room made by buf_grow on an unset buffer has no terminator counted yet, so it is counted here
  // before n is added.
  if (b->used == 0) b->used = 1;
  force_assert(b->used + n >= b->used);
  force_assert(b->used + n <= b->size);
  b->used += n;
  b->ptr[b->used - 1] = '\0';
}

// When the text gets longer, the bytes between the old and the new end are not initialised; the
// caller has to fill them.
void buf_set_length(buffer* b, size_t n) {
  force_assert(NULL != b);
  force_assert(n + 1 > n);
  buf_grow(b, n + 1);
  b->used = n + 1;
  b->ptr[n] = '\0';
}

// The source must not point into b, since making room can free the old block before the copy.
void buf_assign(buffer* b, const char* s, size_t n) {
  force_assert(NULL != b);
  char* p = n < b->size ? b->ptr : buf_prepare_assign(b, n);  // the room is there most times
  if (n) memcpy(p, s, n);
  p[n] = '\0';
  b->used = n + 1;
}

void buf_assign_cstr(buffer* b, const char* s) { buf_assign(b, s, strlen(s)); }

void buf_assign_buffer(buffer* b, const buffer* src) {
  if (buf_is_unset(src)) {
    buf_assign(b, "", 0);
  } else {
    buf_assign(b, src->ptr, src->used - 1);
  }
}

void buf_append(buffer* b, const char* s, size_t n) {
  force_assert(NULL != b);
  // Written as a subtraction because used + n could wrap, while used is at most size. Unset and
  // empty buffers take the slower way below, which sets up the block and the count.
  if (b->used > 1 && n <= b->size - b->used) {  // text there and room for n more
    char* p = b->ptr + b->used - 1;
    if (n) memcpy(p, s, n);
    b->used += n;
    b->ptr[b->used - 1] = '\0';
    return;
  }
  char* p = buf_prepare_append(b, n);
  if (n) memcpy(p, s, n);
  buf_commit(b, n);
}

void buf_append_cstr(buffer* b, const char* s) { buf_append(b, s, strlen(s)); }

void buf_append_buffer(buffer* b, const buffer* src) {
  if (buf_is_unset(src)) return;
  buf_append(b, src->ptr, src->used - 1);
}

void uint_to_dec(char* buf, size_t len, uint64_t v) {
  // The largest 64-bit value has 20 digits. They come out lowest first and are turned round when
  // copied to buf.
  char tmp[21];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  force_assert(n + 1 <= len);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = '\0';
}

void int_to_dec(char* buf, size_t len, int64_t v) {
  if (v >= 0) {
    uint_to_dec(buf, len, static_cast<uint64_t>(v));
    return;
  }
  force_assert(len >= 2);
  buf[0] = '-';
  // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit in
  // int64_t.
  uint_to_dec(buf + 1, len - 1, 0 - static_cast<uint64_t>(v));
}

void buf_append_int(buffer* b, int64_t v) {
  char tmp[24];
  int_to_dec(tmp, sizeof(tmp), v);
  buf_append(b, tmp, strlen(tmp));
}

void buf_assign_int(buffer* b, int64_t v) {
  buf_prepare_assign(b, 0);
  buf_append_int(b, v);
}

char hex_digit(unsigned int v) { return "0123456789abcdef"[v & 15]; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes whole bytes, so the number of digits is even: 0 gives 00, 10 gives 0a and 0x1ff gives
// 01ff.
void buf_append_hex(buffer* b, uint64_t v) {
  size_t bytes = 1;
  for (uint64_t x = v >> 8; x; x >>= 8) ++bytes;
  char* p = buf_prepare_append(b, bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned int byte = static_cast<unsigned int>(v >> (8 * (bytes - 1 - i))) & 0xff;
    p[2 * i] = hex_digit(byte >> 4);
    p[2 * i + 1] = hex_digit(byte);
  }
  buf_commit(b, bytes * 2);
}

void bytes_to_hex(char* buf, size_t len, const char* bytes, size_t n) {
  force_assert(n > 0);
  force_assert(2 * n < len);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    buf[2 * i] = hex_digit(c >> 4);
    buf[2 * i + 1] = hex_digit(c);
  }
  buf[2 * n] = '\0';
}

void buf_assign_hex(buffer* b, const char* bytes, size_t n) {
  force_assert(n > 0);
  force_assert(2 * n > n);
  char* p = buf_prepare_assign(b, 2 * n);
  bytes_to_hex(p, 2 * n + 1, bytes, n);
  buf_commit(b, 2 * n);
}

void buf_append_strftime(buffer* b, const char* format, const struct tm* tm) {
  if (!format || !*format) return;
  // strftime returns 0 when the result does not fit, so a second try gets more room. The same 0
  // stands for an empty result, in which case both tries run and nothing is appended.
  for (size_t room : {size_t(255), size_t(4095)}) {
    char* p = buf_prepare_append(b, room);
    size_t n = strftime(p, room + 1, format, tm);
    if (n > 0 && n <= room) {
      buf_commit(b, n);
      return;
    }
    // The contents are undefined after a failed strftime, so the terminator of the existing text
    // is put back.
    p[0] = '\0';
  }
}

// An unset buffer and an empty text differ here, as their used counts are 0 and 1.
bool buf_equal(const buffer* a, const buffer* b) {
  force_assert(NULL != a && NULL != b);
  if (a->used != b->used) return false;
  return a->used == 0 || memcmp(a->ptr, b->ptr, a->used - 1) == 0;
}

bool buf_equal_bytes(const buffer* b, const char* s, size_t n) {
  force_assert(NULL != b);
  if (b->used == 0) return false;
  return b->used - 1 == n && (n == 0 || memcmp(b->ptr, s, n) == 0);
}

namespace {
inline int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }
}  // namespace

bool buf_equal_caseless_cstr(const buffer* b, const char* s, size_t n) {
  force_assert(NULL != b);
  if (b->used != n + 1) return false;
  return caseless_compare(b->ptr, n, s, n) == 0;
}

int caseless_compare(const char* a, size_t alen, const char* b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; ++i) {
    int ca = fold(static_cast<unsigned char>(a[i]));
    int cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

bool buf_ends_equal(const buffer* a, const buffer* b, size_t n) {
  if (buf_is_unset(a) || buf_is_unset(b)) return false;
  size_t la = a->used - 1, lb = b->used - 1;
  if (la < n || lb < n) return false;
  return n == 0 || memcmp(a->ptr + la - n, b->ptr + lb - n, n) == 0;
}

char* buf_find(const buffer* b, const char* needle, size_t n) {
  force_assert(NULL != b);
  force_assert(0 != n && NULL != needle);
  if (b->used == 0 || b->used - 1 < n) return NULL;
  size_t len = b->used - 1;
  for (size_t i = 0; i + n <= len; ++i) {
    if (memcmp(b->ptr + i, needle, n) == 0) return b->ptr + i;
  }
  return NULL;
}

void buf_to_lower(buffer* b) {
  for (size_t i = 0; i < buf_length(b); ++i) {
    char& c = b->ptr[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
}

void buf_to_upper(buffer* b) {
  for (size_t i = 0; i < buf_length(b); ++i) {
    char& c = b->ptr[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
  }
}

namespace {

bool uri_reserved(unsigned char c, bool slash) {
  // This also catches NUL, which strchr below would find as the end of its string.
  if (c <= 0x20 || c >= 0x7f) return true;
  if (slash && c == '/') return true;
  return strchr("\"#$%&'+,:;<=>?@[\\]^`{|}", c) != NULL;
}

bool html_reserved(unsigned char c, bool high) {
  if (c < 0x20 || c == 0x7f) return true;
  if (high && c >= 0x80) return true;
  return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Output width of one byte in a mode: 1 when copied.
size_t encoded_width(unsigned char c, int mode) {
  switch (mode) {
    case ENCODING_REL_URI: return uri_reserved(c, false) ? 3 : 1;
    case ENCODING_REL_URI_PART: return uri_reserved(c, true) ? 3 : 1;
    case ENCODING_HTML: return html_reserved(c, true) ? 6 : 1;
    case ENCODING_MINIMAL_XML: return html_reserved(c, false) ? 6 : 1;
    case ENCODING_HEX: return 2;
    case ENCODING_HTTP_HEADER: return c == '\n' ? 2 : 1;
  }
  return 1;
}

}  // namespace

// Measures first and writes second. Both passes ask encoded_width, so the second fills exactly the
// committed bytes and stops short of the terminator. In ENCODING_HTML a < becomes &#x3c; (6
// bytes), and in ENCODING_REL_URI a space becomes %20 (3 bytes). The source must not lie in b,
// which may move between the passes.
void buf_append_encoded(buffer* b, const char* s, size_t n, int mode) {
  force_assert(mode >= 0 && mode <= 5);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += encoded_width(static_cast<unsigned char>(s[i]), mode);
  char* p = buf_prepare_append(b, total);
  buf_commit(b, total);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t w = encoded_width(c, mode);
    if (mode == ENCODING_HEX) {
      *p++ = hex_digit(c >> 4);
      *p++ = hex_digit(c);
    } else if (w == 1) {
      *p++ = static_cast<char>(c);
    } else if (w == 3) {
      *p++ = '%';
      *p++ = hex_digit(c >> 4);
      *p++ = hex_digit(c);
    } else if (w == 6) {
      memcpy(p, "&#x", 3);
      p[3] = hex_digit(c >> 4);
      p[4] = hex_digit(c);
      p[5] = ';';
      p += 6;
    } else {
      *p++ = '\n';
      *p++ = '\t';
    }
  }
}

void buf_append_log_escaped(buffer* b, const char* s, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    total += (c >= 32 && c <= 126) ? 1 : (c == '\t' || c == '\n' || c == '\r') ? 2 : 4;
  }
  char* p = buf_prepare_append(b, total);
  buf_commit(b, total);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 32 && c <= 126) {
      *p++ = static_cast<char>(c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      *p++ = '\\';
      *p++ = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    } else {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = hex_digit(c >> 4);
      *p++ = hex_digit(c);
    }
  }
}

void buf_assign_env_name(buffer* b, const char* name, size_t n, bool with_prefix) {
  // Room for HTTP_ and the name at once, so the appends below need no further allocation.
  // Accept-Language with the prefix gives HTTP_ACCEPT_LANGUAGE, while Content-Type gives
  // CONTENT_TYPE.
  buf_prepare_assign(b, n + 5);
  if (with_prefix && caseless_compare(name, n, "CONTENT-TYPE", 12) != 0) {
    buf_append(b, "HTTP_", 5);
  }
  char* p = buf_prepare_append(b, n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    p[i] = is_alpha(c) ? static_cast<char>(c & ~0x20) : is_digit(c) ? static_cast<char>(c) : '_';
  }
  buf_commit(b, n);
}

namespace {

// Output is never longer than input, so out cannot pass i and the text can be rewritten where it
// stands. It is decoded once: %2541 becomes %41 and stays so. An incomplete escape such as a final
// %4 is copied as it is.
void decode_in_place(buffer* b, bool query) {
  if (buf_is_empty(b)) return;
  force_assert(b->ptr[b->used - 1] == '\0');
  size_t len = b->used - 1;
  char* s = b->ptr;
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = s[i];
    if (c == '+' && query) {
      c = ' ';
    } else if (c == '%' && i + 2 < len && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      int v = (hex_value(s[i + 1]) << 4) | hex_value(s[i + 2]);
      // Escaped control characters become an underscore, so %00 cannot put a NUL inside the text.
      c = (v < 32 || v == 127) ? '_' : static_cast<char>(v);
      i += 2;
    }
    s[out++] = c;
  }
  s[out] = '\0';
  b->used = out + 1;
}

}  // namespace

void buf_url_decode(buffer* b) { decode_in_place(b, false); }
void buf_query_decode(buffer* b) { decode_in_place(b, true); }

// Builds the result segment by segment, each followed by a slash, so that a .. segment can step
// back to the slash before it. From /a/./b//../c the output grows to /a/b/, falls back to /a/ and
// ends as /a/c. Leading spaces are skipped and the result begins with a slash even if the source
// does not.
void buf_path_simplify(buffer* dst, const buffer* src) {
  force_assert(NULL != dst);
  if (buf_is_empty(src)) {
    buf_assign(dst, "", 0);
    return;
  }
  // The source is read from a copy when it is the destination.
  const char* in = src->ptr;
  size_t len = src->used - 1;
  char* copy = NULL;
  if (src == dst) {
    copy = static_cast<char*>(malloc(len + 1));
    force_assert(NULL != copy);
    memcpy(copy, in, len + 1);
    in = copy;
  }
  size_t i = 0;
  while (i < len && in[i] == ' ') ++i;
  // The worst case adds a slash in front and one behind the last segment: a becomes /a/ before the
  // final slash is dropped.
  char* out = buf_prepare_assign(dst, len - i + 2);
  size_t o = 0;
  out[o++] = '/';
  bool trailing = false;
  while (i < len) {
    size_t start = i;
    while (i < len && in[i] != '/') ++i;
    size_t seg = i - start;
    bool last = i >= len;
    if (!last) ++i;  // the slash
    if (seg == 0 || (seg == 1 && in[start] == '.')) {
      // A path that ends in a . segment names a directory and keeps its slash, so /a/. gives /a/;
      // the .. case below does the same.
      trailing = i == len;
      continue;
    }
    if (seg == 2 && in[start] == '.' && in[start + 1] == '.') {
      // Back to the previous segment's start; never above the root.
      if (o > 1) {
        --o;  // the slash after the segment
        while (o > 1 && out[o - 1] != '/') --o;
      }
      trailing = i == len;
      continue;
    }
    memcpy(out + o, in + start, seg);
    o += seg;
    out[o++] = '/';
    trailing = !last;
  }
  // Each kept segment wrote its slash; drop the last one unless the path ends in a slash.
  if (o > 1 && !trailing) --o;
  buf_commit(dst, o);
  free(copy);
}

}  // namespace httpd
