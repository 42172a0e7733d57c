/*
 * Limits how many requests one client address may have in progress at a time. Setup stores one
 * option set per configuration block; for a request, the URI hook merges the sets that apply into
 * the shared conf and then walks the server's connection table, counting entries with the same
 * address. Once the count passes the limit the hook answers with a redirect or a 403 itself,
 * otherwise the request goes on. No tally is kept between requests, so nothing has to be undone
 * when a connection ends.
 */
#include <netinet/in.h>
#include <string.h>

#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Turns away a client address with too many requests in progress at once.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_evasive";

struct evasive_options {
  unsigned short max_conns;
  unsigned short silent;
  // Owned by the entry in blocks. conf merely borrows the pointer, which is why evasive_free
  // deletes it for blocks alone.
  buffer* location;
};

struct evasive_data {
  size_t id;
  std::vector<evasive_options> blocks;
  evasive_options conf;
};

void* evasive_init() { return new evasive_data(); }

int evasive_free(server*, void* d) {
  evasive_data* p = static_cast<evasive_data*>(d);
  for (evasive_options& o : p->blocks) buf_delete(o.location);
  delete p;
  return HANDLER_GO_ON;
}

int evasive_set_defaults(server* srv, void* d) {
  evasive_data* p = static_cast<evasive_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({0, 0, buf_new()});
    evasive_options& o = p->blocks.back();
    // The table points into the newest vector element. It is used within this pass alone, because
    // the next push_back may move the elements.
    const config_values_t table[] = {
        {"evasive.max-conns-per-ip", &o.max_conns, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {"evasive.silent", &o.silent, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"evasive.location", o.location, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

// Ports play no part. Families other than AF_INET are compared as IPv6, so the caller has to rule
// out the rest first.
bool same_address(const sock_addr& a, const sock_addr& b) {
  if (a.plain.sa_family != b.plain.sa_family) return false;
  if (a.plain.sa_family == AF_INET) return a.ipv4.sin_addr.s_addr == b.ipv4.sin_addr.s_addr;
  return memcmp(&a.ipv6.sin6_addr, &b.ipv6.sin6_addr, sizeof a.ipv6.sin6_addr) == 0;
}

int evasive_uri_handler(server* srv, connection* con, void* d) {
  evasive_data* p = static_cast<evasive_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const evasive_options& o) {
    if (block_sets(s, "evasive.max-conns-per-ip")) p->conf.max_conns = o.max_conns;
    if (block_sets(s, "evasive.silent")) p->conf.silent = o.silent;
    if (block_sets(s, "evasive.location")) p->conf.location = o.location;
  });
  // Zero, the value a block starts with, means no limit.
  if (p->conf.max_conns == 0) return HANDLER_GO_ON;
  const int family = con->dst_addr.plain.sa_family;
  if (family != AF_INET && family != AF_INET6) return HANDLER_GO_ON;
  size_t count = 0;
  for (size_t i = 0; i < srv->conns.used; ++i) {
    const connection* c = srv->conns.ptr[i];
    if (c->state <= CON_STATE_REQUEST_END || !same_address(c->dst_addr, con->dst_addr)) continue;
    // With max_conns 2 the first two matches continue and the third falls through to the refusal.
    // The loop does not skip con itself, so the current request counts too if its state is past
    // CON_STATE_REQUEST_END.
    if (++count <= p->conf.max_conns) continue;
    if (!p->conf.silent) {
      errorlog_write(srv, kSrc, __LINE__, "ss", sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->loop_time),
                     "turned away. Too many connections.");
    }
    if (!buf_is_empty(p->conf.location)) {
      resp_header_set(con, "Location", 8, p->conf.location->ptr, buf_length(p->conf.location));
      con->http_status = 302;
      con->response_complete = 1;
    } else {
      con->http_status = 403;
    }
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_evasive_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("evasive");
  p->init = evasive_init;
  p->set_defaults = evasive_set_defaults;
  p->cleanup = evasive_free;
  p->uri_clean = evasive_uri_handler;
  return 0;
}

}  // namespace httpd
