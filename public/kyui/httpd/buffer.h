#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

// The server's byte strings. A buffer is NUL-terminated, knows its length (used - 1) and
// its capacity, and is cleared and refilled rather than freed. Used by the server thread
// only. Broken invariants (null records, overflow, commits past the capacity) stop the
// process through server_fatal; no input reaches them.
namespace httpd {

struct buffer {
  char* ptr;    // null until the first allocation
  size_t used;  // text length + 1; 0 when unset
  size_t size;  // bytes allocated at ptr
};

/// Writes "file.line: message" to standard error and aborts. Internal invariants only.
/// On a thread that contains the faults of the server it runs (the embedded server's, see
/// server_fatal_contain) it throws server_fault instead, which ends that server's run and
/// leaves the program around it running.
[[noreturn]] void server_fatal(const char* file, unsigned int line, const char* msg);

/// What server_fatal throws on a containing thread; nothing else throws it.
struct server_fault {};

/// Switches containment on or off for the calling thread (off on every new thread).
void server_fatal_contain(bool on);

// Each source file defines force_assert(x) as HTTPD_ASSERT_AT("its name", x, #x).
#define HTTPD_ASSERT_AT(file, x, text) \
  do { \
    if (!(x)) ::httpd::server_fatal(file, __LINE__, "assertion failed: " text); \
  } while (0)

buffer* buf_new();
buffer* buf_new_copy(const buffer* src);
buffer* buf_new_cstr(const char* str);
void buf_delete(buffer* b);
void buf_clear(buffer* b);
void buf_move(buffer* dst, buffer* src);

char* buf_prepare_assign(buffer* b, size_t n);
char* buf_prepare_append(buffer* b, size_t n);
void buf_grow(buffer* b, size_t n);
void buf_commit(buffer* b, size_t n);
void buf_set_length(buffer* b, size_t n);

void buf_assign(buffer* b, const char* s, size_t n);
void buf_assign_cstr(buffer* b, const char* s);
void buf_assign_buffer(buffer* b, const buffer* src);
void buf_append(buffer* b, const char* s, size_t n);
void buf_append_cstr(buffer* b, const char* s);
void buf_append_buffer(buffer* b, const buffer* src);
void buf_append_int(buffer* b, int64_t v);
void buf_assign_int(buffer* b, int64_t v);
void buf_append_hex(buffer* b, uint64_t v);
void buf_append_strftime(buffer* b, const char* format, const struct tm* tm);

/// Writes the decimal text and its terminator into buf; buf must hold it.
void int_to_dec(char* buf, size_t len, int64_t v);
void uint_to_dec(char* buf, size_t len, uint64_t v);

char hex_digit(unsigned int v);
int hex_value(int c);
/// Two lower-case digits per byte and a terminator; n > 0 and 2n < len.
void bytes_to_hex(char* buf, size_t len, const char* bytes, size_t n);
void buf_assign_hex(buffer* b, const char* bytes, size_t n);

inline bool buf_is_unset(const buffer* b) { return !b || b->used == 0; }
inline bool buf_is_empty(const buffer* b) { return !b || b->used <= 1; }
/// The text's length (0 for an unset or null buffer).
inline size_t buf_length(const buffer* b) { return (b && b->used) ? b->used - 1 : 0; }
bool buf_equal(const buffer* a, const buffer* b);
bool buf_equal_bytes(const buffer* b, const char* s, size_t n);
bool buf_equal_caseless_cstr(const buffer* b, const char* s, size_t n);
/// ASCII-case-folded order; a prefix sorts before the longer text.
int caseless_compare(const char* a, size_t alen, const char* b, size_t blen);
bool buf_ends_equal(const buffer* a, const buffer* b, size_t n);
char* buf_find(const buffer* b, const char* needle, size_t n);

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }

void buf_to_lower(buffer* b);
void buf_to_upper(buffer* b);

enum buffer_encoding {
  ENCODING_REL_URI = 0,
  ENCODING_REL_URI_PART = 1,
  ENCODING_HTML = 2,
  ENCODING_MINIMAL_XML = 3,
  ENCODING_HEX = 4,
  ENCODING_HTTP_HEADER = 5,
};

void buf_append_encoded(buffer* b, const char* s, size_t n, int mode);
void buf_append_log_escaped(buffer* b, const char* s, size_t n);
void buf_assign_env_name(buffer* b, const char* name, size_t n, bool with_prefix);
void buf_url_decode(buffer* b);
void buf_query_decode(buffer* b);
/// dst and src may be the same buffer.
void buf_path_simplify(buffer* dst, const buffer* src);

}  // namespace httpd
