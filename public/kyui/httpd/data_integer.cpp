/*
 * Implements the integer entry of the arrays: a key buffer, an int and a table of operations.
 * data_integer_init hands out a zeroed entry, and callers then work through its fn table, where
 * copying builds on the same make and freeing releases key and struct together.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_integer", x, #x)

namespace {

data_value* value_copy(const data_value* s);

void value_free(data_value* d) {
  data_integer* ds = static_cast<data_integer*>(d);
  buf_delete(ds->key);

  free(ds);
}

void value_reset(data_value* d) {
  data_integer* ds = static_cast<data_integer*>(d);
  buf_clear(ds->key);
  ds->value = 0;
}

// The entry already in place keeps its value; src belongs to this call and is freed, so the caller
// must not use it afterwards.
void value_merge(data_value* dst, data_value* src) {
  (void)dst;
  src->fn->free(src);
}

void value_print(const data_value* d, int depth) {
  const data_integer* ds = static_cast<const data_integer*>(d);
  (void)depth;
  printf("%d", ds->value);
}

const data_methods kMethods = {value_copy, value_free, value_reset, value_merge, value_print};

data_integer* make() {
  data_integer* ds = static_cast<data_integer*>(calloc(1, sizeof(data_integer)));
  force_assert(NULL != ds);
  ds->type = TYPE_INTEGER;
  ds->key = buf_new();
  ds->fn = &kMethods;
  ds->value = 0;
  return ds;
}

data_value* value_copy(const data_value* s) {
  const data_integer* src = static_cast<const data_integer*>(s);
  data_integer* ds = make();
  if (!buf_is_unset(src->key)) buf_assign_buffer(ds->key, src->key);
  ds->generated_key = src->generated_key;
  ds->value = src->value;
  return ds;
}

}  // namespace

data_integer* data_integer_init() { return make(); }

}  // namespace httpd
