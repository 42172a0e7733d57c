/*
 * Implements a configuration block as an array entry: a condition, the options set under it, and
 * links to nested and else blocks. data_block_init allocates the parts and installs kMethods,
 * which generic array code calls through fn. Printing walks the tree by recursion, down through
 * children and sideways through next.
 */
#include <stdio.h>
#include <stdlib.h>

#include "public/kyui/httpd/configfile.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/data_block", x, #x)

namespace {

data_value* config_copy(const data_value* s);

void config_free(data_value* d) {
  data_block* ds = static_cast<data_block*>(d);
  buf_delete(ds->key);
  buf_delete(ds->comp_key);
  buf_delete(ds->op);
  buf_delete(ds->string);
  arr_free(ds->value);
  // Frees only the list of pointers; the child blocks it points to are not freed here.
  free(ds->children.ptr);
  free(ds);
}

void config_reset(data_value* d) {
  data_block* ds = static_cast<data_block*>(d);
  buf_clear(ds->key);
  buf_clear(ds->comp_key);
  arr_reset(ds->value);
}

// Drops src and leaves the destination block untouched; src is gone after the call.
void config_merge(data_value*, data_value* src) { src->fn->free(src); }

void print_cond(const data_block* dc) {
  printf("$%s %s \"%s\"", dc->comp_key->ptr ? dc->comp_key->ptr : "", dc->op->ptr ? dc->op->ptr : "",
         dc->string->ptr ? dc->string->ptr : "");
}

void config_print(const data_value* d, int depth) {
  const data_block* dc = static_cast<const data_block*>(d);
  // Index 0 is printed as the outermost block, with no condition; other blocks show their
  // condition at both the opening and the closing brace.
  if (dc->context_ndx == 0) {
    fputs("config {\n", stdout);
  } else {
    print_cond(dc);
    fputs(" {\n", stdout);
    arr_print_indent(depth + 1);
    printf("# block %d\n", dc->context_ndx);
  }
  size_t maxlen = arr_max_key_length(dc->value);
  for (size_t i = 0; i < dc->value->used; ++i) {
    const data_value* v = dc->value->data[i];
    arr_print_indent(depth + 1);
    fwrite(v->key->ptr, 1, buf_length(v->key), stdout);
    // Pads keys so the equals signs line up: with maxlen 12, a 4-byte key gets 8 spaces.
    for (size_t j = buf_length(v->key); j < maxlen; ++j) fputc(' ', stdout);
    fputs(" = ", stdout);
    v->fn->print(v, depth + 1);
    fputc('\n', stdout);
  }
  fputc('\n', stdout);
  for (size_t i = 0; i < dc->children.used; ++i) {
    const data_block* child = dc->children.ptr[i];
    // A child with a prev is an else branch, printed by its predecessor through next below;
    // without this skip it would appear twice.
    if (child->prev) continue;
    fputc('\n', stdout);
    arr_print_indent(depth + 1);
    child->fn->print(child, depth + 1);
    fputc('\n', stdout);
  }
  arr_print_indent(depth);
  fputc('}', stdout);
  if (dc->context_ndx) {
    fputs(" # end of ", stdout);
    print_cond(dc);
  }
  if (dc->next) {
    fputc('\n', stdout);
    arr_print_indent(depth);
    fputs("else ", stdout);
    // Uses the same depth because an else branch is a sibling, not a nested block. Each branch
    // prints its own successor, so the recursion ends at the block whose next is null.
    dc->next->fn->print(dc->next, depth);
  }
}

const data_methods kMethods = {config_copy, config_free, config_reset, config_merge, config_print};

data_value* config_copy(const data_value* s) {
  const data_block* src = static_cast<const data_block*>(s);
  data_block* ds = data_block_init();
  if (!buf_is_unset(src->key)) buf_assign_buffer(ds->key, src->key);
  if (!buf_is_unset(src->comp_key)) buf_assign_buffer(ds->comp_key, src->comp_key);
  // Releases the empty array from data_block_init before the copied one replaces it.
  arr_free(ds->value);
  ds->value = arr_copy(src->value);
  ds->generated_key = src->generated_key;
  return ds;
}

}  // namespace

data_block* data_block_init() {
  data_block* ds = static_cast<data_block*>(calloc(1, sizeof(data_block)));
  force_assert(NULL != ds);
  ds->type = TYPE_CONFIG;
  ds->key = buf_new();
  ds->comp_key = buf_new();
  ds->op = buf_new();
  ds->string = buf_new();
  ds->value = arr_new();
  ds->fn = &kMethods;
  return ds;
}

}  // namespace httpd
