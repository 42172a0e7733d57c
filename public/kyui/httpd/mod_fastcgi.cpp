/*
 * Passes requests to FastCGI back-ends and turns their records into HTTP responses. Setup builds
 * hosts and routes from the configuration; choose_route then attaches a context to a matching
 * request, and from there the gateway core drives it through the callbacks in kOps. Sending goes
 * through connecting, writing the records and waiting for the answer, while read_step parses what
 * comes back. Host and process loads are counted up on the way and have to be given back exactly
 * once, which release and reconnect do. After release the context is gone and must not be used.
 */
#include <errno.h>
#include <signal.h>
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
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

// FastCGI gateway: routes by extension or URL prefix to responder or authorizer back-ends
// over TCP or Unix-domain sockets, one request per back-end connection. Hosts, processes,
// routes and balancing are the gateway core's (gateway.h); this file holds the FastCGI
// records, the parameters, the answer and the status counters. Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_fastcgi";

// These values go out unchanged as the role in the begin record, so they have to stay the
// protocol's own numbers.
enum { MODE_RESPONDER = 1, MODE_AUTHORIZER = 2 };
// Aliases of the core's states. A request goes from ST_INIT to ST_PREPARE_WRITE, by way of
// ST_CONNECT_DELAYED if the connect is still pending, then to ST_WRITE and ST_READ.
enum { ST_INIT = GW_REQ_INIT, ST_CONNECT_DELAYED = GW_REQ_CONNECT, ST_PREPARE_WRITE = GW_REQ_PREPARE_WRITE,
       ST_WRITE = GW_REQ_WRITE, ST_READ = GW_REQ_READ };
enum { FCGI_BEGIN_REQUEST = 1, FCGI_END_REQUEST = 3, FCGI_PARAMS = 4, FCGI_STDIN = 5, FCGI_STDOUT = 6,
       FCGI_STDERR = 7 };

// The parameters travel in one record, whose length field has two bytes. add_param refuses a list
// that would reach this value, so 65534 bytes is the most it builds.
constexpr size_t kMaxParams = 65535;
constexpr size_t kMaxHeader = 32768;  // an answer's header must end within this
constexpr size_t kMaxRecord = 65535;
// error_policy and broken_stream compare hc->reconnects with this; once it is reached the request
// fails instead of being tried again.
constexpr int kMaxReconnects = 5;

void log_address_error(server* srv, gw_flavour::address_error what, const buffer* route, const buffer* label) {
  // Indexed by gw_flavour::address_error, so the texts must stay in the order of that enum.
  static const char* const texts[] = {"either host/port or socket have to be set in:", "unixsocket is too long in:",
                                      "host or binpath have to be set in:", "port has to be set in:"};
  errorlog_write(srv, kSrc, __LINE__, "sssbsbs", texts[what], "fastcgi.server", "= (", route, " => (", label, " ( ...");
}

void log_start_failed(server* srv, const gw_host* h, const gw_proc*, int status) {
  errorlog_write(srv, kSrc, __LINE__, "sbs", "the fastcgi-backend", h->bin_path, "failed to start:");
  // status is a wait status and not an exit code, so it has to be taken apart with the W macros.
  if (WIFEXITED(status)) {
    errorlog_write(srv, kSrc, __LINE__, "sdb", "child exited with status", WEXITSTATUS(status), h->bin_path);
    errorlog_write(srv, kSrc, __LINE__, "s",
                   "If you're trying to run your app as a FastCGI backend, make sure you're using the "
                   "FastCGI-enabled version.\nIf this is PHP on Gentoo, add 'fastcgi' to the USE flags.");
  } else if (WIFSIGNALED(status)) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "terminated by signal:", WTERMSIG(status));
    if (WTERMSIG(status) == SIGSEGV) {
      errorlog_write(srv, kSrc, __LINE__, "s", "to be exact: it segfaulted, crashed, died, ... you get the idea.");
      errorlog_write(srv, kSrc, __LINE__, "s", "If this is PHP, try removing the bytecode caches for now and try again.");
    }
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
  }
}

// Filled in by position: the values must follow the order of gw_flavour's fields, and a swapped
// pair of booleans would still compile.
const gw_flavour kFlavour = {
    kSrc, "fastcgi",
    {1, 2, 3, 4, 4},  // running, overloaded, died waiting for exit, died
    2,                // "proc:" above debug level 2
    true,             // newest process first
    false,            // the list is not sorted by load
    true,             // TCP without host: 127.0.0.1
    true,             // the child changes into the program's directory
    false,            // a stale socket file stays after "no such file"
    true,             // a dying child alive past its period runs again
    true,             // messages name the connection
    "(debug) socket is already used; won't spawn:", log_address_error, log_start_failed};

struct fcgi_options {
  // Routes and map belong to the entry in blocks. conf copies the pointers, and fcgi_cleanup frees
  // them through blocks alone.
  gw_routes* routes;
  array* ext_map;
  unsigned short debug;
};

struct fastcgi_plugin_data {
  size_t id;
  int* active_requests = nullptr;  // named counters, found once
  int* requests = nullptr;
  // Scratch space reused for the parameters of one request after another. build_params empties it
  // first, and its content has been copied into the records before build_request returns, so one
  // buffer is enough on a single thread.
  buffer* params = buf_new();
  std::vector<fcgi_options> blocks;
  fcgi_options conf{};
};

// The state of one request at a back-end. choose_route creates it and puts it into the
// connection's plugin slot; release takes it out and deletes it. host, proc and the read data
// belong to one attempt and are cleared by reconnect, while route stays for the next attempt.
struct hctx : gw_request {
  gw_host* host = nullptr;
  gw_proc* proc = nullptr;
  gw_route* route = nullptr;
  int request_id = 0;
  // True from the moment send_step raises the process load until proc_load_back lowers it, so that
  // the load is given back once however the request ends.
  bool proc_counted = false;
  // Cleared when the body is not to reach the client: a file is sent in its place, an authorizer
  // approved the request, or the status was decided here.
  bool send_content_body = true;
  bool stdin_ended = false;  // the empty STDIN record is in the stream (kept over retries)
  buffer* response_header = buf_new();
  std::string rb;  // bytes read from the back-end, not yet parsed
  fastcgi_plugin_data* plugin = nullptr;
  unsigned short debug = 0;
  hctx(server* s, connection* c) : gw_request(s, c) {}
  ~hctx() { buf_delete(response_header); }
};

