#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// HTTP gateway: passes requests of a route on to other HTTP servers, HTTP/1.0 with one
// request per connection, balancing over a route's servers. Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_proxy";

enum { BALANCE_FAIR = 1, BALANCE_HASH = 2, BALANCE_RR = 3 };
enum { ST_INIT, ST_CONNECT, ST_PREPARE_WRITE, ST_WRITE, ST_READ };

constexpr size_t kMaxHeader = 65536;  // an answer's header must end within this
constexpr time_t kDisableSeconds = 4;

struct proxy_server {
  buffer* key = buf_new();
  buffer* host = buf_new();
  unsigned short port = 80;
  bool disabled = false;
  time_t disabled_since = 0;
  int usage = 0;
  ~proxy_server() {
    buf_delete(key);
    buf_delete(host);
  }
};

struct proxy_route {
  buffer* key = buf_new();
  std::vector<proxy_server*> servers;
  int last_used = 0;  // round-robin
  ~proxy_route() {
    for (proxy_server* s : servers) delete s;
    buf_delete(key);
  }
};

struct proxy_options {
  std::vector<proxy_route*>* routes;
  short debug;
  int balance;
};

struct proxy_plugin_data {
  size_t id;
  std::vector<proxy_options> blocks;
  proxy_options conf{};
};

struct hctx {
  int state = ST_INIT;
  time_t state_time = 0;
  proxy_server* host = nullptr;
  connection* con = nullptr;
  proxy_plugin_data* plugin = nullptr;
  server* srv = nullptr;
  int fd = -1;
  int fde_ndx = -1;
  std::string rb;  // answer bytes not yet passed on
  chunk_queue* wb = cq_new();
  off_t request_length = 0;
  off_t sent = 0;
  off_t body_length = -1;  // the answer's Content-Length, -1 until known
  off_t body_got = 0;
  short debug = 0;
  ~hctx() { cq_free(wb); }
};

// ---- configuration

const char kExpected[] = "expected ( \"ext\" => ( \"backend-label\" => ( \"key\" => \"value\" )))";

