/*
 * Routes requests to SCGI back-ends and relays their answers. Route choice tries each request by
 * URL path and again by physical path; a match gives the connection an hctx and makes this module
 * its handler. From then on the gateway core drives the request through kOps: send_step connects
 * and writes, read_step collects the answer, and both may ask to start over on a new connection.
 * The load counts of hosts and processes are the state that requests share, so once an hctx exists
 * it has to end through release, which gives those counts back.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "public/kyui/httpd/staticfile.h"

// SCGI gateway: the CGI variables as one netstring, then the request body, one request per
// back-end connection; the answer is a CGI response read until the back-end closes.
// Hosts, processes, routes and balancing are the gateway core's (gateway.h); a host's
// processes stay sorted by load. Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_scgi";

// These are the core's own state values under local names. The state field is set here and handed
// on to the core as well, so the two sets of numbers must not drift apart.
enum { ST_INIT = GW_REQ_INIT, ST_CONNECT = GW_REQ_CONNECT, ST_PREPARE_WRITE = GW_REQ_PREPARE_WRITE, ST_WRITE = GW_REQ_WRITE,
       ST_READ = GW_REQ_READ };

constexpr size_t kMaxHeader = 32768;  // an answer's header must end within this
// Refused connects in error_policy, early drops in send_step and broken answers all compare the
// same per-request counter with this limit, so the kinds of failure share one budget.
constexpr int kMaxReconnects = 5;

// Tells the configuration reader which key is wrong. Whatever is not BOTH_SET, SOCKET_TOO_LONG or
// NO_HOST is reported as a missing port.
void log_address_error(server* srv, gw_flavour::address_error what, const buffer* route, const buffer* label) {
  if (what == gw_flavour::BOTH_SET) {
    errorlog_write(srv, kSrc, __LINE__, "s", "either host+port or socket");
  } else if (what == gw_flavour::SOCKET_TOO_LONG) {
    errorlog_write(srv, kSrc, __LINE__, "s", "path of the unixdomain socket is too large");
  } else {
    const bool host = what == gw_flavour::NO_HOST;
    errorlog_write(srv, kSrc, __LINE__, "ssbbs", host ? "missing key (string):" : "missing key (short):", "scgi.server",
                   route, label, host ? "host" : "port");
  }
}

// The status is the raw value from waitpid, which is why it goes through the W macros: an exit
// code can be read only after WIFEXITED holds, and a signal number only after WIFSIGNALED.
void log_start_failed(server* srv, const gw_host*, const gw_proc*, int status) {
  if (WIFEXITED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child exited (is this a SCGI binary ?):", WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
  else errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
}

// The values are positional and must keep the field order of gw_flavour. The two function pointers
// at the end let the core report errors in this module's words.
const gw_flavour kFlavour = {
    kSrc, "scgi",
    {1, 0, 2, 4, 5},  // running, (no overload), died waiting for exit, died, disabled
    0,                // "proc:" whenever debugging
    false,            // new processes at the end
    true,             // the list is sorted by load
    false,            // TCP without host: every local address
    false,            // the child stays in the server's directory
    true,             // a stale socket file goes after any failed probe
    false,            // a dying child waits for its end
    false,            // messages name host, port and socket
    "(debug) socket is already used, won't spawn:", log_address_error, log_start_failed};

struct scgi_options {
  // Allocated per configuration block in scgi_set_defaults and freed in scgi_cleanup. The copy in
  // scgi_plugin_data::conf only borrows the pointer.
  gw_routes* routes;
  short debug;
};

struct scgi_plugin_data {
  size_t id;
  std::vector<scgi_options> blocks;
  // One working copy, refilled by patch for the request at hand. The next request overwrites it,
  // so a value needed later must be copied out, as choose_route does with debug.
  scgi_options conf{};
};

// The state of one request at its back-end, from route choice to release. Deleting it directly
// would leave the load counts of host and process too high, since the destructor frees just the
// header buffer.
struct hctx : gw_request {
  gw_host* host = nullptr;
  // Null until connect_step has picked a process, and null again after reconnect, so error
  // handling has to test it.
  gw_proc* proc = nullptr;
  // The process id at connect time, 0 for a back-end this server did not start. error_policy
  // compares it with the current one to notice that the process was replaced in the meantime.
  pid_t pid = 0;
  // True while this request is included in proc->load. The host's load is counted from route
  // choice, the process's only once the connection stands, so the two are given back separately.
  bool proc_counted = false;
  buffer* response_header = buf_new();
  char line_end = 0;  // '\n' or '\r' once the answer's first line end is seen
  scgi_plugin_data* plugin = nullptr;
  short debug = 0;
  hctx(server* s, connection* c) : gw_request(s, c) {}
  ~hctx() { buf_delete(response_header); }
};

// ---- configuration

int read_host(server* srv, scgi_plugin_data* p, const buffer* route_key, const buffer* label, const array* keys) {
  gw_host* h = new gw_host();
  buf_assign_buffer(h->label, label);
  // Set before the table is read, so the 60 seconds hold unless the configuration gives its own
  // disable-time.
  h->disable_time = 60;
  const config_values_t table[] = {
      {"host", h->host, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"docroot", h->docroot, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"socket", h->socket, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"bin-path", h->bin_path, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"check-local", &h->check_local, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"port", &h->port, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"min-procs-not-working", &h->min_procs, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"max-procs", &h->max_procs, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"max-load-per-proc", &h->max_load_per_proc, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"idle-timeout", &h->idle_timeout, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"disable-time", &h->disable_time, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"bin-environment", h->bin_env, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {"bin-copy-environment", h->bin_copy_env, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {"fix-root-scriptname", &h->fix_root_scriptname, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"listen-backlog", &h->listen_backlog, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
      {"x-sendfile", &h->xsendfile, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"x-sendfile-docroot", h->xsendfile_docroot, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {nullptr, nullptr, 0, 0}};
  if (conf_store_values(srv, keys, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
    delete h;
    return -1;
  }
  // The block being read is already in p->blocks, so its own routes are part of this list along
  // with those of the blocks before it.
  std::vector<const gw_routes*> earlier;
  for (const scgi_options& o : p->blocks) earlier.push_back(o.routes);
  // h is passed by address because the call may exchange it for another host. Only a result of 0
  // means that the host made above is still this function's to delete; a positive one means that
  // it belongs elsewhere.
  const int shared = gw_setup_host(srv, kFlavour, earlier, &h, route_key, static_cast<unsigned short>(p->blocks.back().debug));
  if (shared < 0) return -1;
  if (gw_check_sendfile_docroot(srv, kSrc, h->xsendfile_docroot) != 0) {
    if (shared == 0) delete h;
    return -1;
  }
  gw_add_to_route(p->blocks.back().routes, route_key, h, -1);
  return 0;
}

int scgi_set_defaults(server* srv, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // The block's entry has to exist before its servers are walked, because read_host adds to
    // p->blocks.back().
    p->blocks.push_back({new gw_routes(), 0});
    unsigned short debug = 0;
    // scgi.server has no destination here; its nested lists are read by gw_walk_servers below,
    // which calls read_host for each entry.
    const config_values_t table[] = {{"scgi.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {"scgi.debug", &debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // Stored ahead of the walk, since read_host passes the debug level of the last block on to
    // gw_setup_host.
    p->blocks.back().debug = static_cast<short>(debug);
    auto entry = [&](const buffer* route, const buffer* label, const array* keys) {
      return read_host(srv, p, route, label, keys);
    };
    if (gw_walk_servers(srv, kSrc, dc->value, "scgi.server", entry) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

void* scgi_init() { return new scgi_plugin_data(); }

int scgi_cleanup(server*, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  // The route lists of all blocks go to the core in one call, because read_host can put one host
  // under several routes and freeing block by block could meet it twice.
  std::vector<gw_routes*> all;
  for (scgi_options& o : p->blocks) all.push_back(o.routes);
  gw_free_routes(&all);
  delete p;
  return HANDLER_GO_ON;
}

// Has the core look after each configured host, whether or not requests arrive, so that a process
// that ended or a disabled back-end does not depend on traffic to be noticed.
int scgi_trigger(server* srv, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  for (scgi_options& o : p->blocks) {
    for (gw_route* r : *o.routes) {
      for (gw_host* h : r->hosts) gw_check_host(srv, kFlavour, h, static_cast<unsigned short>(o.debug));
    }
  }
  return HANDLER_GO_ON;
}

// ---- route choice

void patch(server* srv, connection* con, scgi_plugin_data* p) {
  // Later blocks replace only the keys they set themselves. A block that sets scgi.debug alone
  // therefore keeps the routes chosen so far.
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const scgi_options& o) {
    if (block_sets(s, "scgi.server")) p->conf.routes = o.routes;
    if (block_sets(s, "scgi.debug")) p->conf.debug = o.debug;
  });
}

int choose_route(server* srv, connection* con, void* d, bool uri_path) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  // Both hooks come through here. A request taken at the URL stage no longer has mode DIRECT, so
  // the physical path stage leaves it alone and no second hctx is made.
  if (con->mode != DIRECT || con->response_started) return HANDLER_GO_ON;
  const buffer* path = uri_path ? con->uri_path : con->phys_path;
  if (buf_is_empty(path)) return HANDLER_GO_ON;
  patch(srv, con, p);
  gw_route* route = gw_match_route(*p->conf.routes, path, path);
  if (!route) return HANDLER_GO_ON;
  const int chosen = gw_least_loaded(route->hosts);
  if (chosen < 0) {
    con->http_status = 500;
    con->mode = DIRECT;
    // Logged once per outage: the flag stays set while no host can be chosen and is cleared below
    // as soon as one can, so the next outage is logged again.
    if (!route->note_sent) {
      errorlog_write(srv, kSrc, __LINE__, "sbsbs", "all handlers for ", con->uri_path, "on", route->key, "are down.");
      route->note_sent = 1;
    }
    return HANDLER_FINISHED;
  }
  gw_host* live = route->hosts[static_cast<size_t>(chosen)];
  route->note_sent = 0;
  // The netstring starts with CONTENT_LENGTH, so a body of unknown length cannot be forwarded.
  // This is decided before any load is counted or an hctx made, which is why a plain return is
  // enough.
  if (con->content_length == 0 && arr_get(con->request_headers, "Transfer-Encoding")) {
    // the body's length must be known before it is sent
    con->keep_alive = 0;
    con->http_status = 411;
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }
  // With check-local the URL stage declines, and the request is matched again by its physical path
  // through scgi_subrequest_start.
  if (uri_path && live->check_local) return HANDLER_GO_ON;
  hctx* hc = new hctx(srv, con);
  hc->plugin = p;
  hc->host = live;
  // Counted as soon as the request is assigned, before any connection exists, so that requests
  // arriving meanwhile see the host as busier. release takes it back.
  ++live->load;
  hc->debug = p->conf.debug;
  // The context slot and the mode go together: the slot lets later hooks find this request, and
  // the mode marks the connection as handled by this module. release clears the slot.
  con->plugin_ctx[p->id] = hc;
  con->mode = static_cast<int>(p->id);
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "handling it in mod_scgi");
  if (uri_path) gw_split_pathinfo(con, route, live);
  return HANDLER_GO_ON;
}

int scgi_uri_clean(server* srv, connection* con, void* d) { return choose_route(srv, con, d, true); }
int scgi_subrequest_start(server* srv, connection* con, void* d) { return choose_route(srv, con, d, false); }

// ---- forwarding

void proc_load_back(hctx* hc) {
  // Makes the function harmless to call twice or before a connection stood: reconnect followed by
  // release lowers the load once.
  if (!hc->proc_counted) return;
  if (hc->debug) {
    errorlog_write(hc->srv, kSrc, __LINE__, "sddb", "release proc:", hc->sock.fd, hc->proc->pid, hc->proc->socket);
  }
  --hc->proc->load;
  hc->proc_counted = false;
  // The list must be put back in order after each change of load, because connect_step relies on
  // it. The last argument is false after a decrease and true after an increase.
  gw_move_by_load(hc->host, hc->proc, false);
}

void release(hctx* hc) {
  // The pointers are copied out first because hc is deleted before its connection is used for the
  // last time.
  server* srv = hc->srv;
  connection* con = hc->con;
  scgi_plugin_data* p = hc->plugin;
  gw_close(srv, &hc->sock);
  proc_load_back(hc);
  if (hc->host) --hc->host->load;
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  // Runs only if the mode is still this module's. A caller that has set the mode to DIRECT
  // beforehand, such as finish_with_status, keeps its own status and skips this step.
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

void reconnect(hctx* hc) {
  // Prepares the same hctx for another connection. The host and its load count are kept; the
  // process is dropped, and its load returned before the pointer is cleared. Header bytes and
  // line-end style go too, or the next answer would be parsed after leftovers of the last.
  gw_request_retry(hc);
  proc_load_back(hc);
  hc->proc = nullptr;
  buf_clear(hc->response_header);
  hc->line_end = 0;
}

void build_request(server* srv, connection* con, hctx* hc) {
  std::string block;
  auto add = [&block](const char* n, size_t nl, const char* v, size_t vl) {
    // Names and values each end in a NUL byte, which SCGI uses as separator. The block is a
    // std::string with explicit lengths, so these bytes count towards its size.
    block.append(n, nl).push_back('\0');
    block.append(v, vl).push_back('\0');
    return true;
  };
  const std::string cl = std::to_string(con->content_length);
  // SCGI demands CONTENT_LENGTH as the first variable, even when it is 0, and SCGI with the value
  // 1. For a body of 27 bytes these two take 18 + 7 = 25 bytes, so with nothing else the netstring
  // would begin with 25: and end with a comma.
  add("CONTENT_LENGTH", 14, cl.data(), cl.size());
  add("SCGI", 4, "1", 1);
  gw_cgi_options o;
  o.content_length_late = false;
  o.https = false;
  gw_cgi_vars(srv, con, hc->host, o, add);
  gw_request_begin(hc, std::to_string(block.size()) + ":" + block + ",");
  gw_request_move_body(hc);
}

// Declared early because connect_step registers it with the event loop, while its body needs kOps,
// which in turn refers to the sending functions.
int handle_fdevent(server* srv, void* ctx, int revents);

// Opens the socket, takes the first running process and connects.
int connect_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  gw_host* h = hc->host;
  gw_proc* pr = nullptr;
  // The processes are sorted by load, so the first running one is also the least loaded running
  // one.
  for (gw_proc* c : h->procs) {
    if (c->state == GW_RUNNING) {
      pr = c;
      break;
    }
  }
  const int family = !buf_is_empty(h->socket) ? AF_UNIX : h->family == GW_IPV6 ? AF_INET6 : AF_INET;
  if (gw_open(srv, &hc->sock, family, handle_fdevent, hc) != 0) {
    // Running out of descriptors is no fault of the back-end. The state stays ST_INIT, so the next
    // call of send_step starts with connect_step again.
    if (errno == EMFILE || errno == ENFILE || errno == EINTR) {
      errorlog_write(srv, kSrc, __LINE__, "sd", "wait for fd at connection:", con->fd);
      return HANDLER_WAIT_FOR_FD;
    }
    errorlog_write(srv, kSrc, __LINE__, "ssdd", "socket failed:", strerror(errno), srv->fds_in_use, srv->fd_limit);
    return HANDLER_ERROR;
  }
  if (!pr) return HANDLER_ERROR;
  hc->proc = pr;
  // Remembered now, because the process may be restarted under a new id before this request fails.
  hc->pid = pr->is_local ? pr->pid : 0;
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!gw_address(srv, kFlavour, h, pr, &ss, &len, false, "converting IP-adress failed for")) return HANDLER_ERROR;
  if (connect(hc->sock.fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    if (hc->debug > 1) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", hc->sock.fd);
    hc->state = ST_PREPARE_WRITE;
    return HANDLER_GO_ON;
  }
  // The connect goes on in the background. The socket becomes writable when it is settled, either
  // way, and send_step then asks for the result in state ST_CONNECT.
  if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
    if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect delayed, will continue later:", hc->sock.fd);
    hc->state = ST_CONNECT;
    hc->state_time = srv->loop_time;
    fdevent_set_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_OUT);
    return HANDLER_WAIT_FOR_EVENT;
  }
  // Saved first, since logging may change errno and the value is tested again below.
  const int e = errno;
  errorlog_write(srv, kSrc, __LINE__, "sdsddb", "connect failed:", hc->sock.fd, strerror(e), e, static_cast<int>(pr->port),
                 pr->socket);
  if (e == EAGAIN) {
    errorlog_write(srv, kSrc, __LINE__, "s",
                   "If this happend on Linux: You have been run out of local ports. Check the manual, section "
                   "Performance how to handle this.");
  }
  return HANDLER_ERROR;
}

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  gw_host* h = hc->host;
  if ((buf_is_empty(h->host) || h->port == 0) && buf_is_empty(h->socket)) {
    errorlog_write(srv, kSrc, __LINE__, "sddd", "write-req: error", static_cast<int>(buf_length(h->host)),
                   static_cast<int>(h->port), static_cast<int>(buf_length(h->socket)));
    return HANDLER_ERROR;
  }
  // The states are checked in sequence rather than in a switch, so a connect that succeeds at once
  // goes on to build and write the request in the same call.
  if (hc->state == ST_INIT) {
    const int r = connect_step(srv, hc);
    if (r != HANDLER_GO_ON) return r;
  } else if (hc->state == ST_CONNECT) {
    const int err = gw_connect_error(&hc->sock);
    if (err < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "getsockopt failed:", strerror(errno));
      return HANDLER_ERROR;
    }
    if (err != 0) {
      if (!hc->proc->is_local || hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sssd", "establishing connection failed:", strerror(err), "port:",
                       static_cast<int>(hc->proc->port));
      }
      return HANDLER_ERROR;
    }
    hc->state = ST_PREPARE_WRITE;
  }
  if (hc->state == ST_PREPARE_WRITE) {
    gw_proc* pr = hc->proc;
    // From here on the process carries this request. Setting proc_counted together with the load
    // is what lets proc_load_back undo exactly this step.
    ++pr->load;
    pr->last_used = srv->loop_time;
    hc->proc_counted = true;
    if (hc->debug) {
      errorlog_write(srv, kSrc, __LINE__, "sddbdd", "got proc:", hc->sock.fd, pr->pid, pr->socket, static_cast<int>(pr->port),
                     static_cast<int>(pr->load));
    }
    gw_move_by_load(h, pr, true);
    build_request(srv, con, hc);
    // Reading is watched from the start of the write, because a back-end may answer or close
    // before it has taken the whole request.
    fdevent_set_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
    hc->state = ST_WRITE;
    hc->state_time = srv->loop_time;
  }
  if (hc->state != ST_WRITE) return HANDLER_WAIT_FOR_EVENT;
  bool sent_all = false;
  const int rc = gw_request_write(hc, &sent_all);
  if (rc < 0) {
    if (errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET || rc == -2) {
      // A retry is allowed only while no byte was sent. After that the back-end may have begun to
      // act on the request, and sending it again could carry it out twice.
      if (hc->sent == 0 && hc->reconnects < kMaxReconnects) {
        usleep(10000);  // 10 ms before the reconnect (the whole server waits)
        reconnect(hc);
        return HANDLER_COMEBACK;
      }
      errorlog_write(srv, kSrc, __LINE__, "sosd", "connection was dropped after accept(). reconnect() denied: write-offset:",
                     hc->sent, "reconnect attempts:", hc->reconnects);
    } else {
      errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
    }
    return HANDLER_ERROR;
  }
  if (sent_all) {
    // Closes only the sending half: the back-end sees the end of the request, while its answer can
    // still be read.
    shutdown(hc->sock.fd, SHUT_WR);
    hc->state = ST_READ;
    hc->state_time = srv->loop_time;
  }
  return HANDLER_WAIT_FOR_EVENT;
}

int error_policy(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  gw_host* h = hc->host;
  gw_proc* pr = hc->proc;
  // A back-end this server did not start cannot be restarted, so it is taken out of use for a
  // while. With the default of 60, a failure at loop time 1000 disables it until 1060.
  if (pr && !pr->is_local && pr->state != GW_DISABLED) {
    errorlog_write(srv, kSrc, __LINE__, "sbdb", "fcgi-server disabled:", h->host, static_cast<int>(h->port), h->socket);
    pr->disabled_until = srv->loop_time + h->disable_time;
    gw_set_state(h, pr, GW_DISABLED);
  }
  // Only failures before the connection stood are retried here. Later ones fall through to the
  // 503, because part of the request may already have been sent.
  if (hc->state == ST_INIT || hc->state == ST_CONNECT) {
    if (pr && pr->is_local) {
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sbdb", "connect() to scgi failed, restarting the request-handling:", h->host,
                       static_cast<int>(h->port), h->socket);
      }
      // Marks the process only if it is still the one this request tried. If process 500 refused
      // and 501 has since taken its place, the new one is left running.
      if (pr->state == GW_RUNNING && pr->pid == hc->pid) gw_set_state(h, pr, GW_DIED_WAIT);
    }
    gw_check_host(srv, kFlavour, h, static_cast<unsigned short>(hc->debug));
    // retries are counted, so that a back-end that keeps refusing ends in 503
    if (hc->reconnects < kMaxReconnects) {
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
  }
  release(hc);
  con->http_status = 503;
  con->mode = DIRECT;
  return HANDLER_FINISHED;
}

// ---- the response

int finish(hctx* hc) {
  release(hc);
  return HANDLER_FINISHED;
}

int finish_with_status(hctx* hc, int status) {
  connection* con = hc->con;
  con->http_status = status;
  // Set before finish, so that release does not report a normal end of the answer. Clearing the
  // queue then removes any body bytes that would precede the error response.
  con->mode = DIRECT;
  cq_reset(con->write_queue);
  return finish(hc);
}

// The header lines of the answer; a status that ends the response, or 0.
int parse_header(hctx* hc, const std::string& head) {
  connection* con = hc->con;
  bool first = true;
  int refused = 0;
  gw_each_line(head, hc->line_end == '\r', [&](const std::string& line) {
    const bool was_first = first;
    first = false;
    std::string name, value;
    // Returning from the lambda skips just one line, so this test is what keeps the lines after a
    // refused one from being applied.
    if (refused) return;
    if (was_first && line.compare(0, 7, "HTTP/1.") == 0) {
      // The digits begin at index 9: "HTTP/1.1 404 Not Found" gives 404. A status line that is
      // malformed or out of range is dropped without refusing the answer, and the status stays as
      // it was.
      if (line.size() > 9 && (line[7] == '0' || line[7] == '1') && line[8] == ' ') {
        const int s = atoi(line.c_str() + 9);
        if (s >= 100 && s <= 999) {
          con->http_status = s;
          con->response_header_flags |= 1;
        }
      }
      return;
    }
    if (!gw_split_field(line, &name, &value)) return;
    resp_header_add(con, name.data(), name.size(), value.data(), value.size());
    if (gw_name_is(name, "Date")) {
      con->response_header_flags |= 8;
    } else if (gw_name_is(name, "Status")) {
      // atoi stops at the first character that is no digit, so "404 Not Found" gives 404. A text
      // without a number gives 0, which is refused like any value outside 100 to 999.
      const int s = atoi(value.c_str());
      if (s < 100 || s > 999) {
        refused = 502;
        return;
      }
      con->http_status = s;
      con->response_header_flags |= 1;
    } else if (gw_name_is(name, "Location")) {
      con->response_header_flags |= 16;
    } else if (gw_name_is(name, "Connection")) {
      con->backend_keep_alive = gw_name_is(value, "Keep-Alive");
      con->response_header_flags |= 2;
    } else if (gw_name_is(name, "Content-Length")) {
      off_t n = 0;
      bool clean = false;
      if (!gw_content_length(value, &n, &clean)) {
        // a length beyond 63 bits is no answer a client can take
        refused = 502;
        return;
      }
      con->response_content_length = n;
      con->response_header_flags |= 4;
    }
  });
  if (refused) return refused;
  // As CGI has it, a Location without a status means a redirect. Flag 16 records the Location and
  // flag 1 an explicit status, which takes precedence.
  if ((con->response_header_flags & 16) && !(con->response_header_flags & 1)) con->http_status = 302;
  return 0;
}

int broken_answer(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  gw_revive_after_break(srv, kFlavour, hc->host, hc->proc, static_cast<unsigned short>(hc->debug));
  if (!con->response_started) {
    // The request can be repeated only if neither side has seen anything of it: no response has
    // started towards the client and no byte has gone to the back-end.
    if (hc->sent == 0 && hc->reconnects < kMaxReconnects) {
      errorlog_write(srv, kSrc, __LINE__, "ssdsd", "response not sent, request not sent, reconnection.",
                     "connection-fd:", con->fd, "fcgi-fd:", hc->sock.fd);
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
    errorlog_write(srv, kSrc, __LINE__, "sosdsd", "response not sent, request sent:", hc->sent, "connection-fd:", con->fd,
                   "fcgi-fd:", hc->sock.fd);
  } else {
    errorlog_write(srv, kSrc, __LINE__, "ssdsd", "response already sent out, termination connection", "connection-fd:",
                   con->fd, "fcgi-fd:", hc->sock.fd);
  }
  // The id is copied because release deletes hc. The started flag is read before
  // response_backend_failed, as the mode set at the end depends on how things stood before that
  // call.
  const int id = static_cast<int>(hc->plugin->id);
  const bool started = con->response_started;
  response_backend_failed(srv, con);
  release(hc);
  if (started) con->mode = id;
  return HANDLER_FINISHED;
}

// Passes collected bytes on; the answer's header first.
int take_bytes(hctx* hc, const char* data, size_t n) {
  server* srv = hc->srv;
  connection* con = hc->con;
  if (con->response_started) {
    if (n && body_append_mem(srv, con, data, n) != 0) return finish(hc);
    return HANDLER_GO_ON;
  }
  buf_append(hc->response_header, data, n);
  // The header is searched from its beginning after each piece, because its closing blank line may
  // be split between two reads. Only the line-end style is carried over in hc.
  const std::string all(hc->response_header->ptr, buf_length(hc->response_header));
  const bool status_line = all.compare(0, 7, "HTTP/1.") == 0;
  size_t end = std::string::npos, body_at = 0;
  bool colon_seen = status_line;
  for (size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    if (c == ':') colon_seen = true;
    if (c != '\n') continue;
    if (!hc->line_end) hc->line_end = i > 0 && all[i - 1] == '\r' ? '\r' : '\n';
    // The first line has ended without a colon and is no HTTP status line, so it cannot belong to
    // a header. An end of 0 then makes the code below skip parse_header.
    if (!colon_seen) {
      // no header: all of it is body
      end = 0;
      body_at = 0;
      break;
    }
    // For "A: b\n\nX" the newline at 4 is followed by one at 5, so end is 5 and the body starts at
    // 6. With CRLF the same text gives end 6 and body 8. If the following bytes have not arrived
    // yet, the bounds tests fail and the search waits for more.
    if (hc->line_end == '\n' && i + 1 < all.size() && all[i + 1] == '\n') {
      end = i + 1;
      body_at = i + 2;
      break;
    }
    if (hc->line_end == '\r' && i + 2 < all.size() && all[i + 1] == '\r' && all[i + 2] == '\n') {
      end = i + 1;
      body_at = i + 3;
      break;
    }
  }
  if (end == std::string::npos) {
    if (all.size() > kMaxHeader) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
      return finish_with_status(hc, 502);
    }
    return HANDLER_GO_ON;
  }
  // The check above covers only a header still without an end. One read can bring both the excess
  // and the blank line: with 32000 bytes held, the next piece may place the end at 40000.
  if (end > kMaxHeader) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
    return finish_with_status(hc, 502);
  }
  if (end > 0) {
    const int st = parse_header(hc, all.substr(0, end));
    if (st) {
      // Lines before the refused one have already been added to the response, so they are removed
      // before the error goes out.
      arr_reset(con->response_headers);
      return finish_with_status(hc, st);
    }
  }
  if (hc->host->xsendfile) {
    buffer* v = resp_header_get(con, "X-Sendfile");
    if (v) {
      // Copied because the value lives in the response headers, and changes made to them while the
      // file is being sent could otherwise invalidate the path.
      buffer* path = buf_new_copy(v);
      response_send_named_file(srv, con, path, hc->host->xsendfile_docroot);
      buf_delete(path);
      return finish(hc);  // the answer's own body is not read
    }
  }
  // From here on further bytes are passed straight to the body, and broken_answer no longer
  // reconnects, since the client may already have part of the response.
  con->response_started = 1;
  if (con->http_status == 0) con->http_status = 200;
  if (body_at < all.size() && body_append_mem(srv, con, all.data() + body_at, all.size() - body_at) != 0) return finish(hc);
  buf_clear(hc->response_header);
  return HANDLER_GO_ON;
}

// Reads until the back-end has nothing more for now (*go on*) or closes (the end of the
// answer). *idle (when given): there was nothing to read.
int read_step(server* srv, hctx* hc, bool* idle = nullptr) {
  connection* con = hc->con;
  char piece[16384];
  if (idle) *idle = false;
  for (bool first = true;; first = false) {
    const ssize_t r = read(hc->sock.fd, piece, sizeof piece);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        if (idle) *idle = first;
        // Watches for input again, as the limit on queued bytes below may have switched it off
        // earlier.
        fdevent_add_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
        return HANDLER_GO_ON;
      }
      errorlog_write(srv, kSrc, __LINE__, "sdd", strerror(errno), con->fd, hc->sock.fd);
      return broken_answer(hc);
    }
    if (r == 0) return finish(hc);  // an answer cut before its header is the server's 500
    const int rc = take_bytes(hc, piece, static_cast<size_t>(r));
    if (rc != HANDLER_GO_ON) return rc;
    // Holds the back-end back when the client is slower. If the queue began empty and holds only
    // these bytes, three full reads make 49152 and the fourth makes 65536, which passes 61440 and
    // ends the loop. Input stays watched while the client is writable, so that reading can resume.
    if ((con->conf.stream_response_body & 2) && cq_length(con->write_queue) > 61440) {
      if (!con->is_writable) fdevent_clear_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
  }
}

int send_or_fail(server* srv, hctx* hc) {
  const int r = send_step(srv, hc);
  // Only errors from the sending side go through error_policy; read_step handles its own in
  // broken_answer. Results such as waiting or starting over are passed on unchanged.
  return r == HANDLER_ERROR ? error_policy(hc) : r;
}

// The cast holds because the requests given to kOps are the ones choose_route created as hctx.
hctx* of(gw_request* r) { return static_cast<hctx*>(r); }

const gw_request_ops kOps = {
    kSrc,
    [](gw_request* r, bool* idle) { return read_step(r->srv, of(r), idle); },
    [](gw_request* r) { return send_or_fail(r->srv, of(r)); },
    gw_request_move_body,
    [](gw_request* r) {
      const hctx* hc = of(r);
      errorlog_write(r->srv, kSrc, __LINE__, "sbsbsdsd", "error: unexpected close of scgi connection for", r->con->uri_path,
                     "(no scgi process on host: ", hc->host->host, ", port: ", static_cast<int>(hc->host->port), " ?)",
                     hc->state);
    },
    [](gw_request* r) { release(of(r)); }};

// The context was registered by connect_step as an hctx pointer, so the void pointer must be
// turned back into that type first and only then into its base.
int handle_fdevent(server*, void* ctx, int revents) { return gw_request_event(static_cast<hctx*>(ctx), revents, kOps); }

int scgi_subrequest(server*, connection* con, void* d) {
  return gw_subrequest_hook(con, static_cast<scgi_plugin_data*>(d)->id, kOps);
}

int scgi_connection_reset(server*, connection* con, void* d) {
  return gw_reset_hook(con, static_cast<scgi_plugin_data*>(d)->id, kOps);
}

}  // namespace

int mod_scgi_plugin_init(plugin* p) {
  // The hooks are positional: URL stage, physical path stage, subrequest and connection reset
  // follow the name and the four lifecycle functions. Exchanging the two route hooks would compile
  // but match the wrong path.
  gw_plugin_init(p, {"scgi", scgi_init, scgi_set_defaults, scgi_cleanup, scgi_trigger,
                     scgi_uri_clean, scgi_subrequest_start, scgi_subrequest,
                     scgi_connection_reset});
  return 0;
}

}  // namespace httpd
