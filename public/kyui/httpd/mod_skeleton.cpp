/*
 * Answers 403 when the URL path ends in one of the configured strings and otherwise lets the
 * request pass. Start-up fills one array per configuration block; the uri_clean hook selects the
 * array that applies, compares its entries in turn and stops at the first match.
 */
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// The example module: refuses URLs ending in one of the strings of "skeleton.array".
namespace httpd {

namespace {

struct skeleton_options {
  array* match;
};

struct skeleton_data {
  size_t id;
  std::vector<skeleton_options> blocks;
  skeleton_options conf;
};

void* skeleton_init() { return new skeleton_data(); }

int skeleton_free(server*, void* d) {
  skeleton_data* p = static_cast<skeleton_data*>(d);
  for (skeleton_options& o : p->blocks) arr_free(o.match);
  delete p;
  return HANDLER_GO_ON;
}

int skeleton_set_defaults(server* srv, void* d) {
  skeleton_data* p = static_cast<skeleton_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    skeleton_options o = {arr_new()};
    // Stored before parsing, so that skeleton_free finds the array even when the configuration is
    // refused. The copy shares the pointer that the table fills.
    p->blocks.push_back(o);
    const config_values_t table[] = {{"skeleton.array", o.match, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

int skeleton_uri_handler(server* srv, connection* con, void* d) {
  skeleton_data* p = static_cast<skeleton_data*>(d);
  if (con->mode != DIRECT || buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const skeleton_options& o) {
    // conf borrows the array from its block and must not free it.
    if (block_sets(s, "skeleton.array")) p->conf.match = o.match;
  });
  // An empty array refuses nothing, since the loop body does not run.
  for (size_t i = 0; i < p->conf.match->used; ++i) {
    if (ends_with(con->uri_path, list_value(p->conf.match, i), false)) {
      con->http_status = 403;
      return HANDLER_FINISHED;
    }
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_skeleton_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("skeleton");
  p->init = skeleton_init;
  p->set_defaults = skeleton_set_defaults;
  p->cleanup = skeleton_free;
  p->uri_clean = skeleton_uri_handler;
  return 0;
}

}  // namespace httpd
