/*
 * Implements string entries, each owning a key and a value buffer, with two operation tables that
 * share copy, free, reset and print and differ only in how a second value is merged in. Merging
 * consumes the source entry. A copy takes over the table of its source, so it goes on merging the
 * same way.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_string", x, #x)

namespace {

data_value* string_copy(const data_value* s);

void string_free(data_value* d) {
  data_string* ds = static_cast<data_string*>(d);
  buf_delete(ds->key);
  buf_delete(ds->value);
  free(ds);
}

void string_reset(data_value* d) {
  data_string* ds = static_cast<data_string*>(d);
  buf_clear(ds->key);
  buf_clear(ds->value);
}

// Joins values as a list: "a" merged with "b" gives "a, b", while an unset value takes the new
// text without a separator. src is freed in both cases.
void string_merge(data_value* dst, data_value* src) {
  data_string* a = static_cast<data_string*>(dst);
  data_string* b = static_cast<data_string*>(src);
  if (buf_is_unset(a->value)) {
    buf_assign_buffer(a->value, b->value);
  } else {
    buf_append(a->value, ", ", 2);
    buf_append_buffer(a->value, b->value);
  }
  src->fn->free(src);
}

// Repeats the whole header line inside the value: key Set-Cookie with a=1 and then b=2 gives
// "a=1\r\nSet-Cookie: b=2", so writing key, ": " and value yields two proper lines.
void response_merge(data_value* dst, data_value* src) {
  data_string* a = static_cast<data_string*>(dst);
  data_string* b = static_cast<data_string*>(src);
  if (buf_is_unset(a->value)) {
    buf_assign_buffer(a->value, b->value);
  } else {
    buf_append(a->value, "\r\n", 2);
    buf_append_buffer(a->value, a->key);
    buf_append(a->value, ": ", 2);
    buf_append_buffer(a->value, b->value);
  }
  src->fn->free(src);
}

void string_print(const data_value* d, int) {
  data_string_print_text(static_cast<const data_string*>(d)->value);
}

const data_methods kString = {string_copy, string_free, string_reset, string_merge, string_print};
const data_methods kResponse = {string_copy, string_free, string_reset, response_merge, string_print};

data_string* make(const data_methods* fn) {
  data_string* ds = static_cast<data_string*>(calloc(1, sizeof(data_string)));
  force_assert(NULL != ds);
  ds->type = TYPE_STRING;
  ds->key = buf_new();
  ds->value = buf_new();
  ds->fn = fn;
  return ds;
}

data_value* string_copy(const data_value* s) {
  const data_string* src = static_cast<const data_string*>(s);
  data_string* ds = make(src->fn);
  buf_assign_buffer(ds->key, src->key);
  if (buf_is_unset(src->key)) buf_clear(ds->key);
  buf_assign_buffer(ds->value, src->value);
  if (buf_is_unset(src->value)) buf_clear(ds->value);
  ds->generated_key = src->generated_key;
  return ds;
}

}  // namespace

data_string* data_string_init() { return make(&kString); }
data_string* data_response_init() { return make(&kResponse); }

void data_string_print_text(const buffer* b) {
  fputc('"', stdout);
  for (size_t i = 0; i < buf_length(b); ++i) {
    // A quote inside the text gets a backslash before it, so a"b is printed as "a\"b".
    if (b->ptr[i] == '"') fputc('\\', stdout);
    fputc(b->ptr[i], stdout);
  }
  fputc('"', stdout);
}

}  // namespace httpd
