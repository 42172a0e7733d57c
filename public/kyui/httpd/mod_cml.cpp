/*
 * Reads the cml settings of each configuration block, merges the ones that apply to a request, and
 * ends a matching request with status 500. Two hooks decide on a match: cml_physical by the merged
 * power magnet, cml_subrequest_start by the ending of the physical path. Both call cml_select
 * before they look at p->conf, since that one slot is reused for every request, and both finish in
 * script_failed.
 */
#include <string>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// The cache-script module. This build has no script engine and no memcache client, so a
// script request (by its ending, or every request with a "power magnet") answers 500.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_cml";

struct cml_options {
  buffer* extension;
  array* memcache_hosts;
  buffer* memcache_namespace;
  buffer* power_magnet;
};

// Each entry of blocks owns its buffers and its array. conf only borrows those pointers, so
// cml_free releases the blocks' members and the three buffers below but nothing through conf.
struct cml_data {
  size_t id;
  std::vector<cml_options> blocks;
  cml_options conf;
  buffer* basedir = buf_new();
  buffer* baseurl = buf_new();
  buffer* trigger_handler = buf_new();
};

void* cml_init() { return new cml_data(); }

int cml_free(server*, void* d) {
  cml_data* p = static_cast<cml_data*>(d);
  for (cml_options& o : p->blocks) {
    buf_delete(o.extension);
    arr_free(o.memcache_hosts);
    buf_delete(o.memcache_namespace);
    buf_delete(o.power_magnet);
  }
  buf_delete(p->basedir);
  buf_delete(p->baseurl);
  buf_delete(p->trigger_handler);
  delete p;
  return HANDLER_GO_ON;
}

int cml_set_defaults(server* srv, void* d) {
  cml_data* p = static_cast<cml_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // The entry joins blocks before its values are parsed, so an error return below still leaves
    // its buffers where cml_free finds them. The reference o holds only until the next push_back,
    // which may move the entries.
    p->blocks.push_back({buf_new(), arr_new(), buf_new(), buf_new()});
    cml_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"cml.extension", o.extension, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"cml.memcache-hosts", o.memcache_hosts, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"cml.memcache-namespace", o.memcache_namespace, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"cml.power-magnet", o.power_magnet, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    if (o.memcache_hosts->used) {
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "memcache support is not compiled in but cml.memcache-hosts is set, aborting");
      return HANDLER_ERROR;
    }
  }
  return HANDLER_GO_ON;
}

void cml_select(server* srv, connection* con, cml_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const cml_options& o) {
    // Only keys the block sets itself are taken over; a block without cml.extension leaves the
    // extension chosen so far in place.
    if (block_sets(s, "cml.extension")) p->conf.extension = o.extension;
    if (block_sets(s, "cml.memcache-hosts")) p->conf.memcache_hosts = o.memcache_hosts;
    if (block_sets(s, "cml.memcache-namespace")) p->conf.memcache_namespace = o.memcache_namespace;
    if (block_sets(s, "cml.power-magnet")) p->conf.power_magnet = o.power_magnet;
  });
  buf_clear(p->basedir);
  buf_clear(p->baseurl);
  buf_clear(p->trigger_handler);
}

// Running a script always fails here.
int script_failed(server* srv, connection* con) {
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "cache-error");
  con->http_status = 500;
  return HANDLER_COMEBACK;
}

int cml_subrequest_start(server* srv, connection* con, void* d) {
  cml_data* p = static_cast<cml_data*>(d);
  // An empty physical path is an error here, whereas cml_physical never looks at the path.
  if (buf_is_empty(con->phys_path)) return HANDLER_ERROR;
  cml_select(srv, con, p);
  if (!ends_with(con->phys_path, p->conf.extension, false)) return HANDLER_GO_ON;
  return script_failed(srv, con);
}

int cml_physical(server* srv, connection* con, void* d) {
  cml_data* p = static_cast<cml_data*>(d);
  cml_select(srv, con, p);
  // With a power magnet set, the request fails whatever its path or ending.
  if (buf_is_empty(p->conf.power_magnet)) return HANDLER_GO_ON;
  return script_failed(srv, con);
}

}  // namespace

int mod_cml_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("cache");
  p->init = cml_init;
  p->set_defaults = cml_set_defaults;
  p->cleanup = cml_free;
  p->subrequest_start = cml_subrequest_start;
  p->physical = cml_physical;
  return 0;
}

}  // namespace httpd
