#pragma once
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/server.h"

// The core of the gateway modules (FastCGI, SCGI, HTTP proxy): back-end hosts and their
// processes, routes and their matching, balancing, the "<module>.server" configuration,
// local processes (start, adoption of a socket that already listens, the once-a-second
// revival) and the back-end socket of one request. Each module keeps its wire protocol:
// how a request is encoded and an answer read, and its own words in the error log.
//
// Thread contract: everything here runs on the server thread; no lock, nothing shared
// with another thread. A child is forked only from that thread, and the child makes only
// async-signal-safe calls before it ends.
//
// Process states: every change into GW_RUNNING adds one to the host's active count and
// every change out of it takes one away (gw_set_state); a host with no active process is
// down. A period out of use is over when now is greater than disabled_until.
namespace httpd {

enum gw_state { GW_RUNNING, GW_OVERLOADED, GW_DIED_WAIT, GW_DIED, GW_DISABLED, GW_STATES };
enum gw_family { GW_IPV4, GW_IPV6, GW_UNIX };

/// One back-end socket: a local process the server started, or a remote application.
struct gw_proc {
  size_t id = 0;
  buffer* socket = buf_new();  // Unix-domain path, empty for TCP
  unsigned port = 0;
  buffer* name = buf_new();    // "unix:PATH" or "tcp:HOST:PORT", for messages
  pid_t pid = 0;               // 0 when no child of the server is known to run for it
  long load = 0;
  time_t disabled_until = 0;
  time_t last_used = 0;
  bool is_local = false;
  gw_state state = GW_DIED;
  int* counters[5] = {};  // the module's named counters of this process, found once
  gw_proc() = default;
  gw_proc(const gw_proc&) = delete;
  gw_proc& operator=(const gw_proc&) = delete;
  ~gw_proc();
};

/// One back-end label of a route: its address, its processes and its options.
struct gw_host {
  buffer* label = buf_new();
  std::vector<gw_proc*> procs;
  unsigned short max_procs = 4, min_procs = 4, max_load_per_proc = 1, idle_timeout = 60;
  size_t created = 0, active = 0;
  unsigned short disable_time = 1;
  buffer* host = buf_new();
  unsigned short port = 0;
  gw_family family = GW_IPV4;
  buffer* socket = buf_new();
  buffer* bin_path = buf_new();
  array* bin_env = arr_new();
  array* bin_copy_env = arr_new();
  buffer* docroot = buf_new();
  unsigned short mode = 1;  // FastCGI role: 1 responder, 2 authorizer
  unsigned short check_local = 1, broken_scriptfilename = 0, fix_root_scriptname = 0, xsendfile = 0;
  unsigned short allow_xsendfile = 0;
  array* xsendfile_docroot = arr_new();
  long load = 0;
  buffer* strip_request_uri = buf_new();
  unsigned short kill_signal = 15;
  unsigned int listen_backlog = 1024;
  int refcount = 0;  // further routes that share this host
  int* load_counter = nullptr;  // the module's named load counter of this host, found once
  gw_host() = default;
  gw_host(const gw_host&) = delete;
  gw_host& operator=(const gw_host&) = delete;
  ~gw_host();
};

struct gw_route {
  buffer* key = buf_new();
  std::vector<gw_host*> hosts;
  int last_used = -1;  // FastCGI: -1 at start; the proxy's round-robin starts at 0
  int note_sent = 0;   // "are down." was logged
  gw_route() = default;
  gw_route(const gw_route&) = delete;
  gw_route& operator=(const gw_route&) = delete;
  ~gw_route();
};

using gw_routes = std::vector<gw_route*>;

/// What a module says and does differently about its hosts and processes.
struct gw_flavour {
  const char* src;       // source path of the module's log lines
  const char* word;      // "fastcgi": "--- fastcgi spawning"
  int state_numbers[GW_STATES];  // as the "proc:" debug line prints them
  unsigned short debug_proc_above;  // the "proc:" line when the debug level is above this
  bool newest_first;     // new processes go to the head of the list
  bool sorted_by_load;   // the list is kept sorted by load (gw_move_by_load)
  bool loopback_default; // TCP without host: 127.0.0.1, else every local address
  bool chdir_child;      // the child changes into the directory of the program
  bool unlink_after_any_probe;  // else not after "no such file"
  bool strict_wait;      // a dying child alive past its period runs again, a failed wait kills it
  bool names;            // messages name a process by its connection name, else by its host,
                         // port and socket (and the host keeps a minimum process count)
  const char* already_used;  // debug text when a start finds its socket listening
  // Configuration errors of a host, named with its route key and backend label.
  enum address_error { BOTH_SET, SOCKET_TOO_LONG, NO_HOST, NO_PORT };
  void (*log_address_error)(server* srv, address_error what, const buffer* route, const buffer* label);
  // A child that ended within the start check; status as waitpid gave it.
  void (*log_start_failed)(server* srv, const gw_host* h, const gw_proc* pr, int status);
};

// ---- states and balancing

void gw_set_state(gw_host* h, gw_proc* pr, gw_state state);
/// Moves a process in a load-sorted list after its load changed (grew: towards the end).
void gw_move_by_load(gw_host* h, gw_proc* pr, bool grew);
/// The host with the lowest load among those with an active process; the first on a tie; -1.
int gw_least_loaded(const std::vector<gw_host*>& hosts);
/// The host after the last used one when it carries no load, else the least loaded; -1.
int gw_next_or_least(const gw_route* route);
/// Round-robin: the first usable host after *last (at least 0), wrapping up to *last; the
/// result (or -1) becomes *last.
int gw_round_robin(const std::vector<gw_host*>& hosts, int* last);
/// CRC-32 of the path, the host text and the authority, added modulo 2^32.
uint32_t gw_hash_value(const buffer* path, const buffer* host, const buffer* authority);
/// The usable host with the highest hash value, the first on a tie; values gets one entry
/// per host (0 for those passed over).
int gw_hash_choice(const std::vector<gw_host*>& hosts, const buffer* path, const buffer* authority,
                   std::vector<uint32_t>* values);

// ---- routes

/// The first route whose key is a prefix of prefix_path (keys beginning with "/") or a
/// suffix of suffix_path (other keys); empty keys are skipped.
gw_route* gw_match_route(const gw_routes& routes, const buffer* prefix_path, const buffer* suffix_path);
gw_route* gw_find_route(const gw_routes& routes, const buffer* key);
/// Adds the host to the route with that key, appending a new route when there is none.
void gw_add_to_route(gw_routes* routes, const buffer* key, gw_host* h, int last_used);
/// Splits the URL path of a request taken by a route into script and path info.
void gw_split_pathinfo(connection* con, const gw_route* route, const gw_host* h);

// ---- configuration

/// Walks "<key>" => ( "route" => ( "label" => ( ... ) ) ) of one block: type errors are
/// logged and fail; entry is called for each label's array of keys. -1 on failure.
template <class Entry>
int gw_walk_servers(server* srv, const char* src, const array* block, const char* key, Entry entry);
/// The address checks, the sharing of a local host by socket and the processes of a host
/// read from the configuration; *h may be replaced by the host it shares. -1 on failure.
int gw_setup_host(server* srv, const gw_flavour& fl, const std::vector<const gw_routes*>& earlier, gw_host** h,
                  const buffer* route_key, unsigned short debug);
/// Checks and normalises "x-sendfile-docroot": absolute paths ending in "/". -1 on failure.
int gw_check_sendfile_docroot(server* srv, const char* src, array* roots);
/// Drops one reference to a host; frees it with the last.
void gw_release_host(gw_host* h);
/// At server stop: signals every process with a pid and removes local socket files, once
/// per host, then releases the hosts and routes.
void gw_free_routes(std::vector<gw_routes*>* all);

// ---- processes

/// Starts or adopts the local application of one process: 0 running, -1 failure.
int gw_start(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug);
/// The once-a-second pass over a host's processes.
void gw_check_host(server* srv, const gw_flavour& fl, gw_host* h, unsigned short debug);
/// After an answer broke off: a local child that has ended is started again. False when
/// that start failed (the process is then died).
bool gw_revive_after_break(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug);
/// A failed connection: a running process leaves running for disable-time (local or
/// disable-time above 0): died-waiting when local, died when remote.
void gw_disable(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug);
/// A connect answered "try again": overloaded for disable-time (when above 0).
void gw_overload(server* srv, gw_host* h, gw_proc* pr);

// ---- the back-end connection of a request

/// The address of a process. resolve: names are looked up (only when starting); a bad
/// address is logged with bad_text. Fills the process's connection name.
bool gw_address(server* srv, const gw_flavour& fl, const gw_host* h, gw_proc* pr, sockaddr_storage* ss,
                socklen_t* len, bool resolve, const char* bad_text);
int gw_socket_family(const gw_host* h, const gw_proc* pr);

struct gw_socket {
  int fd = -1;
  int fde_ndx = -1;
};
/// A non-blocking back-end socket registered with the event loop; -1 with errno set.
int gw_open(server* srv, gw_socket* s, int family, fdevent_handler handler, void* ctx);
void gw_close(server* srv, gw_socket* s);
/// For a back-end connection this side closes first (a half-close after the request):
/// binds the TCP socket, before its connect, to a local port taken in turn from the odd
/// ports of the system's local range. A port whose last connection to the same back-end
/// waits in TIME_WAIT is then reused at once, where the system's own choice waits for it
/// (a second towards loopback, the whole TIME_WAIT elsewhere). The destination's own port
/// is never taken (a socket would connect to itself). False when nothing was bound (not
/// TCP, no port free): connect as usual. After a bind, a connect failing with EADDRNOTAVAIL
/// (that port's connection to this back-end is still open, or its TIME_WAIT has no
/// timestamps) is for the caller to try again on a new socket without one.
bool gw_bind_source_port(int fd, const sockaddr* to);
/// The pending error of a delayed connect: 0, the error, or -1 when the query failed.
int gw_connect_error(const gw_socket* s);
/// Reads what the socket holds now into *into, at most max bytes (a short read ends it).
/// The count read; 0 at the end of the stream; -1 with errno set (EAGAIN: nothing there).
ssize_t gw_read_waiting(int fd, std::string* into, size_t max);

// ---- one request on its way to a back-end, and the event handling the modules share

/// Request states of every gateway module.
enum gw_request_state { GW_REQ_INIT, GW_REQ_CONNECT, GW_REQ_PREPARE_WRITE, GW_REQ_WRITE, GW_REQ_READ };

/// What each module's request context holds first: the client connection, the back-end
/// socket and the request stream. The stream in wb is the module's head (variables or
/// records) with the body behind it; request_length counts all it will hold. An attempt
/// that sent nothing hands its body to the next one (gw_request_retry).
struct gw_request {
  int state = GW_REQ_INIT;
  time_t state_time = 0;
  server* srv = nullptr;
  connection* con = nullptr;
  gw_socket sock;
  chunk_queue* wb = cq_new();
  chunk_queue* kept = cq_new();  // the body taken by an attempt that sent nothing
  off_t head = 0;                // bytes of the head at the front of wb
  off_t request_length = 0;
  off_t sent = 0;
  int reconnects = 0;
  gw_request(server* s, connection* c);
  gw_request(const gw_request&) = delete;
  gw_request& operator=(const gw_request&) = delete;
  ~gw_request();
};

/// The stream of an attempt: the head, then the body an earlier attempt kept; the body
/// still with the connection follows through the module's move.
void gw_request_begin(gw_request* r, const std::string& head);
/// Moves the request body received so far behind the stream, unchanged.
void gw_request_move_body(gw_request* r);
/// Sends what the stream holds (at most 256 KiB) and counts it; the writer's result. After
/// it: done when all the request went; else interest in writing while bytes wait, and the
/// client is read again once less than 48 KiB of a body still to come waits here. *done:
/// the request is sent.
int gw_request_write(gw_request* r, bool* done);
/// Before a retry (nothing sent): the socket is closed, the state is init again and the
/// body taken so far waits for the next attempt, whose head is made anew.
void gw_request_retry(gw_request* r);
/// Before the context goes for the request to be handled again: when none of its body was
/// sent, the body this attempt took goes back to the front of the connection's body,
/// counted as not yet taken, and the head (whole or in part) is dropped. False, with
/// nothing changed, when some of the body went: the request cannot go whole again.
bool gw_request_hand_back(gw_request* r);

/// What the shared event handling calls in a module, each on its request context.
struct gw_request_ops {
  const char* src;
  /// Reads the answer: *go on* while more is to come; *idle (when given): nothing waited.
  int (*read)(gw_request* r, bool* idle);
  /// The send step with the module's failure policy.
  int (*send)(gw_request* r);
  /// Moves received body behind the stream in the module's framing.
  void (*move_body)(gw_request* r);
  /// A hang-up before any answer: the module's log line.
  void (*log_hang_up)(gw_request* r);
  /// Ends the context (it is freed).
  void (*release)(gw_request* r);
};

/// The event handler of a back-end socket: reads, writes or ends the request by the
/// events. Always *finished*.
int gw_request_event(gw_request* r, int revents, const gw_request_ops& ops);
/// The module's part of a subrequest: flow control of the answer, more request body from
/// the client (about 64 KiB held here when the body streams), then the send step.
int gw_request_subrequest(gw_request* r, const gw_request_ops& ops);

/// The subrequest hook of a module whose contexts sit in the connection's slot id.
int gw_subrequest_hook(connection* con, size_t id, const gw_request_ops& ops);
/// Its connection close and reset: the context in the slot is released.
int gw_reset_hook(connection* con, size_t id, const gw_request_ops& ops);

/// Holds every write to a back-end: while on, each sends nothing, as to a socket whose
/// buffer is full. For tests.
void TEST_gw_hold_writes(bool hold);
/// The writes held so far (from any thread). For tests.
unsigned long TEST_gw_held_writes();
/// Makes every fork of a back-end start fail (with EAGAIN) while on. For tests.
void TEST_gw_fail_forks(bool fail);

// ---- CGI variables and answer headers

struct gw_cgi_options {
  bool responder = true;            // script name, path info and translated path
  bool content_length_late = true;  // CONTENT_LENGTH after REMOTE_ADDR, only above 0
  bool https = true;                // HTTPS "on" for https requests
};
/// The CGI variables of a request in order; emit(name, nl, value, vl) returns false to stop.
/// False when emit stopped.
template <class Emit>
bool gw_cgi_vars(server* srv, connection* con, const gw_host* h, const gw_cgi_options& o, Emit emit);
bool gw_cgi_vars_fn(server* srv, connection* con, const gw_host* h, const gw_cgi_options& o,
                    bool (*emit)(void* ctx, const char* n, size_t nl, const char* v, size_t vl), void* ctx);

/// Unsigned decimal that fits in 63 bits.
bool gw_parse_length(const char* s, size_t n, off_t* out);
/// A Content-Length value of an answer read as an unsigned decimal: blanks before it and
/// text after its digits are passed over, no digit reads 0, a negative value 0. *clean: the
/// value is digits only (with blanks after them). False when its digits pass 63 bits.
bool gw_content_length(const std::string& value, off_t* out, bool* clean);
/// Calls line(text) for each line of a header block ("\n" ends a line; a "\r" before it is
/// dropped when strip_cr).
template <class Line>
void gw_each_line(const std::string& head, bool strip_cr, Line line);
/// Splits "Name: value" (spaces and tabs skipped); false without ":".
bool gw_split_field(const std::string& line, std::string* name, std::string* value);
bool gw_name_is(const std::string& name, const char* n);

// ---- template bodies

template <class Entry>
int gw_walk_servers(server* srv, const char* src, const array* block, const char* key, Entry entry) {
  const data_value* du = arr_get(block, key);
  if (!du) return 0;
  static const char expected[] = "expected ( \"ext\" => ( \"backend-label\" => ( \"key\" => \"value\" )))";
  const std::string where = std::string("](string); ") + expected;
  if (du->type != TYPE_ARRAY) {
    errorlog_write(srv, src, __LINE__, "sss", "unexpected type for key: ", key, expected);
    return -1;
  }
  const array* routes = static_cast<const data_array*>(du)->value;
  for (size_t j = 0; j < routes->used; ++j) {
    const data_value* dr = routes->data[j];
    if (dr->type != TYPE_ARRAY) {
      errorlog_write(srv, src, __LINE__, "sssbs", "unexpected type for key: ", key, "[", dr->key, where.c_str());
      return -1;
    }
    const array* hosts = static_cast<const data_array*>(dr)->value;
    for (size_t k = 0; k < hosts->used; ++k) {
      const data_value* dh = hosts->data[k];
      if (dh->type != TYPE_ARRAY) {
        errorlog_write(srv, src, __LINE__, "sssbs", "unexpected type for key:", key, "[", dh->key, where.c_str());
        return -1;
      }
      if (entry(dr->key, dh->key, static_cast<const data_array*>(dh)->value) != 0) return -1;
    }
  }
  return 0;
}

template <class Emit>
bool gw_cgi_vars(server* srv, connection* con, const gw_host* h, const gw_cgi_options& o, Emit emit) {
  auto call = [](void* ctx, const char* n, size_t nl, const char* v, size_t vl) {
    return (*static_cast<Emit*>(ctx))(n, nl, v, vl);
  };
  return gw_cgi_vars_fn(srv, con, h, o, call, &emit);
}


template <class Line>
void gw_each_line(const std::string& head, bool strip_cr, Line line) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string::npos) nl = head.size();
    std::string text = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (strip_cr && !text.empty() && text.back() == '\r') text.pop_back();
    line(text);
  }
}

/// The hooks a gateway module gives the server (null where it has none); its connection
/// reset also runs when a connection closes.
struct gw_module_hooks {
  const char* name;
  void* (*init)();
  plugin_server_hook set_defaults, cleanup, trigger;
  plugin_connection_hook uri_clean, subrequest_start, subrequest, connection_reset;
};

/// Fills a gateway module's plugin record from its hooks.
void gw_plugin_init(plugin* p, const gw_module_hooks& hooks);

}  // namespace httpd
