/*
 * Implements a keyed counter entry. Entries start at one and merging adds their counts, so merging
 * entries that share a key tallies how often it was added. Creation and copying both go through
 * make(), which installs the method table used by generic array code.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_count", x, #x)

namespace {

data_value* value_copy(const data_value* s);

void value_free(data_value* d) {
  data_count* ds = static_cast<data_count*>(d);
  buf_delete(ds->key);

  free(ds);
}

void value_reset(data_value* d) {
  data_count* ds = static_cast<data_count*>(d);
  buf_clear(ds->key);
  ds->count = 0;
}

// Adds src's count to dst, then frees src: a dst of 3 merged with a new entry of 1 becomes 4. Both
// must be data_count, since the casts are unchecked.
void value_merge(data_value* dst, data_value* src) {
  static_cast<data_count*>(dst)->count += static_cast<data_count*>(src)->count;
  src->fn->free(src);
}

void value_print(const data_value* d, int depth) {
  const data_count* ds = static_cast<const data_count*>(d);
  (void)depth;
  printf("count(%d)", ds->count);
}

const data_methods kMethods = {value_copy, value_free, value_reset, value_merge, value_print};

data_count* make() {
  data_count* ds = static_cast<data_count*>(calloc(1, sizeof(data_count)));
  force_assert(NULL != ds);
  ds->type = TYPE_COUNT;
  ds->key = buf_new();
  ds->fn = &kMethods;
  ds->count = 1;
  return ds;
}

data_value* value_copy(const data_value* s) {
  const data_count* src = static_cast<const data_count*>(s);
  data_count* ds = make();
  if (!buf_is_unset(src->key)) buf_assign_buffer(ds->key, src->key);
  ds->generated_key = src->generated_key;
  // Replaces the initial 1 set by make(), so the copy keeps the full tally.
  ds->count = src->count;
  return ds;
}

}  // namespace

data_count* data_count_init() { return make(); }

}  // namespace httpd