// ---- counters: the server's named counters (they live as long as the server record), each
// looked up once and then kept by the record it counts

enum { PC_DISABLED, PC_DIED, PC_OVERLOADED, PC_CONNECTED, PC_LOAD };
const char* const kProcCounter[] = {".disabled", ".died", ".overloaded", ".connected", ".load"};

// Holds the value between 0 and INT32_MAX. The sum in counter_add is made as a long for this
// reason, so that it is clamped here and does not overflow an int where long is wider.
void counter_set(int* c, long v) { *c = v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }
void counter_add(int* c, int d) { counter_set(c, static_cast<long>(*c) + d); }
int* named_counter(server* srv, int** slot, const std::string& name) {
  if (!*slot) *slot = status_counter(srv, name.data(), name.size());
  return *slot;
}
int* global_counter(server* srv, int** slot, const char* name) {
  if (!*slot) *slot = status_counter(srv, name, strlen(name));
  return *slot;
}
// A process with id 3 under the label "php" has its load in "fastcgi.backend.php.3.load". The
// early return avoids building that name again on later calls.
int* proc_counter(server* srv, const gw_host* h, gw_proc* pr, int kind) {
  if (pr->counters[kind]) return pr->counters[kind];
  return named_counter(srv, &pr->counters[kind],
                       std::string("fastcgi.backend.") + h->label->ptr + "." + std::to_string(pr->id) + kProcCounter[kind]);
}
int* host_counter(server* srv, gw_host* h) {
  if (h->load_counter) return h->load_counter;
  return named_counter(srv, &h->load_counter, std::string("fastcgi.backend.") + h->label->ptr + ".load");
}
void host_counters_reset(server* srv, gw_host* h) {
  for (gw_proc* pr : h->procs) {
    // Runs from the first to the last PC_ value, so a new kind has to go between them and needs
    // its suffix at the same place in kProcCounter.
    for (int kind = PC_DISABLED; kind <= PC_LOAD; ++kind) counter_set(proc_counter(srv, h, pr, kind), 0);
  }
  counter_set(host_counter(srv, h), 0);
}

// ---- configuration