int proxy_set_defaults(server* srv, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  buffer* balance = buf_new();
  auto fail = [&] {
    buf_delete(balance);
    return HANDLER_ERROR;
  };
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_config* dc = static_cast<const data_config*>(srv->config_context->data[i]);
    p->blocks.push_back({new std::vector<proxy_route*>(), 0, BALANCE_FAIR});
    proxy_options& o = p->blocks.back();
    unsigned short debug = 0;
    buf_clear(balance);
    const config_values_t table[] = {{"proxy.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {"proxy.debug", &debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                     {"proxy.balance", balance, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return fail();
    o.debug = static_cast<short>(debug);
    if (buf_is_empty(balance) || buf_equal_bytes(balance, "fair", 4)) {
      o.balance = BALANCE_FAIR;
    } else if (buf_equal_bytes(balance, "round-robin", 11)) {
      o.balance = BALANCE_RR;
    } else if (buf_equal_bytes(balance, "hash", 4)) {
      o.balance = BALANCE_HASH;
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sb", "proxy.balance has to be one of: fair, round-robin, hash, but not:", balance);
      return fail();
    }
    const data_value* du = arr_get(dc->value, "proxy.server");
    if (!du) continue;
    if (du->type != TYPE_ARRAY) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "unexpected type for key: ", "proxy.server", kExpected);
      return fail();
    }
    const array* routes = static_cast<const data_array*>(du)->value;
    for (size_t j = 0; j < routes->used; ++j) {
      const data_value* dr = routes->data[j];
      if (dr->type != TYPE_ARRAY) {
        errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key: ", "proxy.server", "[", dr->key,
                       std::string("](string); ").append(kExpected).c_str());
        return fail();
      }
      const array* servers = static_cast<const data_array*>(dr)->value;
      for (size_t k = 0; k < servers->used; ++k) {
        const data_value* ds = servers->data[k];
        if (ds->type != TYPE_ARRAY) {
          errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key:", "proxy.server", "[", ds->key,
                         std::string("](string); ").append(kExpected).c_str());
          return fail();
        }
        proxy_server* s = new proxy_server();
        buf_assign_buffer(s->key, ds->key);
        const config_values_t stable[] = {{"host", s->host, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
                                          {"port", &s->port, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                          {nullptr, nullptr, 0, 0}};
        if (conf_store_values(srv, static_cast<const data_array*>(ds)->value, stable, T_CONFIG_SCOPE_CONNECTION) != 0) {
          delete s;
          return fail();
        }
        if (buf_is_empty(s->host)) {
          errorlog_write(srv, kSrc, __LINE__, "ssbbs", "missing key (string):", "proxy.server", dr->key, ds->key, "host");
          delete s;
          return fail();
        }
        proxy_route* route = nullptr;
        for (proxy_route* r : *o.routes) {
          if (buf_equal(r->key, dr->key)) route = r;
        }
        if (!route) {
          route = new proxy_route();
          buf_assign_buffer(route->key, dr->key);
          o.routes->push_back(route);
        }
        route->servers.push_back(s);
      }
    }
  }
  buf_delete(balance);
  return HANDLER_GO_ON;
}

void* proxy_init() { return new proxy_plugin_data(); }

int proxy_cleanup(server*, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  for (proxy_options& o : p->blocks) {
    for (proxy_route* r : *o.routes) delete r;
    delete o.routes;
  }
  delete p;
  return HANDLER_GO_ON;
}

int proxy_trigger(server* srv, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  for (proxy_options& o : p->blocks) {
    for (proxy_route* r : *o.routes) {
      for (proxy_server* s : r->servers) {
        if (s->disabled && srv->cur_ts - s->disabled_since > kDisableSeconds) {
          s->disabled = false;
          errorlog_write(srv, kSrc, __LINE__, "sbd", "proxy - re-enabled:", s->host, static_cast<int>(s->port));
        }
      }
    }
  }
  return HANDLER_GO_ON;
}

// ---- route and server choice

void patch(server* srv, connection* con, proxy_plugin_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const proxy_options& o) {
    if (block_sets(s, "proxy.server")) p->conf.routes = o.routes;
    if (block_sets(s, "proxy.debug")) p->conf.debug = o.debug;
    if (block_sets(s, "proxy.balance")) p->conf.balance = o.balance;
  });
}

uint32_t crc_of(const buffer* b) {
  if (buf_is_empty(b)) return 0;
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b->ptr), static_cast<uInt>(buf_length(b))));
}

// The server for one request, or -1.
int choose_server(server* srv, connection* con, proxy_route* route, const proxy_options& o) {
  const std::vector<proxy_server*>& list = route->servers;
  const int n = static_cast<int>(list.size());
  if (n == 0) return -1;
  if (n == 1) return list[0]->disabled ? -1 : 0;
  int chosen = -1;
  switch (o.balance) {
    case BALANCE_HASH: {
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy - used hash balancing, hosts:", n);
      uint32_t best = 0;
      for (int i = 0; i < n; ++i) {
        if (list[i]->disabled) continue;
        const uint32_t v = crc_of(con->uri_path) + crc_of(list[i]->host) + crc_of(con->uri_authority);
        if (o.debug) {
          errorlog_write(srv, kSrc, __LINE__, "sbbbd", "proxy - election:", con->uri_path, list[i]->host,
                         con->uri_authority, static_cast<int>(v));
        }
        if (chosen < 0 || v > best) {
          chosen = i;
          best = v;
        }
      }
      break;
    }
    case BALANCE_RR: {
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - used round-robin balancing");
      const int last = route->last_used < 0 ? 0 : route->last_used;
      for (int i = last + 1; i < n && chosen < 0; ++i) {
        if (!list[i]->disabled) chosen = i;
      }
      for (int i = 0; i <= last && i < n && chosen < 0; ++i) {
        if (!list[i]->disabled) chosen = i;
      }
      route->last_used = chosen;
      break;
    }
    default:
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - used fair balancing");
      for (int i = 0; i < n; ++i) {
        if (!list[i]->disabled && (chosen < 0 || list[i]->usage < list[chosen]->usage)) chosen = i;
      }
      break;
  }
  return chosen;
}

int handle_fdevent(server* srv, void* ctx, int revents);

