/*
 * Points a request into another directory when the URL part of its physical path begins with a
 * configured key. During set-up each config block gets its own array of key and directory pairs,
 * and set-up returns an error when an earlier key hides a later one. For a request, the settings
 * that apply are gathered into one shared scratch configuration and the keys are tried in array
 * order. The first match either replaces both the base directory and the path, or ends the request
 * with 403.
 */
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Maps URL prefixes onto other directories.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_alias";

struct alias_options {
  array* url;
};

struct alias_data {
  size_t id;
  std::vector<alias_options> blocks;
  // Scratch for the current request. Its url borrows an array owned by blocks, so alias_free
  // releases the arrays through blocks alone.
  alias_options conf;
};

void* alias_init() { return new alias_data(); }

int alias_free(server*, void* d) {
  alias_data* p = static_cast<alias_data*>(d);
  for (alias_options& o : p->blocks) arr_free(o.url);
  delete p;
  return HANDLER_GO_ON;
}

// A key tried first always wins over a longer key beginning with it that comes later.
bool check_shadowed(server* srv, const array* a) {
  // This relies on sorted putting keys with a common beginning side by side, so the inner loop may
  // stop at the first key that no longer begins with this one.
  for (size_t j = 0; j < a->used; ++j) {
    const size_t sj = a->sorted[j];
    const buffer* key = a->data[sj]->key;
    const size_t kl = buf_length(key);
    for (size_t k = j + 1; k < a->used; ++k) {
      const size_t sk = a->sorted[k];
      const buffer* longer = a->data[sk]->key;
      if (buf_length(longer) < kl || memcmp(longer->ptr, key->ptr, kl) != 0) break;
      // The index into data is the order of trial: "/doc" at 0 hides "/docs" at 1, while "/docs"
      // at 0 and "/doc" at 1 can both match.
      if (sk > sj) {
        errorlog_write(srv, kSrc, __LINE__, "SBSBS", "url.alias: `", longer, "' will never match as `", key,
                       "' matched first");
        return false;
      }
    }
  }
  return true;
}

int alias_set_defaults(server* srv, void* d) {
  alias_data* p = static_cast<alias_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    alias_options o = {arr_new()};
    // Stored before parsing, so that alias_free finds the array even if a step below returns an
    // error. The copy in blocks and the local o share one array.
    p->blocks.push_back(o);
    const config_values_t table[] = {{"alias.url", o.url, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    if (o.url->used >= 2 && !check_shadowed(srv, o.url)) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

int alias_physical(server* srv, connection* con, void* d) {
  alias_data* p = static_cast<alias_data*>(d);
  if (buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const alias_options& o) {
    if (block_sets(s, "alias.url")) p->conf.url = o.url;
  });
  // Without a base directory the whole physical path is the URL part.
  size_t base = buf_length(con->phys_basedir);
  // The slash must stay with the URL part, because keys begin at it: with base "/srv/www/" and
  // path "/srv/www/docs/a", rest becomes "/docs/a".
  if (base && con->phys_basedir->ptr[base - 1] == '/') --base;
  if (base > buf_length(con->phys_path)) return HANDLER_GO_ON;
  const char* rest = con->phys_path->ptr + base;
  const size_t rest_len = buf_length(con->phys_path) - base;
  const bool caseless = con->conf.force_lowercase_filenames != 0;
  for (size_t i = 0; i < p->conf.url->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(p->conf.url->data[i]);
    const size_t kl = buf_length(ds->key);
    if (kl == 0 || kl > rest_len) continue;
    if (caseless ? caseless_compare(rest, kl, ds->key->ptr, kl) != 0 : memcmp(rest, ds->key->ptr, kl) != 0) {
      continue;
    }
    buffer* mapped = buf_new_copy(ds->value);
    buf_append(mapped, rest + kl, rest_len - kl);
    // "/docs" => "/srv/manual" must not turn /docs../x into a sibling of the directory.
    if (!path_stays_under(mapped, ds->value)) {
      buf_delete(mapped);
      con->http_status = 403;
      buf_clear(con->phys_path);
      return HANDLER_FINISHED;
    }
    buf_assign_buffer(con->phys_basedir, ds->value);
    buf_move(con->phys_path, mapped);
    buf_delete(mapped);
    return HANDLER_GO_ON;
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_alias_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("alias");
  p->init = alias_init;
  p->set_defaults = alias_set_defaults;
  p->cleanup = alias_free;
  p->physical = alias_physical;
  return 0;
}

}  // namespace httpd