int read_host(server* srv, fastcgi_plugin_data* p, size_t block, const buffer* route_key, const buffer* label,
              const array* keys) {
  // Builds one host from its configuration keys and adds it to the route. Until gw_add_to_route
  // takes it, the failure paths below have to dispose of it.
  gw_host* h = new gw_host();
  buf_assign_buffer(h->label, label);
  buffer* mode = buf_new();
  const config_values_t table[] = {
      {"host", h->host, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"docroot", h->docroot, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"mode", mode, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"socket", h->socket, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"bin-path", h->bin_path, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"check-local", &h->check_local, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"port", &h->port, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"max-procs", &h->max_procs, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"disable-time", &h->disable_time, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"bin-environment", h->bin_env, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {"bin-copy-environment", h->bin_copy_env, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {"broken-scriptfilename", &h->broken_scriptfilename, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"allow-x-send-file", &h->allow_xsendfile, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"strip-request-uri", h->strip_request_uri, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
      {"kill-signal", &h->kill_signal, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
      {"fix-root-scriptname", &h->fix_root_scriptname, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"listen-backlog", &h->listen_backlog, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
      {"x-sendfile", &h->xsendfile, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
      {"x-sendfile-docroot", h->xsendfile_docroot, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
      {nullptr, nullptr, 0, 0}};
  const int stored = conf_store_values(srv, keys, table, T_CONFIG_SCOPE_CONNECTION);
  // "allow-x-send-file" is a second name for "x-sendfile"; the rest of the code looks at xsendfile
  // alone.
  if (h->allow_xsendfile) h->xsendfile = 1;
  std::vector<const gw_routes*> earlier;
  // Includes the current block, so that gw_setup_host can find a matching host among the routes
  // read so far. It takes the address of h because it may put an existing host in place of the new
  // one.
  for (size_t i = 0; i <= block && i < p->blocks.size(); ++i) earlier.push_back(p->blocks[i].routes);
  // 0 means that h is still the new host, 1 that it is an existing one with a reference taken for
  // this route, and a negative value that setup failed.
  const int shared = stored != 0 ? -1 : gw_setup_host(srv, kFlavour, earlier, &h, route_key, p->blocks[block].debug);
  if (stored != 0) delete h;
  // A shared host had its counters set to zero when it was first read.
  if (shared == 0) host_counters_reset(srv, h);
  int rc = shared < 0 ? -1 : 0;
  if (rc == 0 && !buf_is_empty(mode)) {
    if (buf_equal_bytes(mode, "responder", 9)) {
      h->mode = MODE_RESPONDER;
    } else if (buf_equal_bytes(mode, "authorizer", 10)) {
      h->mode = MODE_AUTHORIZER;
      // finish builds the physical path of an approved request from this docroot, so an authorizer
      // cannot work without one.
      if (buf_is_empty(h->docroot)) {
        errorlog_write(srv, kSrc, __LINE__, "s", "ERROR: docroot is required for authorizer mode.");
        rc = -1;
      }
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "WARNING: unknown fastcgi mode:", mode, "(ignored, mode set to responder)");
    }
  }
  buf_delete(mode);
  if (rc == 0) rc = gw_check_sendfile_docroot(srv, kSrc, h->xsendfile_docroot);
  if (rc == 0) gw_add_to_route(p->blocks[block].routes, route_key, h, -1);
  else if (shared == 0) delete h;
  else if (shared == 1) gw_release_host(h);  // the reference taken for this route
  return rc;
}

int fcgi_set_defaults(server* srv, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({new gw_routes(), arr_new(), 0});
    // The addresses point into the newest element of blocks and hold for this pass alone, since
    // the next push_back may move the elements. The routes and the map are separate objects and
    // stay where they are.
    const config_values_t table[] = {
        {"fastcgi.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {"fastcgi.debug", &p->blocks.back().debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {"fastcgi.map-extensions", p->blocks.back().ext_map, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    auto entry = [&](const buffer* route, const buffer* label, const array* keys) {
      return read_host(srv, p, i, route, label, keys);
    };
    if (gw_walk_servers(srv, kSrc, dc->value, "fastcgi.server", entry) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

void* fcgi_init() { return new fastcgi_plugin_data(); }

int fcgi_cleanup(server*, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  // Freed in one call because routes, even in different blocks, can share a host; freeing them
  // block by block would lose sight of that.
  std::vector<gw_routes*> all;
  for (fcgi_options& o : p->blocks) {
    all.push_back(o.routes);
    arr_free(o.ext_map);
  }
  gw_free_routes(&all);
  buf_delete(p->params);
  delete p;
  return HANDLER_GO_ON;
}

int fcgi_trigger(server* srv, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  for (fcgi_options& o : p->blocks) {
    for (gw_route* r : *o.routes) {
      // A host that several routes share is checked once for each of them, with the debug level of
      // the block at hand.
      for (gw_host* h : r->hosts) gw_check_host(srv, kFlavour, h, o.debug);
    }
  }
  return HANDLER_GO_ON;
}

// ---- route choice

void patch(server* srv, connection* con, fastcgi_plugin_data* p) {
  // conf is shared by all requests and is overwritten by the next call. What a request needs
  // later, such as the debug level, is copied into its context.
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const fcgi_options& o) {
    if (block_sets(s, "fastcgi.server")) p->conf.routes = o.routes;
    if (block_sets(s, "fastcgi.debug")) p->conf.debug = o.debug;
    if (block_sets(s, "fastcgi.map-extensions")) p->conf.ext_map = o.ext_map;
  });
}

// Called twice for a request, first with the URL path and later with the physical path. A request
// that already has a handler or a started response is left alone, so the second call does not
// attach another context.
int choose_route(server* srv, connection* con, void* d, bool uri_path) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  if (con->mode != DIRECT || con->response_started) return HANDLER_GO_ON;
  const buffer* path = uri_path ? con->uri_path : con->phys_path;
  if (buf_is_empty(path)) return HANDLER_GO_ON;
  patch(srv, con, p);
  gw_route* route = nullptr;
  for (size_t i = 0; i < p->conf.ext_map->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(p->conf.ext_map->data[i]);
    // The first key that ends the path decides. With ".php3" mapped to ".php", a path ending in
    // ".php3" uses the ".php" route. If the mapped route does not exist, the search stops all the
    // same and the normal matching below takes over.
    if (buf_is_empty(ds->key) || !ends_with(path, ds->key, false)) continue;
    route = gw_find_route(*p->conf.routes, ds->value);
    break;
  }
  if (!route) route = gw_match_route(*p->conf.routes, con->uri_path, path);
  if (!route) return HANDLER_GO_ON;
  gw_host* live = nullptr;
  for (gw_host* h : route->hosts) {
    // Just asks whether some host can work at all and reads its options. The host that gets the
    // request is chosen later, in send_step.
    if (h->active > 0) {
      live = h;
      break;
    }
  }
  if (!live) {
    con->http_status = 500;
    con->mode = DIRECT;
    // Logged once per outage: the mark stays until a request finds a live host again.
    if (!route->note_sent) {
      errorlog_write(srv, kSrc, __LINE__, "sbsbsbs", "all handlers for", con->uri_path, "?", con->uri_query, "on",
                     route->key, "are down.");
      route->note_sent = 1;
    }
    return HANDLER_FINISHED;
  }
  route->note_sent = 0;
  // With check-local the decision waits for the second call, when the physical path is known.
  if (uri_path && live->check_local) return HANDLER_GO_ON;
  hctx* hc = new hctx(srv, con);
  hc->plugin = p;
  hc->route = route;
  hc->debug = p->conf.debug;
  con->plugin_ctx[p->id] = hc;
  // Marks the request as this module's. release compares the mode with the same id to see whether
  // the response is still its own.
  con->mode = static_cast<int>(p->id);
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "handling it in mod_fastcgi");
  if (uri_path && live->mode == MODE_RESPONDER) gw_split_pathinfo(con, route, live);
  return HANDLER_GO_ON;
}

int fcgi_uri_clean(server* srv, connection* con, void* d) { return choose_route(srv, con, d, true); }
int fcgi_subrequest_start(server* srv, connection* con, void* d) { return choose_route(srv, con, d, false); }

// ---- forwarding

void proc_load_back(hctx* hc) {
  // Guards against a second decrement, and covers attempts that ended before the process was
  // counted.
  if (!hc->proc_counted) return;
  --hc->proc->load;
  counter_add(global_counter(hc->srv, &hc->plugin->active_requests, "fastcgi.active-requests"), -1);
  counter_set(proc_counter(hc->srv, hc->host, hc->proc, PC_LOAD), hc->proc->load);
  hc->proc_counted = false;
}

void host_load_back(hctx* hc) {
  if (!hc->host) return;
  --hc->host->load;
  counter_set(host_counter(hc->srv, hc->host), hc->host->load);
  // A non-null host means that its load has been raised, so clearing the pointer records that it
  // has been given back. It also makes send_step choose a host again.
  hc->host = nullptr;
}

// The single end of a context. srv, con and p are copied first because they are still needed after
// the delete. response_backend_done runs just if the mode is still this module's, so a caller that
// has its own answer sets the mode to DIRECT beforehand.
void release(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  fastcgi_plugin_data* p = hc->plugin;
  gw_close(srv, &hc->sock);
  if (hc->host && hc->proc_counted && hc->debug) {
    // Logged before proc_load_back lowers the load, hence the subtraction of one.
    errorlog_write(srv, kSrc, __LINE__, "sdsbsd", "released proc: pid:", hc->proc->pid, "socket:", hc->proc->name, "load:",
                   static_cast<int>(hc->proc->load - 1));
  }
  proc_load_back(hc);
  host_load_back(hc);
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

// Prepares the context for another attempt. Data read from the old connection is thrown away,
// since it must not be mixed with the new answer. The message comes before the loads are given
// back because host_load_back clears the host it reads.
void reconnect(hctx* hc) {
  gw_request_retry(hc);
  hc->request_id = 0;
  if (hc->debug > 2) {
    errorlog_write(hc->srv, kSrc, __LINE__, "sdb", "release proc for reconnect:", hc->proc ? hc->proc->pid : 0,
                   hc->proc ? hc->proc->name : hc->host->socket);
  }
  proc_load_back(hc);
  host_load_back(hc);
  hc->proc = nullptr;
  hc->rb.clear();
  buf_clear(hc->response_header);
}

// Writes the eight bytes in front of a record: version, type, request id, content length with the
// high byte first, padding length and a reserved byte. A length of 300 is stored as 1 and 44. One
// fixed id is enough because a connection carries one request.
void fcgi_header(char* h, int type, size_t len) {
  h[0] = 1;
  h[1] = static_cast<char>(type);
  h[2] = 0;
  h[3] = 1;  // request id 1
  h[4] = static_cast<char>((len >> 8) & 0xff);
  h[5] = static_cast<char>(len & 0xff);
  h[6] = 0;
  h[7] = 0;
}

// Appends one name-value pair; false when the list would reach its limit.
bool add_param(buffer* params, const char* name, size_t nl, const char* value, size_t vl) {
  char len[8];
  size_t n = 0;
  for (size_t l : {nl, vl}) {
    // Lengths below 128 take one byte. Longer ones take four with the top bit set as the mark, so
    // 300 becomes 0x80 0x00 0x01 0x2c.
    if (l < 128) {
      len[n++] = static_cast<char>(l);
    } else {
      len[n++] = static_cast<char>(((l >> 24) & 0x7f) | 0x80);
      len[n++] = static_cast<char>((l >> 16) & 0xff);
      len[n++] = static_cast<char>((l >> 8) & 0xff);
      len[n++] = static_cast<char>(l & 0xff);
    }
  }
  // Tested before the first append, so a refused pair leaves the list as it was.
  if (buf_length(params) + n + nl + vl >= kMaxParams) return false;
  buf_append(params, len, n);
  buf_append(params, name, nl);
  buf_append(params, value, vl);
  return true;
}

bool build_params(server* srv, connection* con, hctx* hc, buffer* params) {
  buf_clear(params);
  gw_cgi_options o;
  o.responder = hc->host->mode == MODE_RESPONDER;
  // A parameter that add_param refuses makes this fail; send_step then sets status 400.
  return gw_cgi_vars(srv, con, hc->host, o, [params](const char* n, size_t nl, const char* v, size_t vl) {
    return add_param(params, n, nl, v, vl);
  });
}

// Moves the received request body into STDIN records; the empty record once all is queued.
void queue_stdin(hctx* hc) {
  chunk_queue* body = hc->con->request_content_queue;
  char head[8];
  off_t left = cq_length(body);
  while (left > 0) {
    // A body of 100000 bytes goes out as records of 65535 and 34465 bytes.
    const size_t n = left > static_cast<off_t>(kMaxRecord) ? kMaxRecord : static_cast<size_t>(left);
    fcgi_header(head, FCGI_STDIN, n);
    cq_append_mem(hc->wb, head, 8);
    // The record headers are added to the expected length as they are queued, because wb->bytes_in
    // counts them too. Without this the two totals could not meet below.
    hc->request_length += 8;
    if (hc->debug > 10) {
      errorlog_write(hc->srv, kSrc, __LINE__, "soso", "tosend:", hc->wb->bytes_in, "/", hc->request_length);
    }
    cq_move(hc->wb, body, static_cast<off_t>(n));
    left -= static_cast<off_t>(n);
  }
  cq_drop_finished(body);
  // The totals are equal once the whole body has been queued, which may take several calls while
  // the body is still arriving. The flag keeps the closing record from being sent twice, as its
  // own header makes the totals equal again.
  if (hc->wb->bytes_in == hc->request_length && !hc->stdin_ended) {
    fcgi_header(head, FCGI_STDIN, 0);
    cq_append_mem(hc->wb, head, 8);
    hc->request_length += 8;
    hc->stdin_ended = true;
  }
}

// The protocol fixes the order: the begin record, the parameters, an empty PARAMS record that ends
// them, then the body. The first parts are handed to gw_request_begin as one string before
// queue_stdin appends its records.
bool build_request(server* srv, connection* con, hctx* hc) {
  buffer* params = hc->plugin->params;
  if (!build_params(srv, con, hc, params)) return false;
  char h[8];
  std::string records;
  fcgi_header(h, FCGI_BEGIN_REQUEST, 8);
  records.append(h, 8);
  // The role is a two-byte number with the high byte first. The flags byte after it is 0, which
  // tells the back-end to close the connection after its answer.
  const char begin[8] = {0, static_cast<char>(hc->host->mode), 0, 0, 0, 0, 0, 0};
  records.append(begin, 8);
  fcgi_header(h, FCGI_PARAMS, buf_length(params));
  records.append(h, 8).append(params->ptr, buf_length(params));
  fcgi_header(h, FCGI_PARAMS, 0);
  records.append(h, 8);
  gw_request_begin(hc, records);
  queue_stdin(hc);
  return true;
}


int handle_fdevent(server* srv, void* ctx, int revents);

void log_disabled_for(hctx* hc, const char* what) {
  errorlog_write(hc->srv, kSrc, __LINE__, "sdssdsd", what, static_cast<int>(hc->host->disable_time),
                 "seconds and send the request to another backend instead:", "reconnects:", hc->reconnects, "load:",
                 static_cast<int>(hc->host->load));
}

// Chooses a process, opens the socket and connects; the state machine's result.
int connect_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  gw_host* h = hc->host;
  gw_proc* pr = nullptr;
  for (gw_proc* c : h->procs) {
    // Takes the running process with the lowest load; among equals the first in the list wins.
    if (c->state == GW_RUNNING && (!pr || c->load < pr->load)) pr = c;
  }
  if (!pr) return HANDLER_ERROR;
  hc->proc = pr;
  if (gw_open(srv, &hc->sock, gw_socket_family(h, pr), handle_fdevent, hc) != 0) {
    // No descriptor is to be had at the moment. The state is still ST_INIT, so the next call
    // starts over here, with the host already chosen and counted.
    if (errno == EMFILE || errno == ENFILE || errno == EINTR) {
      errorlog_write(srv, kSrc, __LINE__, "sd", "wait for fd at connection:", con->fd);
      return HANDLER_WAIT_FOR_FD;
    }
    errorlog_write(srv, kSrc, __LINE__, "ssdd", "socket failed:", strerror(errno), srv->fds_in_use, srv->fd_limit);
    return HANDLER_ERROR;
  }
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!gw_address(srv, kFlavour, h, pr, &ss, &len, false, "converting IP address failed for")) {
    // An address that cannot be converted will not work for other requests either, so the process
    // is taken out of use.
    gw_disable(srv, kFlavour, h, pr, hc->debug);
    return HANDLER_ERROR;
  }
  if (connect(hc->sock.fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    hc->reconnects = 0;
    hc->state = ST_PREPARE_WRITE;
    if (hc->debug > 1) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", hc->sock.fd);
    return HANDLER_GO_ON;
  }
  if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
    if (hc->debug > 2) errorlog_write(srv, kSrc, __LINE__, "sb", "connect delayed; will continue later:", pr->name);
    // The socket becomes writable when the connect has succeeded or failed. The ST_CONNECT_DELAYED
    // branch of send_step then reads which it was.
    fdevent_set_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_OUT);
    hc->state = ST_CONNECT_DELAYED;
    hc->state_time = srv->loop_time;
    return HANDLER_WAIT_FOR_EVENT;
  }
  // The process has no room for another connection now but is not dead, so it is treated as
  // overloaded, and paused only if a disable time is set.
  if (errno == EAGAIN) {
    if (hc->debug) {
      errorlog_write(srv, kSrc, __LINE__, "sbsd",
                     "This means that you have more incoming requests than your FastCGI backend can handle in "
                     "parallel.It might help to spawn more FastCGI backends or PHP children; if not, decrease "
                     "server.max-connections.The load for this FastCGI backend",
                     pr->name, "is", static_cast<int>(pr->load));
    }
    if (h->disable_time) {
      log_disabled_for(hc, "backend is overloaded; we'll disable it for");
      gw_overload(srv, h, pr);
    }
    counter_add(proc_counter(srv, h, pr, PC_OVERLOADED), 1);
    return HANDLER_ERROR;
  }
  errorlog_write(srv, kSrc, __LINE__, "sssb", "connect failed:", strerror(errno), "on", pr->name);
  gw_disable(srv, kFlavour, h, pr, hc->debug);
  log_disabled_for(hc, "backend died; we'll disable it for");
  counter_add(proc_counter(srv, h, pr, PC_DIED), 1);
  return HANDLER_ERROR;
}

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  gw_route* route = hc->route;
  // A host is chosen once per attempt. Later calls for the same attempt find it set and must not
  // raise the load again.
  if (!hc->host) {
    const int chosen = gw_next_or_least(route);
    if (chosen < 0) {
      release(hc);
      return HANDLER_FINISHED;
    }
    route->last_used = chosen;
    hc->host = route->hosts[static_cast<size_t>(chosen)];
    ++hc->host->load;
    counter_set(host_counter(srv, hc->host), hc->host->load);
    hc->proc = nullptr;
  }
  gw_host* h = hc->host;
  if (hc->state == ST_INIT) {
    const int r = connect_step(srv, hc);
    if (r != HANDLER_GO_ON) return r;
  } else if (hc->state == ST_CONNECT_DELAYED) {
    // A negative result means that the query itself failed and errno tells why; a positive one is
    // the error of the connect.
    const int err = gw_connect_error(&hc->sock);
    if (err < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "getsockopt failed:", strerror(errno));
      gw_disable(srv, kFlavour, h, hc->proc, hc->debug);
      return HANDLER_ERROR;
    }
    if (err != 0) {
      if (!hc->proc->is_local || hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sssb", "establishing connection failed:", strerror(err), "socket:",
                       hc->proc->name);
      }
      gw_disable(srv, kFlavour, h, hc->proc, hc->debug);
      log_disabled_for(hc, "backend is overloaded; we'll disable it for");
      counter_add(proc_counter(srv, h, hc->proc, PC_DIED), 1);
      return HANDLER_ERROR;
    }
    hc->state = ST_PREPARE_WRITE;
  }
  if (hc->state == ST_PREPARE_WRITE) {
    gw_proc* pr = hc->proc;
    // The process is counted here and not at the choice, so a failed connect has just the host's
    // load to give back.
    ++pr->load;
    hc->proc_counted = true;
    counter_add(global_counter(srv, &hc->plugin->active_requests, "fastcgi.active-requests"), 1);
    counter_set(proc_counter(srv, h, pr, PC_LOAD), pr->load);
    counter_add(global_counter(srv, &hc->plugin->requests, "fastcgi.requests"), 1);
    counter_add(proc_counter(srv, h, pr, PC_CONNECTED), 1);
    if (hc->debug) {
      errorlog_write(srv, kSrc, __LINE__, "sdsbsd", "got proc: pid:", pr->pid, "socket:", pr->name, "load:",
                     static_cast<int>(pr->load));
    }
    if (hc->request_id == 0) hc->request_id = 1;
    else errorlog_write(srv, kSrc, __LINE__, "sd", "fcgi-request is already in use:", hc->request_id);
    if (!build_request(srv, con, hc)) {
      // error_policy looks for this 400 and keeps it; other failures at this point become 503.
      con->http_status = 400;
      return HANDLER_ERROR;
    }
    // Listens for input already, since a back-end may answer before it has read the whole body.
    fdevent_set_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
    hc->state = ST_WRITE;
    hc->state_time = srv->loop_time;
  }
  // In ST_READ there is nothing left to send, and the answer arrives through read_step.
  if (hc->state != ST_WRITE) return HANDLER_WAIT_FOR_EVENT;
  bool sent_all = false;
  const int rc = gw_request_write(hc, &sent_all);
  if (rc < 0) {
    if (errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET || rc == -2) {
      errorlog_write(srv, kSrc, __LINE__, "ssdsb", "connection was dropped after accept() (perhaps the fastcgi process died),",
                     "write-offset:", static_cast<int>(hc->sent), "socket:", hc->proc->name);
    } else {
      errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
    }
    return HANDLER_ERROR;
  }
  if (sent_all) {
    hc->state = ST_READ;
    hc->state_time = srv->loop_time;
  }
  return HANDLER_WAIT_FOR_EVENT;
}

