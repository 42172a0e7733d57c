#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/gateway.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// HTTP gateway: passes requests of a route on to other HTTP servers, HTTP/1.0 with one
// request per connection. Routes, servers (hosts of the gateway core with one remote
// process each, disabled for a few seconds after a failure) and the three balancing
// methods are the core's (gateway.h); this file holds the HTTP request and answer.
// Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_proxy";

enum { BALANCE_FAIR = 1, BALANCE_HASH = 2, BALANCE_RR = 3 };
enum { ST_INIT = GW_REQ_INIT, ST_CONNECT = GW_REQ_CONNECT, ST_PREPARE_WRITE = GW_REQ_PREPARE_WRITE, ST_WRITE = GW_REQ_WRITE,
       ST_READ = GW_REQ_READ };

constexpr size_t kMaxHeader = 32768;  // read this far without a header's end: 502
constexpr time_t kDisableSeconds = 4;

// Only addresses: the proxy starts no process.
const gw_flavour kFlavour = {kSrc, "proxy", {1, 0, 0, 0, 0}, 0, false, false, true, false, false,
                             false, true, "", nullptr, nullptr};

struct proxy_options {
  gw_routes* routes;
  short debug;
  int balance;
};

struct proxy_plugin_data {
  size_t id;
  std::vector<proxy_options> blocks;
  proxy_options conf{};
};

struct hctx : gw_request {
  gw_host* host = nullptr;
  proxy_plugin_data* plugin = nullptr;
  std::string rb;  // answer bytes not yet passed on
  off_t body_length = -1;  // the answer's Content-Length, -1 until known
  off_t body_got = 0;
  short debug = 0;
  hctx(server* s, connection* c) : gw_request(s, c) {}
};

// ---- configuration