// Finds the route and server and takes the request; *finished* with 500 when every
// server of the route is out of use.
int take_request(server* srv, connection* con, proxy_plugin_data* p) {
  patch(srv, con, p);
  if (buf_is_empty(con->uri_path)) return HANDLER_ERROR;
  const short debug = p->conf.debug;
  if (debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - start");
  proxy_route* route = nullptr;
  const size_t pl = buf_length(con->uri_path);
  for (proxy_route* r : *p->conf.routes) {
    const size_t kl = buf_length(r->key);
    if (kl == 0 || kl > pl) continue;
    if (r->key->ptr[0] == '/' ? memcmp(con->uri_path->ptr, r->key->ptr, kl) == 0 : ends_with(con->uri_path, r->key, false)) {
      route = r;
      break;
    }
  }
  if (!route) {
    if (con->mode == static_cast<int>(p->id)) con->mode = DIRECT;
    return HANDLER_GO_ON;
  }
  if (debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - ext found");
  const int chosen = choose_server(srv, con, route, p->conf);
  if (chosen < 0) {
    con->http_status = 500;
    con->mode = DIRECT;
    errorlog_write(srv, kSrc, __LINE__, "sb", "no proxy-handler found for:", con->uri_path);
    return HANDLER_FINISHED;
  }
  hctx* hc = new hctx();
  hc->host = route->servers[static_cast<size_t>(chosen)];
  hc->con = con;
  hc->plugin = p;
  hc->srv = srv;
  hc->debug = debug;
  hc->state_time = srv->cur_ts;
  ++hc->host->usage;
  con->plugin_ctx[p->id] = hc;
  con->mode = static_cast<int>(p->id);
  if (debug) errorlog_write(srv, kSrc, __LINE__, "sbd", "proxy - found a host", hc->host->host, static_cast<int>(hc->host->port));
  return HANDLER_GO_ON;
}

int proxy_uri_clean(server* srv, connection* con, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  if (con->mode != DIRECT || con->response_started) return HANDLER_GO_ON;
  return take_request(srv, con, p);
}

// ---- forwarding

void close_backend(hctx* hc) {
  if (hc->fd < 0) return;
  fdevent_remove(hc->srv->ev, &hc->fde_ndx, hc->fd);
  fdevent_detach(hc->srv->ev, hc->fd);
  close(hc->fd);
  --hc->srv->fds_in_use;
  hc->fd = -1;
  hc->fde_ndx = -1;
}

void release(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  proxy_plugin_data* p = hc->plugin;
  close_backend(hc);
  if (hc->host) --hc->host->usage;
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

// Takes the server out of use and hands the request back for another choice.
int fail_over(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  const int id = static_cast<int>(hc->plugin->id);
  errorlog_write(srv, kSrc, __LINE__, "sbdd", "proxy-server disabled:", hc->host->host, static_cast<int>(hc->host->port), hc->fd);
  hc->host->disabled = true;
  hc->host->disabled_since = srv->cur_ts;
  con->mode = DIRECT;
  release(hc);
  con->mode = id;
  return HANDLER_COMEBACK;
}

bool fill_address(server* srv, const proxy_server* s, sockaddr_storage* ss, socklen_t* len) {
  memset(ss, 0, sizeof *ss);
  const char* h = s->host->ptr;
  if (strchr(h, '/')) {
    sockaddr_un* un = reinterpret_cast<sockaddr_un*>(ss);
    if (buf_length(s->host) + 1 > sizeof un->sun_path) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "ERROR: Unix Domain socket filename too long:", s->host);
      return false;
    }
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, h, buf_length(s->host) + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + buf_length(s->host) + 1);
    return true;
  }
  if (strchr(h, ':')) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(s->port);
    *len = sizeof *a;
    return inet_pton(AF_INET6, h, &a->sin6_addr) == 1;
  }
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(s->port);
  *len = sizeof *a;
  // no name look-up: a text that is no address makes the connect fail
  return inet_pton(AF_INET, h, &a->sin_addr) == 1;
}

std::string text(const buffer* b) { return std::string(b && b->ptr ? b->ptr : "", buf_length(b)); }

