#pragma once
#include <string.h>

#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/server.h"

// Shared by the modules: per-block option records and their selection for one request.
namespace httpd {

/// The options of one request: block 0, then take(settings, record) for every matching
/// conditional block, which copies the fields whose keys that block sets.
template <class Opt, class Take>
void options_select(server* srv, connection* con, const std::vector<Opt>& blocks, Opt* conf, Take take) {
  *conf = blocks[0];
  for (size_t i = 1; i < srv->config_context->used && i < blocks.size(); ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    if (cond_matches(srv, con, dc)) take(dc->value, blocks[i]);
  }
}

inline bool block_sets(const array* settings, const char* key) { return arr_get(settings, key) != nullptr; }

inline const buffer* list_value(const array* a, size_t i) { return static_cast<const data_string*>(a->data[i])->value; }

/// True when end is a non-empty ending of s (bytes, or ASCII case folded).
inline bool ends_with(const buffer* s, const buffer* end, bool caseless) {
  const size_t sl = buf_length(s), el = buf_length(end);
  if (el == 0 || el > sl) return false;
  return caseless ? caseless_compare(s->ptr + sl - el, el, end->ptr, el) == 0
                  : memcmp(s->ptr + sl - el, end->ptr, el) == 0;
}

}  // namespace httpd

namespace httpd {

/// Simplifies path in place; true when it then is root itself or lies below it.
inline bool path_stays_under(buffer* path, const buffer* root) {
  buf_path_simplify(path, path);
  size_t rl = buf_length(root);
  while (rl > 1 && root->ptr[rl - 1] == '/') --rl;
  const size_t pl = buf_length(path);
  if (pl < rl || memcmp(path->ptr, root->ptr, rl) != 0) return false;
  return pl == rl || path->ptr[rl] == '/' || (rl == 1 && root->ptr[0] == '/');
}

}  // namespace httpd
