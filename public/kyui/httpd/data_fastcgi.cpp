/*
 * Implements the array entry that describes a FastCGI back-end by host, port and disabled flag.
 * make() allocates the entry with its own key and host buffers and attaches kMethods; value_copy
 * starts from make() and then fills in the source's fields, so the two entries share no buffers.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_fastcgi", x, #x)

namespace {

data_value* value_copy(const data_value* s);

void value_free(data_value* d) {
  data_fastcgi* ds = static_cast<data_fastcgi*>(d);
  buf_delete(ds->key);
  buf_delete(ds->host);
  free(ds);
}

void value_reset(data_value* d) {
  data_fastcgi* ds = static_cast<data_fastcgi*>(d);
  buf_clear(ds->key);
  buf_clear(ds->host);
}

// The entry already present stays unchanged; src is freed, so the caller must drop its pointer.
void value_merge(data_value* dst, data_value* src) {
  (void)dst;
  src->fn->free(src);
}

void value_print(const data_value* d, int depth) {
  const data_fastcgi* ds = static_cast<const data_fastcgi*>(d);
  (void)depth;
  // A host whose ptr is null prints as fastcgi(), since printf must not get a null string.
  printf("fastcgi(%s)", ds->host->ptr ? ds->host->ptr : "");
}

const data_methods kMethods = {value_copy, value_free, value_reset, value_merge, value_print};

data_fastcgi* make() {
  // Zeroed memory means a new entry starts with port 0 and is_disabled 0.
  data_fastcgi* ds = static_cast<data_fastcgi*>(calloc(1, sizeof(data_fastcgi)));
  force_assert(NULL != ds);
  ds->type = TYPE_FASTCGI;
  ds->key = buf_new();
  ds->fn = &kMethods;
  ds->host = buf_new();
  return ds;
}

data_value* value_copy(const data_value* s) {
  const data_fastcgi* src = static_cast<const data_fastcgi*>(s);
  data_fastcgi* ds = make();
  if (!buf_is_unset(src->key)) buf_assign_buffer(ds->key, src->key);
  ds->generated_key = src->generated_key;
  if (!buf_is_unset(src->host)) buf_assign_buffer(ds->host, src->host);
  ds->port = src->port;
  ds->is_disabled = src->is_disabled;
  return ds;
}

}  // namespace

data_fastcgi* data_fastcgi_init() { return make(); }

}  // namespace httpd