// One server of a route: a host with one remote process at the host text's address.
int read_server(server* srv, proxy_options* o, const buffer* route_key, const buffer* label, const array* keys) {
  gw_host* h = new gw_host();
  buf_assign_buffer(h->label, label);
  h->port = 80;
  const config_values_t table[] = {{"host", h->host, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
                                   {"port", &h->port, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                   {nullptr, nullptr, 0, 0}};
  if (conf_store_values(srv, keys, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
    delete h;
    return -1;
  }
  if (buf_is_empty(h->host)) {
    errorlog_write(srv, kSrc, __LINE__, "ssbbs", "missing key (string):", "proxy.server", route_key, label, "host");
    delete h;
    return -1;
  }
  gw_proc* pr = new gw_proc();
  pr->port = h->port;
  if (strchr(h->host->ptr, '/')) {
    buf_assign_buffer(pr->socket, h->host);
    h->family = GW_UNIX;
  } else if (strchr(h->host->ptr, ':')) {
    h->family = GW_IPV6;
  }
  h->procs.push_back(pr);
  gw_set_state(h, pr, GW_RUNNING);
  gw_add_to_route(o->routes, route_key, h, 0);
  return 0;
}

int proxy_set_defaults(server* srv, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  buffer* balance = buf_new();
  int rc = HANDLER_GO_ON;
  for (size_t i = 0; i < srv->config_context->used && rc == HANDLER_GO_ON; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({new gw_routes(), 0, BALANCE_FAIR});
    proxy_options& o = p->blocks.back();
    unsigned short debug = 0;
    buf_clear(balance);
    const config_values_t table[] = {{"proxy.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {"proxy.debug", &debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                     {"proxy.balance", balance, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
      rc = HANDLER_ERROR;
      break;
    }
    o.debug = static_cast<short>(debug);
    if (buf_is_empty(balance) || buf_equal_bytes(balance, "fair", 4)) {
      o.balance = BALANCE_FAIR;
    } else if (buf_equal_bytes(balance, "round-robin", 11)) {
      o.balance = BALANCE_RR;
    } else if (buf_equal_bytes(balance, "hash", 4)) {
      o.balance = BALANCE_HASH;
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sb", "proxy.balance has to be one of: fair, round-robin, hash, but not:", balance);
      rc = HANDLER_ERROR;
      break;
    }
    auto entry = [&](const buffer* route, const buffer* label, const array* keys) {
      return read_server(srv, &o, route, label, keys);
    };
    if (gw_walk_servers(srv, kSrc, dc->value, "proxy.server", entry) != 0) rc = HANDLER_ERROR;
  }
  buf_delete(balance);
  return rc;
}

void* proxy_init() { return new proxy_plugin_data(); }

int proxy_cleanup(server*, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  std::vector<gw_routes*> all;
  for (proxy_options& o : p->blocks) all.push_back(o.routes);
  gw_free_routes(&all);
  delete p;
  return HANDLER_GO_ON;
}

int proxy_trigger(server* srv, void* d) {
  proxy_plugin_data* p = static_cast<proxy_plugin_data*>(d);
  for (proxy_options& o : p->blocks) {
    for (gw_route* r : *o.routes) {
      for (gw_host* h : r->hosts) {
        gw_proc* pr = h->procs[0];
        if (pr->state == GW_DISABLED && srv->loop_time > pr->disabled_until) {
          gw_set_state(h, pr, GW_RUNNING);
          errorlog_write(srv, kSrc, __LINE__, "sbd", "proxy - re-enabled:", h->host, static_cast<int>(h->port));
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

// The server for one request, or -1.
int choose_server(server* srv, connection* con, gw_route* route, const proxy_options& o) {
  const std::vector<gw_host*>& list = route->hosts;
  if (list.size() < 2) return list.empty() || list[0]->active == 0 ? -1 : 0;
  switch (o.balance) {
    case BALANCE_HASH: {
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy - used hash balancing, hosts:", static_cast<int>(list.size()));
      std::vector<uint32_t> values;
      const int chosen = gw_hash_choice(list, con->uri_path, con->uri_authority, &values);
      for (size_t i = 0; o.debug && i < list.size(); ++i) {
        if (list[i]->active == 0) continue;
        errorlog_write(srv, kSrc, __LINE__, "sbbbo", "proxy - election:", con->uri_path, list[i]->host, con->uri_authority,
                       static_cast<off_t>(values[i]));
      }
      return chosen;
    }
    case BALANCE_RR:
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - used round-robin balancing");
      return gw_round_robin(list, &route->last_used);
    default:
      if (o.debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - used fair balancing");
      return gw_least_loaded(list);
  }
}

int handle_fdevent(server* srv, void* ctx, int revents);

// Finds the route and server and takes the request; *finished* with 500 when every
// server of the route is out of use.
int take_request(server* srv, connection* con, proxy_plugin_data* p) {
  patch(srv, con, p);
  if (buf_is_empty(con->uri_path)) return HANDLER_ERROR;
  const short debug = p->conf.debug;
  if (debug) errorlog_write(srv, kSrc, __LINE__, "s", "proxy - start");
  gw_route* route = gw_match_route(*p->conf.routes, con->uri_path, con->uri_path);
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
  hctx* hc = new hctx(srv, con);
  hc->host = route->hosts[static_cast<size_t>(chosen)];
  hc->plugin = p;
  hc->debug = debug;
  ++hc->host->load;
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

void release(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  proxy_plugin_data* p = hc->plugin;
  gw_close(srv, &hc->sock);
  if (hc->host) --hc->host->load;
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

// Takes the server out of use and hands the request back for another choice.
int fail_over(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  const int id = static_cast<int>(hc->plugin->id);
  gw_host* h = hc->host;
  errorlog_write(srv, kSrc, __LINE__, "sbdd", "proxy-server disabled:", h->host, static_cast<int>(h->port), hc->sock.fd);
  h->procs[0]->disabled_until = srv->loop_time + kDisableSeconds;
  gw_set_state(h, h->procs[0], GW_DISABLED);
  // a write that failed before any of the body went leaves the body for the next server;
  // once some of it went, the request cannot go whole again: it ends here (500). (A reset
  // while the body goes is mostly read first, as an end of the answer.)
  if (!gw_request_hand_back(hc)) {
    release(hc);
    return HANDLER_FINISHED;
  }
  con->mode = DIRECT;
  release(hc);
  con->mode = id;
  return HANDLER_COMEBACK;
}

std::string text(const buffer* b) { return std::string(b && b->ptr ? b->ptr : "", buf_length(b)); }

void build_request(server* srv, connection* con, hctx* hc) {
  std::string req;
  const char* method = http_method_name(con->request_method);
  req.append(method ? method : "GET").append(" ").append(text(con->request_uri)).append(" HTTP/1.0\r\n");
  // the forwarding headers join the client's, a name already there gets ", " and the value
  const char* client = sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->loop_time);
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
  gw_request_begin(hc, req);
  gw_request_move_body(hc);
}

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  gw_host* s = hc->host;
  gw_proc* pr = s->procs[0];
  if (buf_is_empty(s->host) || s->port == 0) return fail_over(hc);
  if (hc->state == ST_INIT) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (gw_open(srv, &hc->sock, gw_socket_family(s, pr), handle_fdevent, hc) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed: ", strerror(errno));
      return fail_over(hc);
    }
    int fd = hc->sock.fd;
    // no name look-up: a text that is no address makes the connect fail
    const bool addr_ok = gw_address(srv, kFlavour, s, pr, &ss, &len, false, nullptr);
    if (!addr_ok) {
      // a Unix-domain path too long has its own line already
      if (gw_socket_family(s, pr) != AF_UNIX) {
        errorlog_write(srv, kSrc, __LINE__, "sdsd", "connect failed:", fd, strerror(EINVAL), EINVAL);
      }
      return fail_over(hc);
    }
    // the half-close below leaves each connection's TIME_WAIT on this side
    const bool bound = gw_bind_source_port(fd, reinterpret_cast<const sockaddr*>(&ss));
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (rc != 0 && errno == EADDRNOTAVAIL && bound) {
      gw_close(srv, &hc->sock);
      if (gw_open(srv, &hc->sock, gw_socket_family(s, pr), handle_fdevent, hc) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed: ", strerror(errno));
        return fail_over(hc);
      }
      fd = hc->sock.fd;
      rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    }
    if (rc != 0) {
      if (errno == EINPROGRESS || errno == EALREADY) {
        if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect delayed:", fd);
        hc->state = ST_CONNECT;
        hc->state_time = srv->loop_time;
        fdevent_set_events(srv->ev, &hc->sock.fde_ndx, fd, FDEVENT_OUT);
        return HANDLER_WAIT_FOR_EVENT;
      }
      errorlog_write(srv, kSrc, __LINE__, "sdsd", "connect failed:", fd, strerror(errno), errno);
      return fail_over(hc);
    }
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", fd);
    hc->state = ST_PREPARE_WRITE;
  }
  if (hc->state == ST_PREPARE_WRITE) {
    build_request(srv, con, hc);
    fdevent_set_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
    hc->state = ST_WRITE;
    hc->state_time = srv->loop_time;
  }
  if (hc->state != ST_WRITE) return HANDLER_WAIT_FOR_EVENT;
  bool sent_all = false;
  const int rc = gw_request_write(hc, &sent_all);
  if (rc < 0) {
    if (errno == EPIPE || errno == ECONNRESET || rc == -2) {
      errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed, remote connection close:", strerror(errno), errno);
    } else {
      errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
    }
    return fail_over(hc);
  }
  if (sent_all) {
    shutdown(hc->sock.fd, SHUT_WR);
    hc->state = ST_READ;
    hc->state_time = srv->loop_time;
  }
  return HANDLER_WAIT_FOR_EVENT;
}

// ---- the answer

// The answer's status line and header lines; *body_length: a plain Content-Length. False
// when they cannot be framed (a length beyond 63 bits).
bool parse_header(connection* con, const std::string& head, off_t* body_length) {
  bool first = true, framed = true;
  gw_each_line(head, true, [&](const std::string& line) {
    std::string name, value;
    if (!framed) return;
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
      return;
    }
    if (!gw_split_field(line, &name, &value) || gw_name_is(name, "Connection")) return;
    if (gw_name_is(name, "Date")) {
      con->response_header_flags |= 8;
    } else if (gw_name_is(name, "Location")) {
      con->response_header_flags |= 16;
    } else if (gw_name_is(name, "Content-Length")) {
      off_t n = 0;
      bool clean = false;
      framed = gw_content_length(value, &n, &clean);
      if (!framed) return;
      con->response_content_length = n;
      con->response_header_flags |= 4;
      // the answer ends at its length only when that is a plain number, else at the close
      if (clean) *body_length = n;
    }
    resp_header_add(con, name.data(), name.size(), value.data(), value.size());
  });
  return framed;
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

// Reads what the server sent and passes it on. *idle (when given): there was nothing to read.
int read_answer(server* srv, hctx* hc, bool* idle = nullptr) {
  connection* con = hc->con;
  // no size query first (a short read means the socket is drained for now), but for the
  // debug line and the pause of a kept-small buffer, which count the bytes waiting
  size_t want = 262144;
  int waiting = 0;
  if (hc->debug || (con->conf.stream_response_body & 2)) {
    if (ioctl(hc->sock.fd, FIONREAD, &waiting) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sd", "ioctl failed: ", hc->sock.fd);
      response_backend_failed(srv, con);
      release(hc);
      return HANDLER_FINISHED;
    }
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy - have to read:", waiting);
  }
  if (con->conf.stream_response_body & 2) {
    const off_t queued = cq_length(con->write_queue);
    if (queued + waiting > 61440 && !con->is_writable) {
      fdevent_clear_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
    }
    if (queued >= 65535) {
      // nothing can be read now: the socket leaves the poll set (its hang-up would be
      // reported at every pass) until the client takes what waits
      fdevent_remove(srv->ev, &hc->sock.fde_ndx, hc->sock.fd);
      if (idle) *idle = true;
      return HANDLER_GO_ON;
    }
    want = static_cast<size_t>(65535 - queued);
  }
  const ssize_t r = gw_read_waiting(hc->sock.fd, &hc->rb, want);
  if (idle) *idle = r < 0 && errno == EAGAIN;
  if (r < 0) {
    if (errno == EAGAIN) {
      fdevent_add_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
    errorlog_write(srv, kSrc, __LINE__, "sds", "unexpected end-of-file (perhaps the proxy process died):", hc->sock.fd, strerror(errno));
    response_backend_failed(srv, con);
    release(hc);
    return HANDLER_FINISHED;
  }
  if (r == 0) {
    // the end of the answer; one cut before its header is the server's 500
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
  if (end == std::string::npos) {
    if (hc->rb.size() > kMaxHeader) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
      return end_with_status(hc, 502);
    }
    return HANDLER_GO_ON;
  }
  // with a length the answer is whole when that much has come; without, when the server closes
  if (!parse_header(con, hc->rb.substr(0, end + 4), &hc->body_length)) return end_with_status(hc, 502);
  con->response_started = 1;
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
  if ((revents & FDEVENT_IN) && (hc->state == ST_WRITE || hc->state == ST_READ)) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy: fdevent-in", hc->state);
    if (read_answer(srv, hc) != HANDLER_GO_ON) return HANDLER_FINISHED;
  }
  if (revents & FDEVENT_OUT) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "proxy: fdevent-out", hc->state);
    if (hc->state == ST_CONNECT) {
      const int err = gw_connect_error(&hc->sock);
      // the failed socket stays writable: the next pass finds its write failing and fails over
      if (err < 0) {
        errorlog_write(srv, kSrc, __LINE__, "s", "getsockopt failed:");
        return HANDLER_FINISHED;
      }
      if (err != 0) {
        errorlog_write(srv, kSrc, __LINE__, "sssd", "establishing connection failed:", strerror(err), "port:",
                       static_cast<int>(hc->host->port));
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
    } else if (con->response_started) {
      int r = HANDLER_GO_ON;
      bool idle = false;
      while (r == HANDLER_GO_ON && !idle) r = read_answer(srv, hc, &idle);
    } else {
      release(hc);
    }
  } else if (revents & FDEVENT_ERR) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "proxy-FDEVENT_ERR, but no HUP", revents);
    response_backend_failed(srv, con);
    release(hc);
  }
  return HANDLER_FINISHED;
}

hctx* of(gw_request* r) { return static_cast<hctx*>(r); }

// The proxy's own event handler stays; the subrequest form is the gateway's.
const gw_request_ops kOps = {kSrc,
                             [](gw_request* r, bool* idle) { return read_answer(r->srv, of(r), idle); },
                             [](gw_request* r) { return send_step(r->srv, of(r)); },
                             gw_request_move_body,
                             [](gw_request*) {},
                             [](gw_request* r) { release(of(r)); }};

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
  return gw_request_subrequest(hc, kOps);
}

int proxy_connection_reset(server*, connection* con, void* d) {
  return gw_reset_hook(con, static_cast<proxy_plugin_data*>(d)->id, kOps);
}

}  // namespace

int mod_proxy_plugin_init(plugin* p) {
  gw_plugin_init(p, {"proxy", proxy_init, proxy_set_defaults, proxy_cleanup, proxy_trigger,
                     proxy_uri_clean, nullptr, proxy_subrequest, proxy_connection_reset});
  return 0;
}

}  // namespace httpd

