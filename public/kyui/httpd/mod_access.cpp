/*
 * Compares the end of a request's path with two lists and answers 403 when they rule it out. At
 * startup access_set_defaults adds one entry to blocks for each configuration block, in the same
 * order; for a request, access_uri_handler puts the lists that apply into conf and decides from
 * them. The handler is hooked in at two stages, so one request may pass through it twice, and conf
 * is working space shared by all requests.
 */
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Refuses URLs by their ending: a deny list, or an allow list that alone decides.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_access";

struct access_options {
  array* deny;
  array* allow;
};

struct access_data {
  size_t id;
  std::vector<access_options> blocks;
  // Holds borrowed pointers to lists owned by blocks, so access_free must not free them a second
  // time.
  access_options conf;
};

void* access_init() { return new access_data(); }

int access_free(server*, void* d) {
  access_data* p = static_cast<access_data*>(d);
  for (access_options& o : p->blocks) {
    arr_free(o.deny);
    arr_free(o.allow);
  }
  delete p;
  return HANDLER_GO_ON;
}

int access_set_defaults(server* srv, void* d) {
  access_data* p = static_cast<access_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    access_options o = {arr_new(), arr_new()};
    // Stored before the values are read, so access_free finds both lists even if reading fails.
    // The table holds the list pointers themselves, so growth of the vector does not disturb them.
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"url.access-deny", o.deny, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"url.access-allow", o.allow, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

int access_uri_handler(server* srv, connection* con, void* d) {
  access_data* p = static_cast<access_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const access_options& o) {
    if (block_sets(s, "url.access-deny")) p->conf.deny = o.deny;
    if (block_sets(s, "url.access-allow")) p->conf.allow = o.allow;
  });
  const bool log = con->conf.log_request_handling != 0;
  if (log) errorlog_write(srv, kSrc, __LINE__, "s", "-- mod_access_uri_handler called");
  const bool caseless = con->conf.force_lowercase_filenames != 0;
  // A non-empty allow list settles the matter and deny is not read: with allow ".html", "/a.html"
  // goes on and "/a.php" gets 403, whatever deny holds.
  if (p->conf.allow->used) {
    for (size_t i = 0; i < p->conf.allow->used; ++i) {
      if (ends_with(con->uri_path, list_value(p->conf.allow, i), caseless)) return HANDLER_GO_ON;
    }
    con->http_status = 403;
    con->mode = DIRECT;
    if (log) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "url denied as failed to match any from access_allow", con->uri_path);
    }
    return HANDLER_FINISHED;
  }
  for (size_t i = 0; i < p->conf.deny->used; ++i) {
    const buffer* end = list_value(p->conf.deny, i);
    if (!ends_with(con->uri_path, end, caseless)) continue;
    con->http_status = 403;
    con->mode = DIRECT;
    if (log) errorlog_write(srv, kSrc, __LINE__, "sb", "url denied as we match:", end);
    return HANDLER_FINISHED;
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_access_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("access");
  p->init = access_init;
  p->set_defaults = access_set_defaults;
  p->cleanup = access_free;
  p->uri_clean = access_uri_handler;
  p->subrequest_start = access_uri_handler;
  return 0;
}

}  // namespace httpd