void build_request(server* srv, connection* con, hctx* hc) {
  std::string req;
  const char* method = http_method_name(con->request_method);
  req.append(method ? method : "GET").append(" ").append(text(con->request_uri)).append(" HTTP/1.0\r\n");
  // the forwarding headers join the client's, a name already there gets ", " and the value
  const char* client = sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->cur_ts);
  struct Added {
    const char* name;
    std::string value;
    bool merged;
  };
  std::vector<Added> added = {{"X-Forwarded-For", client, false}};
  if (!buf_is_unset(con->http_host)) added.push_back({"X-Host", text(con->http_host), false});
  added.push_back({"X-Forwarded-Proto", text(con->uri_scheme), false});
  for (size_t i = 0; i < con->request_headers->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->request_headers->data[i]);
    if (buf_is_empty(ds->key)) continue;
    std::string value = text(ds->value);
    for (Added& a : added) {
      if (!a.merged && buf_equal_caseless_cstr(ds->key, a.name, strlen(a.name))) {
        value = value.empty() ? a.value : value + ", " + a.value;
        a.merged = true;
      }
    }
    if (value.empty()) continue;
    if (buf_equal_caseless_cstr(ds->key, "Connection", 10) || buf_equal_caseless_cstr(ds->key, "Proxy-Connection", 16) ||
        buf_equal_caseless_cstr(ds->key, "Proxy", 5)) {
      continue;
    }
    req.append(text(ds->key)).append(": ").append(value).append("\r\n");
  }
  for (const Added& a : added) {
    if (!a.merged && !a.value.empty()) req.append(a.name).append(": ").append(a.value).append("\r\n");
  }
  req.append("Connection: close\r\n\r\n");
  cq_append_mem(hc->wb, req.data(), req.size());
  hc->request_length = static_cast<off_t>(req.size()) + con->content_length;
  chunk_queue* body = con->request_content_queue;
  cq_move(hc->wb, body, cq_length(body));
  cq_drop_finished(body);
}

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  proxy_server* s = hc->host;
  if (buf_is_empty(s->host) || s->port == 0) return fail_over(hc);
  switch (hc->state) {
    case ST_INIT: {
      sockaddr_storage ss;
      socklen_t len = 0;
      const bool addr_ok = fill_address(srv, s, &ss, &len);
      const int family = strchr(s->host->ptr, '/') ? AF_UNIX : strchr(s->host->ptr, ':') ? AF_INET6 : AF_INET;
      int fd = fdevent_socket(srv->ev, family);
      if (fd < 0) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed: ", strerror(errno));
        return fail_over(hc);
      }
      hc->fd = fd;
      hc->fde_ndx = -1;
      ++srv->fds_in_use;
      fdevent_attach(srv->ev, fd, handle_fdevent, hc);
      if (!addr_ok) {
        errorlog_write(srv, kSrc, __LINE__, "sdsd", "connect failed:", fd, strerror(EINVAL), EINVAL);
        return fail_over(hc);
      }
      if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (errno == EINPROGRESS || errno == EALREADY) {
          if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect delayed:", fd);
          hc->state = ST_CONNECT;
          hc->state_time = srv->cur_ts;
          fdevent_set_events(srv->ev, &hc->fde_ndx, fd, FDEVENT_OUT);
          return HANDLER_WAIT_FOR_EVENT;
        }
        errorlog_write(srv, kSrc, __LINE__, "sdsd", "connect failed:", fd, strerror(errno), errno);
        return fail_over(hc);
      }
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", fd);
      hc->state = ST_PREPARE_WRITE;
    }
      // fall through
    case ST_PREPARE_WRITE:
      if (hc->state == ST_PREPARE_WRITE) {
        build_request(srv, con, hc);
        fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
        hc->state = ST_WRITE;
        hc->state_time = srv->cur_ts;
      }
      // fall through
    case ST_WRITE: {
      if (hc->state != ST_WRITE) return HANDLER_WAIT_FOR_EVENT;
      const off_t before = cq_length(hc->wb);
      const int rc = srv->writer(srv, con, hc->fd, hc->wb, 262144);
      hc->sent += before - cq_length(hc->wb);
      cq_drop_finished(hc->wb);
      if (rc < 0) {
        if (errno == EPIPE || errno == ECONNRESET || rc == -2) {
          errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed, remote connection close:", strerror(errno), errno);
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
        }
        return fail_over(hc);
      }
      if (hc->sent >= hc->request_length) {
        shutdown(hc->fd, SHUT_WR);
        fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
        hc->state = ST_READ;
        hc->state_time = srv->cur_ts;
      } else {
        fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, cq_is_empty(hc->wb) ? FDEVENT_IN : FDEVENT_IN | FDEVENT_OUT);
      }
      return HANDLER_WAIT_FOR_EVENT;
    }
    default:
      return HANDLER_WAIT_FOR_EVENT;
  }
}

