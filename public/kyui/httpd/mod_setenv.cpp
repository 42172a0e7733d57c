/*
 * Adds configured pairs to a request's headers, its environment and its response headers. Start-up
 * gives each configuration block three arrays, which stay owned by the block; the uri_clean hook
 * picks the ones that apply and copies their pairs into the connection. A marker in the
 * connection's plugin_ctx slot records that this was done, and the connection_reset hook clears it
 * so that the next request gets its pairs too.
 */
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Fixed request headers, response headers and environment variables.
namespace httpd {

namespace {

struct setenv_options {
  array* request_header;
  array* response_header;
  array* environment;
};

struct setenv_data {
  size_t id;
  std::vector<setenv_options> blocks;
  setenv_options conf;
};

void* setenv_init() { return new setenv_data(); }

int setenv_free(server*, void* d) {
  setenv_data* p = static_cast<setenv_data*>(d);
  for (setenv_options& o : p->blocks) {
    arr_free(o.request_header);
    arr_free(o.response_header);
    arr_free(o.environment);
  }
  delete p;
  return HANDLER_GO_ON;
}

int setenv_set_defaults(server* srv, void* d) {
  setenv_data* p = static_cast<setenv_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    setenv_options o = {arr_new(), arr_new(), arr_new()};
    // The copy in blocks holds the same three pointers, so the values read below reach it. Storing
    // it before the parsing also lets setenv_free release the arrays when parsing fails.
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"setenv.add-request-header", o.request_header, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"setenv.add-response-header", o.response_header, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"setenv.add-environment", o.environment, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

void insert_pairs(array* dst, const array* pairs) {
  for (size_t i = 0; i < pairs->used; ++i) {
    const data_string* src = static_cast<const data_string*>(pairs->data[i]);
    // Each pair is copied because the source element still belongs to the configuration and is
    // needed for later requests.
    data_string* ds = data_string_init();
    buf_assign_buffer(ds->key, src->key);
    buf_assign_buffer(ds->value, src->value);
    arr_insert(dst, ds);
  }
}

int setenv_uri_clean(server* srv, connection* con, void* d) {
  setenv_data* p = static_cast<setenv_data*>(d);
  // Once per request, also when the core restarts it internally.
  void*& applied = con->plugin_ctx[p->id];
  if (applied) return HANDLER_GO_ON;
  // Any non-null pointer would do as the marker. Without it, a second pass would add the response
  // headers again.
  applied = p;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const setenv_options& o) {
    if (block_sets(s, "setenv.add-request-header")) p->conf.request_header = o.request_header;
    if (block_sets(s, "setenv.add-response-header")) p->conf.response_header = o.response_header;
    if (block_sets(s, "setenv.add-environment")) p->conf.environment = o.environment;
  });
  // The loops read the arrays without a null check, so they rely on the merge having left all
  // three pointers in conf set.
  insert_pairs(con->request_headers, p->conf.request_header);
  insert_pairs(con->environment, p->conf.environment);
  for (size_t i = 0; i < p->conf.response_header->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(p->conf.response_header->data[i]);
    resp_header_add(con, ds->key->ptr, buf_length(ds->key), ds->value->ptr, buf_length(ds->value));
  }
  return HANDLER_GO_ON;
}

int setenv_reset(server*, connection* con, void* d) {
  // Must clear the same slot that setenv_uri_clean marks, or later requests on this connection
  // would go without their pairs.
  con->plugin_ctx[static_cast<setenv_data*>(d)->id] = nullptr;
  return HANDLER_GO_ON;
}

}  // namespace

int mod_setenv_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("setenv");
  p->init = setenv_init;
  p->set_defaults = setenv_set_defaults;
  p->cleanup = setenv_free;
  p->uri_clean = setenv_uri_clean;
  p->connection_reset = setenv_reset;
  return 0;
}

}  // namespace httpd
