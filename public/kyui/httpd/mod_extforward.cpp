/*
 * Replaces the peer's address with the one a proxy reports in a request header, as long as that
 * peer is a configured forwarder. The raw-URI hook finds the header, checks the peer, picks the
 * client from the listed addresses and writes it into the connection, keeping the previous address
 * in the connection's plugin slot. The restore hook puts the saved address back when the request
 * is done or the connection is reset. Both directions drop cached condition results, since those
 * may depend on the address or the scheme.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Behind trusted proxies: the forwarded client address replaces the peer's for one request.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_extforward";

struct forward_options {
  // Both arrays belong to the entry in blocks; conf holds borrowed pointers, so forward_free
  // releases them through blocks alone.
  array* forwarder;
  array* headers;
};

struct forward_data {
  size_t id;
  std::vector<forward_options> blocks;
  forward_options conf;
};

// The peer's own address while a forwarded one is in force.
struct saved_address {
  sock_addr addr;
  // Taken over from con->dst_addr_buf, and handed back by forward_restore. In between, the
  // connection owns a separate buffer with the forwarded text.
  buffer* text;
};

void* forward_init() { return new forward_data(); }

int forward_free(server*, void* d) {
  forward_data* p = static_cast<forward_data*>(d);
  for (forward_options& o : p->blocks) {
    arr_free(o.forwarder);
    arr_free(o.headers);
  }
  delete p;
  return HANDLER_GO_ON;
}

const data_string* all_entry(const array* forwarder) {
  return static_cast<const data_string*>(arr_get(forwarder, "all"));
}

// Returns false both when there is no "all" entry and when its value is something other than
// "trust". A caller that needs to tell these apart asks all_entry first.
bool trusts_all(const array* forwarder) {
  const data_string* all = all_entry(forwarder);
  return all && buf_equal_caseless_cstr(all->value, "trust", 5);
}

int forward_set_defaults(server* srv, void* d) {
  forward_data* p = static_cast<forward_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    forward_options o = {arr_new(), arr_new()};
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"extforward.forwarder", o.forwarder, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"extforward.headers", o.headers, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    if (trusts_all(o.forwarder)) {
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "warning: extforward.forwarder trusts all peers; any client can set its own address");
    }
  }
  return HANDLER_GO_ON;
}

}  // namespace

/// The address-like tokens of a header value, left to right.
std::vector<std::string> extforward_split_addresses(const char* s) {
  std::vector<std::string> out;
  // A token begins with a hex digit or a colon, and a dot can only continue it. "::1, x, ::2"
  // gives "::1" and "::2". Nothing here checks that a token is a valid address; getaddrinfo
  // decides that in forward_uri_raw.
  auto starts = [](unsigned char c) { return is_hex(c) || c == ':'; };
  while (*s) {
    if (!starts(static_cast<unsigned char>(*s))) {
      ++s;
      continue;
    }
    const char* b = s;
    while (*s && (starts(static_cast<unsigned char>(*s)) || *s == '.')) ++s;
    out.emplace_back(b, static_cast<size_t>(s - b));
  }
  return out;
}

namespace {

// Conditions on the client address or the scheme may already have been evaluated with the old
// values. Without this, configuration blocks would go on being chosen by those results.
void reset_conditions(server* srv, connection* con) {
  cond_cache_clear_kind(srv, con, COMP_HTTP_REMOTE_IP);
  cond_cache_clear_kind(srv, con, COMP_HTTP_SCHEME);
}

void discard(saved_address* s) {
  buf_delete(s->text);
  delete s;
}

// Does nothing if the slot is empty, so it may run from both of its hooks for the same request.
// The buffer with the forwarded text is freed before the saved one takes its place, and slot is a
// reference, so clearing it clears the connection's entry.
int forward_restore(server* srv, connection* con, void* d) {
  void*& slot = con->plugin_ctx[static_cast<forward_data*>(d)->id];
  saved_address* s = static_cast<saved_address*>(slot);
  if (!s) return HANDLER_GO_ON;
  con->dst_addr = s->addr;
  buf_delete(con->dst_addr_buf);
  con->dst_addr_buf = s->text;
  delete s;
  slot = nullptr;
  reset_conditions(srv, con);
  return HANDLER_GO_ON;
}

// Configured names are tried in their order and replace the two built-in ones: with a list set,
// X-Forwarded-For is considered only if it is listed.
const data_string* find_header(connection* con, const array* names) {
  if (names->used) {
    for (size_t i = 0; i < names->used; ++i) {
      if (const data_value* h = arr_get(con->request_headers, list_value(names, i)->ptr)) {
        return static_cast<const data_string*>(h);
      }
    }
    return nullptr;
  }
  const data_value* h = arr_get(con->request_headers, "X-Forwarded-For");
  if (!h) h = arr_get(con->request_headers, "Forwarded-For");
  return static_cast<const data_string*>(h);
}

int forward_uri_raw(server* srv, connection* con, void* d) {
  forward_data* p = static_cast<forward_data*>(d);
  if (!con->request_headers || con->request_headers->used == 0) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const forward_options& o) {
    if (block_sets(s, "extforward.forwarder")) p->conf.forwarder = o.forwarder;
    if (block_sets(s, "extforward.headers")) p->conf.headers = o.headers;
  });
  const bool log = con->conf.log_request_handling != 0;
  if (log) errorlog_write(srv, kSrc, __LINE__, "s", "-- mod_extforward_uri_handler called");
  const data_string* header = find_header(con, p->conf.headers);
  if (!header) {
    if (log) errorlog_write(srv, kSrc, __LINE__, "s", "no forward header found, skipping");
    return HANDLER_GO_ON;
  }
  // Made from the socket address. For a family other than IPv4 and IPv6 it stays empty, and such a
  // peer is trusted only through the "all" entry.
  char peer[INET6_ADDRSTRLEN] = "";
  if (con->dst_addr.plain.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &con->dst_addr.ipv6.sin6_addr, peer, sizeof peer);
  } else if (con->dst_addr.plain.sa_family == AF_INET) {
    inet_ntop(AF_INET, &con->dst_addr.ipv4.sin_addr, peer, sizeof peer);
  }
  // An "all" entry decides alone. With a value other than "trust", even a peer that is listed by
  // its address is refused.
  const bool trusted = all_entry(p->conf.forwarder) ? trusts_all(p->conf.forwarder)
                                                    : peer[0] && arr_get(p->conf.forwarder, peer) != nullptr;
  if (!trusted) {
    if (log) errorlog_write(srv, kSrc, __LINE__, "sss", "remote address", peer, "is NOT a trusted proxy, skipping");
    return HANDLER_GO_ON;
  }
  const std::vector<std::string> tokens = extforward_split_addresses(header->value->ptr ? header->value->ptr : "");
  const std::string* client = nullptr;
  // Proxies add to the right end, so the search runs from there and skips known forwarders. With
  // tokens A, B, C and C listed, B is the client and A is not considered. If "all" is the sole
  // entry, no token is in the list and the last one is taken.
  for (size_t i = tokens.size(); i-- > 0;) {
    if (!arr_get(p->conf.forwarder, tokens[i].c_str())) {
      client = &tokens[i];
      break;
    }
  }
  // The header held no address, or forwarders alone: address and scheme both stay as they are.
  if (!client) return HANDLER_GO_ON;
  if (const data_value* proto = arr_get(con->request_headers, "X-Forwarded-Proto")) {
    const buffer* v = static_cast<const data_string*>(proto)->value;
    if (buf_equal_caseless_cstr(v, "https", 5)) buf_assign_cstr(con->uri_scheme, "https");
    else if (buf_equal_caseless_cstr(v, "http", 4)) buf_assign_cstr(con->uri_scheme, "http");
  }
  if (log) errorlog_write(srv, kSrc, __LINE__, "ss", "using address:", client->c_str());
  struct addrinfo hints = {}, *res = nullptr;
  // Numeric input only, so the call makes no name lookup that could hold up the server.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const int rc = getaddrinfo(client->c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    errorlog_write(srv, kSrc, __LINE__, "SSSS(S)", "could not parse ip address ", client->c_str(), " because ",
                   gai_strerror(rc), strerror(errno));
    return HANDLER_GO_ON;
  }
  if (!res) {
    errorlog_write(srv, kSrc, __LINE__, "SSS", "Problem in parsing ip address ", client->c_str(),
                   ": succeeded, but no information returned");
    return HANDLER_GO_ON;
  }
  if (res->ai_family != AF_INET && res->ai_family != AF_INET6) {
    freeaddrinfo(res);
    errorlog_write(srv, kSrc, __LINE__, "SSS", "Problem in parsing ip address ", client->c_str(),
                   ": succeeded, but unknown family");
    return HANDLER_GO_ON;
  }
  void*& slot = con->plugin_ctx[p->id];
  if (slot) {
    if (log) {
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "-- mod_extforward_uri_handler already patched this connection, resetting state");
    }
    discard(static_cast<saved_address*>(slot));
  }
  // The record takes over the text buffer, so the connection has to be given a new one below.
  slot = new saved_address{con->dst_addr, con->dst_addr_buf};
  // Zeroed first because an IPv4 address fills just part of the union; the copy is bounded by the
  // size of the destination.
  memset(&con->dst_addr, 0, sizeof con->dst_addr);
  memcpy(&con->dst_addr, res->ai_addr, res->ai_addrlen < sizeof con->dst_addr ? res->ai_addrlen : sizeof con->dst_addr);
  freeaddrinfo(res);
  con->dst_addr_buf = buf_new_cstr(client->c_str());
  if (log) errorlog_write(srv, kSrc, __LINE__, "ss", "patching con->dst_addr_buf for the accesslog:", client->c_str());
  // Comes after both the scheme and the address are in place, so that conditions evaluated from
  // here on see the new values.
  reset_conditions(srv, con);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_extforward_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("extforward");
  p->init = forward_init;
  p->set_defaults = forward_set_defaults;
  p->cleanup = forward_free;
  p->uri_raw = forward_uri_raw;
  p->request_done = forward_restore;
  p->connection_reset = forward_restore;  // also after a close
  return 0;
}

}  // namespace httpd