// ---- the answer

bool parse_length(const std::string& v, off_t* out) {
  if (v.empty()) return false;
  unsigned long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    if (n > (0x7fffffffffffffffULL - 9) / 10) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  *out = static_cast<off_t>(n);
  return true;
}

// The answer's status line and header lines; false when they cannot be framed.
bool parse_header(connection* con, const std::string& head) {
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      const size_t sp = line.find(' ');
      int status = 502;
      if (sp != std::string::npos) {
        const char* digits = line.c_str() + sp + 1;
        if (*digits >= '0' && *digits <= '9') {
          const long s = strtol(digits, nullptr, 10);
          if (s >= 100 && s <= 999) status = static_cast<int>(s);
        }
      }
      con->http_status = status;
      con->response_header_flags |= 1;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    const std::string value = line.substr(v);
    auto is = [&](const char* n) { return name.size() == strlen(n) && caseless_compare(name.data(), name.size(), n, name.size()) == 0; };
    if (is("Connection")) continue;
    if (is("Date")) {
      con->response_header_flags |= 8;
    } else if (is("Location")) {
      con->response_header_flags |= 16;
    } else if (is("Content-Length")) {
      off_t n = 0;
      if (!parse_length(value, &n)) return false;
      con->response_content_length = n;
      con->response_header_flags |= 4;
    }
    resp_header_add(con, name.data(), name.size(), value.data(), value.size());
  }
  return true;
}

int end_with_status(hctx* hc, int status) {
  connection* con = hc->con;
  con->http_status = status;
  con->mode = DIRECT;
  arr_reset(con->response_headers);
  release(hc);
  return HANDLER_FINISHED;
}

// Hands body bytes on; true once a Content-Length's worth has come (the answer is whole).
bool pass_body(server* srv, hctx* hc, const char* mem, size_t len, int* rc) {
  *rc = len ? body_append_mem(srv, hc->con, mem, len) : 0;
  hc->body_got += static_cast<off_t>(len);
  return hc->body_length >= 0 && hc->body_got >= hc->body_length;
}

int read_answer(server* srv, hctx* hc) {
  connection* con = hc->con;
  // no size query first: a short read means the socket is drained for now
  size_t want = 16384;
  if (con->conf.stream_response_body & 2) {
    const off_t queued = cq_length(con->write_queue);
    if (queued + static_cast<off_t>(want) > 61440 && !con->is_writable) {
      fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
    }
    if (queued >= 65535) return HANDLER_GO_ON;
    if (want > static_cast<size_t>(65535 - queued)) want = static_cast<size_t>(65535 - queued);
  }
  const size_t old = hc->rb.size();
  hc->rb.resize(old + want);
  const ssize_t r = read(hc->fd, &hc->rb[old], want);
  hc->rb.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
  if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy - read:", static_cast<int>(r));
  if (r < 0) {
    if (errno == EAGAIN || errno == EINTR) {
      fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
    errorlog_write(srv, kSrc, __LINE__, "sds", "unexpected end-of-file (perhaps the proxy process died):", hc->fd, strerror(errno));
    response_backend_failed(srv, con);
    release(hc);
    return HANDLER_FINISHED;
  }
  if (r == 0) {
    if (!con->response_started) return end_with_status(hc, 502);  // closed before a whole header
    release(hc);
    return HANDLER_FINISHED;
  }
  int rc = 0;
  if (con->response_started) {
    const bool whole = pass_body(srv, hc, hc->rb.data(), hc->rb.size(), &rc);
    hc->rb.clear();
    if (rc != 0 || whole) {
      release(hc);
      return HANDLER_FINISHED;
    }
    return HANDLER_GO_ON;
  }
  const size_t end = hc->rb.find("\r\n\r\n");
  if (end == std::string::npos || end > kMaxHeader) {
    if (hc->rb.size() > kMaxHeader) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
      return end_with_status(hc, 502);
    }
    return HANDLER_GO_ON;
  }
  if (!parse_header(con, hc->rb.substr(0, end + 4)) || con->http_status == 502) return end_with_status(hc, 502);
  con->response_started = 1;
  // with a length the answer is whole when that much has come; without, when the server closes
  if (con->response_header_flags & 4) hc->body_length = con->response_content_length;
  const bool whole = pass_body(srv, hc, hc->rb.data() + end + 4, hc->rb.size() - end - 4, &rc);
  if (rc != 0) {
    con->response_started = 0;
    release(hc);
    return HANDLER_FINISHED;
  }
  hc->rb.clear();
  if (whole) {
    release(hc);
    return HANDLER_FINISHED;
  }
  return HANDLER_GO_ON;
}