// Before the connection stands, nothing has reached the back-end, so the request can be tried
// again with another choice of host. After that point the request ends with a status.
int error_policy(hctx* hc) {
  connection* con = hc->con;
  if (hc->state == ST_INIT || hc->state == ST_CONNECT_DELAYED) {
    // Has to come before reconnect, which clears the host.
    if (hc->host) gw_check_host(hc->srv, kFlavour, hc->host, hc->debug);
    if (hc->reconnects < kMaxReconnects) {
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
    release(hc);
    con->http_status = 503;
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }
  // Read before release, which may end the response through response_backend_done. The final
  // status is set afterwards for the same reason.
  const int noted = con->http_status;
  release(hc);
  con->http_status = noted == 400 ? 400 : 503;
  con->mode = DIRECT;
  return HANDLER_FINISHED;
}

// ---- the response

void give_back(connection* con) { con->mode = DIRECT; }

int finish(hctx* hc) {
  connection* con = hc->con;
  const gw_host* h = hc->host;
  // An authorizer that answers 200, or gives no status, approves the request. With docroot
  // "/srv/www" and the URL path "/a.html", the physical path becomes "/srv/www/a.html".
  if (h && h->mode == MODE_AUTHORIZER && (con->http_status == 0 || con->http_status == 200)) {
    buf_assign_buffer(con->phys_doc_root, h->docroot);
    buf_assign_buffer(con->phys_basedir, h->docroot);
    buf_assign_buffer(con->phys_path, h->docroot);
    buf_append_buffer(con->phys_path, con->uri_path);
    // Done before release, so that release finds the mode changed and does not call
    // response_backend_done.
    give_back(con);
    release(hc);
    con->http_status = 0;
    con->response_started = 1;
    return HANDLER_FINISHED;
  }
  release(hc);
  return HANDLER_FINISHED;
}

// Ends the response with a status decided here; the answer's body is dropped.
int finish_with_status(hctx* hc, int status) {
  connection* con = hc->con;
  con->http_status = status;
  give_back(con);
  con->response_started = 1;
  hc->send_content_body = false;
  // Also drops file ranges that send_ranges queued before a later item failed.
  cq_reset(con->write_queue);
  return finish(hc);
}

// The file ranges of an "X-Sendfile2" value; 0, or the status that ends the response.
int send_ranges(server* srv, hctx* hc, const std::string& value, off_t* total) {
  connection* con = hc->con;
  const array* allowed = hc->host->xsendfile_docroot;
  // The value is a list of "path begin-end" items. "/a 0-99,/b 50-" sends the first 100 bytes of
  // /a and then /b from byte 50 to its end. Items are queued as they are read, and the first bad
  // one ends the loop with its status.
  size_t pos = 0;
  buffer* path = buf_new();
  int status = 0;
  while (pos < value.size() && status == 0) {
    while (pos < value.size() && value[pos] == ' ') ++pos;
    const size_t sp = value.find(' ', pos);
    if (sp == std::string::npos) {
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "ss", "Couldn't find range after filename:", value.c_str() + pos);
      status = 502;
      break;
    }
    buf_assign(path, value.data() + pos, sp - pos);
    // The order matters: escapes are decoded first, so that dot segments written as escapes are
    // seen by the simplification, and the docroot check then looks at the final path.
    buf_url_decode(path);
    buf_path_simplify(path, path);
    if (con->conf.force_lowercase_filenames) buf_to_lower(path);
    if (allowed->used) {
      bool under = false;
      for (size_t i = 0; i < allowed->used && !under; ++i) {
        const buffer* a = list_value(allowed, i);
        const size_t al = buf_length(a);
        under = buf_length(path) >= al && (con->conf.force_lowercase_filenames
                                               ? caseless_compare(path->ptr, al, a->ptr, al) == 0
                                               : memcmp(path->ptr, a->ptr, al) == 0);
      }
      if (!under) {
        errorlog_write(srv, kSrc, __LINE__, "sbs", "X-Sendfile2 (", path, ") not under configured x-sendfile-docroot(s)");
        status = 403;
        break;
      }
    }
    stat_cache_entry* sce = nullptr;
    if (stat_cache_get_entry(srv, con, path, &sce) != HANDLER_GO_ON) {
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sb", "send-file error: couldn't get stat_cache entry for X-Sendfile2:", path);
      status = 404;
      break;
    }
    if (!S_ISREG(sce->st.st_mode)) {
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sb", "send-file error: wrong filetype for X-Sendfile2:", path);
      status = 502;
      break;
    }
    pos = sp + 1;
    size_t item_end = value.find(',', pos);
    if (item_end == std::string::npos) item_end = value.size();
    // The range ends at a space or at the comma, whichever comes first. Between the two, only
    // spaces are accepted.
    size_t range_end = value.find(' ', pos);
    if (range_end == std::string::npos || range_end > item_end) range_end = item_end;
    const size_t dash = value.find('-', pos);
    off_t begin = 0, end = 0;
    if (dash == std::string::npos || dash >= range_end || !gw_parse_length(value.data() + pos, dash - pos, &begin)) {
      status = 502;
    } else if (dash + 1 == range_end) {
      // An open end means the last byte of the file, and positions start at 0.
      end = sce->st.st_size - 1;
    } else if (!gw_parse_length(value.data() + dash + 1, range_end - dash - 1, &end)) {
      status = 502;
    }
    if (status) {
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "ss", "Couldn't decode range after filename:", value.c_str() + pos);
      break;
    }
    for (size_t i = range_end; i < item_end; ++i) {
      if (value[i] != ' ') status = 502;
    }
    // Both ends belong to the range, so 0-99 is 100 bytes. "5-4" has length 0 and adds nothing,
    // while "5-3" gives -1 and ends with 502.
    const off_t len = end - begin + 1;
    if (status == 0 && len < 0) status = 502;
    if (status == 0 && len > 0) {
      if (body_append_file_range(srv, con, path, begin, len) != 0) status = 502;
      *total += len;
    }
    pos = item_end + 1;
  }
  buf_delete(path);
  return status;
}

