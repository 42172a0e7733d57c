/*
 * Implements the keyed entry whose value is a nested array, which the entry owns. make() builds it
 * and installs kMethods, the table through which callers copy, free, reset, merge or print it
 * without knowing its concrete type. Copies come from make() too, so they carry the same table.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_array", x, #x)

namespace {

data_value* value_copy(const data_value* s);

void value_free(data_value* d) {
  data_array* ds = static_cast<data_array*>(d);
  buf_delete(ds->key);
  arr_free(ds->value);
  free(ds);
}

void value_reset(data_value* d) {
  data_array* ds = static_cast<data_array*>(d);
  buf_clear(ds->key);
  arr_reset(ds->value);
}

// Keeps dst as it is and frees src, so src must not be used after the call.
void value_merge(data_value* dst, data_value* src) {
  (void)dst;
  src->fn->free(src);
}

void value_print(const data_value* d, int depth) {
  const data_array* ds = static_cast<const data_array*>(d);
  (void)depth;
  arr_print(ds->value, depth);
}

const data_methods kMethods = {value_copy, value_free, value_reset, value_merge, value_print};

data_array* make() {
  data_array* ds = static_cast<data_array*>(calloc(1, sizeof(data_array)));
  force_assert(NULL != ds);
  ds->type = TYPE_ARRAY;
  ds->key = buf_new();
  ds->fn = &kMethods;
  ds->value = arr_new();
  return ds;
}

data_value* value_copy(const data_value* s) {
  const data_array* src = static_cast<const data_array*>(s);
  data_array* ds = make();
  if (!buf_is_unset(src->key)) buf_assign_buffer(ds->key, src->key);
  ds->generated_key = src->generated_key;
  // make() has already allocated an empty array; overwriting the pointer without freeing it would
  // leak one per copy.
  arr_free(ds->value);
  ds->value = arr_copy(src->value);
  return ds;
}

}  // namespace

data_array* data_array_init() { return make(); }

}  // namespace httpd