int handle_fdevent(server* srv, void* ctx, int revents) {
  hctx* hc = static_cast<hctx*>(ctx);
  connection* con = hc->con;
  joblist_append(srv, con);
  if (revents & FDEVENT_IN) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy: fdevent-in", hc->state);
    if (read_answer(srv, hc) != HANDLER_GO_ON) return HANDLER_FINISHED;
    if (!(revents & FDEVENT_OUT)) return HANDLER_FINISHED;
  }
  if (revents & FDEVENT_OUT) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy: fdevent-out", hc->state);
    if (hc->state == ST_CONNECT) {
      int err = 0;
      socklen_t el = sizeof err;
      if (getsockopt(hc->fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "getsockopt failed:", strerror(errno));
        fail_over(hc);
        return HANDLER_FINISHED;
      }
      if (err != 0) {
        // the request goes to another server rather than waiting for nothing
        errorlog_write(srv, kSrc, __LINE__, "sssd", "establishing connection failed:", strerror(err), "port:",
                       static_cast<int>(hc->host->port));
        fail_over(hc);
        return HANDLER_FINISHED;
      }
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - connect - delayed success");
      hc->state = ST_PREPARE_WRITE;
    }
    send_step(srv, hc);
    return HANDLER_FINISHED;
  }
  if (revents & FDEVENT_HUP) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy: fdevent-hup", hc->state);
    if (hc->state == ST_CONNECT) {
      fail_over(hc);
    } else {
      read_answer(srv, hc);  // what is left; the next event ends the answer
    }
  } else if (revents & FDEVENT_ERR) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "proxy-FDEVENT_ERR, but no HUP", revents);
    response_backend_failed(srv, con);
    release(hc);
  }
  return HANDLER_FINISHED;
}

int proxy_subrequest(server* srv, connection* con, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  if (con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (!hc) {
    if (con->response_started || con->response_complete) return HANDLER_GO_ON;  // answered
    // handed back after a failed server: choose again, passing over the disabled ones
    con->mode = DIRECT;
    const int r = take_request(srv, con, p);
    if (r != HANDLER_GO_ON) return r;
    hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
    if (!hc) return HANDLER_GO_ON;
  }
  if ((con->conf.stream_response_body & 2) && con->response_started && hc->fd >= 0) {
    if (cq_length(con->write_queue) > 61440) fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
    else fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
  }
  if (hc->state == ST_READ || hc->state == ST_CONNECT) return HANDLER_WAIT_FOR_EVENT;
  if (hc->state == ST_WRITE && !cq_is_empty(hc->wb)) return HANDLER_WAIT_FOR_EVENT;
  return send_step(srv, hc);
}

int proxy_connection_reset(server*, connection* con, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (hc) release(hc);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_proxy_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("proxy");
  p->init = proxy_init;
  p->set_defaults = proxy_set_defaults;
  p->cleanup = proxy_cleanup;
  p->trigger = proxy_trigger;
  p->uri_clean = proxy_uri_clean;
  p->subrequest = proxy_subrequest;
  p->connection_close = proxy_connection_reset;
  p->connection_reset = proxy_connection_reset;
  return 0;
}

}  // namespace httpd