// Parses the CGI header of the answer; returns a status that ends the response, or 0.
int parse_header(server* srv, hctx* hc, bool* ranges_sent) {
  connection* con = hc->con;
  const bool authorizer = hc->host->mode == MODE_AUTHORIZER;
  std::string text(hc->response_header->ptr, buf_length(hc->response_header));
  std::string sendfile2;
  bool have_sendfile2 = false;
  int refused = 0;
  bool bad_status = false;
  gw_each_line(text, true, [&](const std::string& line) {
    std::string name, value;
    if (refused || !gw_split_field(line, &name, &value)) return;
    auto is = [&name](const char* n) { return gw_name_is(name, n); };
    const bool approving = authorizer && (con->http_status == 0 || con->http_status == 200);
    // Status is not passed on as a header because it becomes the response's status. The headers of
    // an approving authorizer are withheld, as its answer is not what the client gets.
    if (!is("Status") && !approving) resp_header_add(con, name.data(), name.size(), value.data(), value.size());
    if (is("Date")) {
      // Bits noted in this function: 1 for Status, 2 for Connection, 4 for Content-Length, 8 for
      // Date and 16 for Location.
      con->response_header_flags |= 8;
    } else if (is("Status")) {
      char* end = nullptr;
      const long s = strtol(value.c_str(), &end, 10);
      // strtol stops at the first character that is no digit, so "404 Not Found" gives 404. Text
      // without a number, or one outside 100 to 999, counts as a bad status unless a valid Status
      // line follows.
      if (end != value.c_str() && s >= 100 && s <= 999) {
        con->http_status = static_cast<int>(s);
        con->response_header_flags |= 1;
        bad_status = false;
      } else {
        con->http_status = 502;
        bad_status = true;
      }
    } else if (is("Location")) {
      con->response_header_flags |= 16;
    } else if (is("Connection")) {
      con->backend_keep_alive = gw_name_is(value, "Keep-Alive");
      con->response_header_flags |= 2;
    } else if (is("X-Sendfile2")) {
      if (hc->host->xsendfile && hc->send_content_body) {
        have_sendfile2 = true;
        // Several such headers are joined with commas, the separator send_ranges splits at.
        sendfile2 += (sendfile2.empty() ? "" : ",") + value;
      }
    } else if (is("Content-Length")) {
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
  if (bad_status) return 502;  // the back-end's own 502 keeps its body
  if (have_sendfile2) {
    off_t total = 0;
    const int st = send_ranges(srv, hc, sendfile2, &total);
    if (st) return st;
    hc->send_content_body = false;
    const std::string cl = std::to_string(total);
    // Replaces a length the back-end gave for its own body, since the queued ranges are sent in
    // place of it.
    resp_header_set(con, "Content-Length", 14, cl.data(), cl.size());
    con->response_content_length = total;
    con->response_header_flags |= 4;
    con->response_started = 1;
    *ranges_sent = true;
    return 0;
  }
  // By CGI custom, a Location without a Status is a redirect.
  if ((con->response_header_flags & 16) && !(con->response_header_flags & 1)) con->http_status = 302;
  return 0;
}

int broken_stream(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  if (hc->host && !gw_revive_after_break(srv, kFlavour, hc->host, hc->proc, hc->debug)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "respawning failed, will retry later");
  }
  const buffer* name = hc->proc ? hc->proc->name : hc->host->socket;
  if (!con->response_started) {
    // Tried again only if no byte of the request was sent. A request that was sent in part may
    // already have had an effect, and repeating it could apply that twice.
    if (hc->sent == 0 && hc->reconnects < kMaxReconnects) {
      errorlog_write(srv, kSrc, __LINE__, "ssbsbsbs", "response not received, request not sent", "on socket:", name, "for",
                     con->uri_path, "?", con->uri_query, ", reconnecting");
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
    errorlog_write(srv, kSrc, __LINE__, "sdsbsbsbs", "response not received, request sent:", static_cast<int>(hc->sent),
                   "on socket:", name, "for", con->uri_path, "?", con->uri_query, ", closing connection");
  } else {
    errorlog_write(srv, kSrc, __LINE__, "ssbsbsbs", "response already sent out, but backend returned error", "on socket:",
                   name, "for", con->uri_path, "?", con->uri_query, ", terminating connection");
  }
  // Saved here because release deletes the context.
  const int id = static_cast<int>(hc->plugin->id);
  const bool started = con->response_started;
  response_backend_failed(srv, con);
  release(hc);
  // a cut-off answer stays this module's, so that the server sends what it has
  if (started) con->mode = id;
  return HANDLER_FINISHED;
}

// Reads what the back-end sent and handles its whole records. *idle (when given): there
// was nothing to read.
int read_step(server* srv, hctx* hc, bool* idle = nullptr) {
  connection* con = hc->con;
  size_t max = 262144;
  if (con->conf.stream_response_body & 2) {
    // the read queue holds at most one whole record and a header
    const size_t q = hc->rb.size();
    // A record header with the largest content is 8 + 65535 = 65543 bytes, one less than this
    // limit. Padding can make a record longer still, so with a full queue 1024 more bytes may be
    // read; otherwise such a record could not be completed.
    max = q >= 65544 ? 1024 : 65544 - q;
  }
  const ssize_t r = gw_read_waiting(hc->sock.fd, &hc->rb, max);
  if (idle) *idle = r < 0 && errno == EAGAIN;
  if (r < 0) {
    if (errno == EAGAIN) {
      // Input may have been switched off below while the client was slow, so it is switched on
      // again here.
      fdevent_add_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
    errorlog_write(srv, kSrc, __LINE__, "sds", "unexpected end-of-file (perhaps the fastcgi process died):", hc->sock.fd,
                   strerror(errno));
    return broken_stream(hc);
  }
  // A proper answer ends with an END_REQUEST record, after which the context is gone. An end of
  // file seen here therefore came too early.
  if (r == 0) {
    errorlog_write(srv, kSrc, __LINE__, "ssdsb", "unexpected end-of-file (perhaps the fastcgi process died):", "pid:",
                   hc->proc ? hc->proc->pid : 0, "socket:", hc->proc ? hc->proc->name : hc->host->socket);
    return broken_stream(hc);
  }
  size_t off = 0;
  int result = HANDLER_GO_ON;
  // Another result than HANDLER_GO_ON means that finish has deleted the context, so the loop has
  // to stop before it touches hc again.
  while (result == HANDLER_GO_ON) {
    const size_t avail = hc->rb.size() - off;
    if (avail < 8) {
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sdsds", "FastCGI: header too small:", static_cast<int>(avail), "bytes <", 8,
                       "bytes, waiting for more data");
      }
      break;
    }
    const unsigned char* h = reinterpret_cast<const unsigned char*>(hc->rb.data() + off);
    const size_t clen = (static_cast<size_t>(h[4]) << 8) | h[5];
    const size_t pad = h[6];
    // The record is not complete yet and stays in rb for the next read. Lengths 1 and 44 with a
    // padding of 4 ask for 8 + 300 + 4 = 312 bytes.
    if (avail < 8 + clen + pad) break;
    const int type = h[1];
    const char* content = hc->rb.data() + off + 8;
    off += 8 + clen + pad;
    switch (type) {
      case FCGI_STDOUT: {
        if (clen == 0) break;
        const char* body = content;
        size_t blen = clen;
        if (!con->response_started) {
          // The header can be spread over several records. This is the part that came before the
          // current one, needed below to find where the body starts in this record.
          const size_t before = buf_length(hc->response_header);
          buf_append(hc->response_header, content, clen);
          const char* t = buf_find(hc->response_header, "\r\n\r\n", 4);
          size_t tl = 4;
          // Back-ends may end their lines with a bare line feed, so that form of the blank line is
          // tried second.
          if (!t) {
            t = buf_find(hc->response_header, "\n\n", 2);
            tl = 2;
          }
          if (!t) {
            if (buf_length(hc->response_header) > kMaxHeader) {
              errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
              result = finish_with_status(hc, 502);
            }
            blen = 0;
            break;
          }
          const size_t hlen = static_cast<size_t>(t - hc->response_header->ptr) + tl;
          // With 20 bytes collected earlier, a record of 50 bytes and a header of 60, the body
          // starts at byte 40 of this record and has 10 bytes. The difference is positive, since a
          // header that had ended earlier would have been found then.
          body = content + (hlen - before);
          blen = clen - (hlen - before);
          buf_set_length(hc->response_header, hlen);
          bool ranges = false;
          const int st = parse_header(srv, hc, &ranges);
          if (st) {
            result = finish_with_status(hc, st);
            break;
          }
          if (ranges) {
            if (con->http_status == 0) con->http_status = 200;
            // The ranges are already queued, so the answer is complete and the back-end's
            // remaining records are not read.
            result = finish(hc);
            break;
          }
          con->response_started = 1;
          // Status 0 is kept for an approving authorizer, as finish accepts it as approval. For
          // other answers a missing Status means 200.
          if (hc->host->mode == MODE_AUTHORIZER && (con->http_status == 0 || con->http_status == 200)) {
            hc->send_content_body = false;
          } else if (con->http_status == 0) {
            con->http_status = 200;
          }
          if (hc->host->xsendfile && hc->send_content_body) {
            buffer* v = resp_header_get(con, "X-HTTPD-send-file");
            if (!v) v = resp_header_get(con, "X-Sendfile");
            if (v) {
              // Works on a copy, because v points into the response headers, which the call may
              // change.
              buffer* path = buf_new_copy(v);
              response_send_named_file(srv, con, path, hc->host->xsendfile_docroot);
              buf_delete(path);
              hc->send_content_body = false;
              // The mode is no longer this module's after the call, so the back-end's answer is
              // not needed further.
              if (con->mode == DIRECT) {
                result = finish(hc);
                break;
              }
            }
          }
        }
        if (hc->send_content_body && blen > 0) {
          if (body_append_mem(srv, con, body, blen) != 0) {
            result = finish(hc);
            break;
          }
          // Stops reading from the back-end while more than 61440 bytes wait for a client that
          // cannot take them; otherwise a fast back-end would fill the memory.
          if ((con->conf.stream_response_body & 2) && cq_length(con->write_queue) > 61440 && !con->is_writable) {
            fdevent_clear_events(srv->ev, &hc->sock.fde_ndx, hc->sock.fd, FDEVENT_IN);
          }
        }
        break;
      }
      case FCGI_STDERR: {
        // Goes to the error log and has no influence on the response.
        buffer* text = buf_new();
        buf_assign(text, content, clen);
        errorlog_write_multiline(srv, kSrc, __LINE__, text, "s", "FastCGI-stderr:");
        buf_delete(text);
        break;
      }
      case FCGI_END_REQUEST:
        result = finish(hc);
        break;
      default:
        errorlog_write(srv, kSrc, __LINE__, "sd", "FastCGI: header.type not handled: ", type);
        break;
    }
  }
  // Removes the handled records in one step. After another result rb no longer exists, because it
  // belonged to the deleted context.
  if (result == HANDLER_GO_ON) hc->rb.erase(0, off);
  return result;
}

// Sends failures of send_step through error_policy, so the core sees a retry or a finished request
// and not HANDLER_ERROR.
int send_or_fail(server* srv, hctx* hc) {
  const int r = send_step(srv, hc);
  return r == HANDLER_ERROR ? error_policy(hc) : r;
}

// Valid because the requests this module hands to the core are created as hctx in choose_route.
hctx* of(gw_request* r) { return static_cast<hctx*>(r); }

// Filled in by position, in the order of gw_request_ops: reading, sending, more request body, an
// unexpected close, and release. queue_stdin may be called repeatedly, as it moves just what has
// arrived.
const gw_request_ops kOps = {
    kSrc,
    [](gw_request* r, bool* idle) { return read_step(r->srv, of(r), idle); },
    [](gw_request* r) { return send_or_fail(r->srv, of(r)); },
    [](gw_request* r) { queue_stdin(of(r)); },
    [](gw_request* r) {
      const hctx* hc = of(r);
      errorlog_write(r->srv, kSrc, __LINE__, "sbsbsbsd", "error: unexpected close of fastcgi connection for", r->con->uri_path,
                     "?", r->con->uri_query, "(no fastcgi process on socket:", hc->proc ? hc->proc->name : hc->host->socket,
                     "?)", hc->state);
    },
    [](gw_request* r) { release(of(r)); }};

// ctx has to be cast back to hctx, the type that connect_step passed to gw_open, before it can be
// used as the base class.
int handle_fdevent(server*, void* ctx, int revents) { return gw_request_event(static_cast<hctx*>(ctx), revents, kOps); }

int fcgi_subrequest(server*, connection* con, void* d) {
  return gw_subrequest_hook(con, static_cast<fastcgi_plugin_data*>(d)->id, kOps);
}

int fcgi_connection_reset(server*, connection* con, void* d) {
  return gw_reset_hook(con, static_cast<fastcgi_plugin_data*>(d)->id, kOps);
}

}  // namespace

int mod_fastcgi_plugin_init(plugin* p) {
  // The functions are listed by position; several have the same type, so a swapped pair would
  // compile and run at the wrong stage.
  gw_plugin_init(p, {"fastcgi", fcgi_init, fcgi_set_defaults, fcgi_cleanup, fcgi_trigger,
                     fcgi_uri_clean, fcgi_subrequest_start, fcgi_subrequest,
                     fcgi_connection_reset});
  return 0;
}

}  // namespace httpd
