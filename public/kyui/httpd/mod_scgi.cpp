#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/staticfile.h"

// SCGI gateway: the CGI variables as one netstring, then the request body, one request per
// back-end connection; the answer is a CGI response read until the back-end closes.
// Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_scgi";

enum { PROC_RUNNING = 1, PROC_DIED_WAIT = 2, PROC_DIED = 4, PROC_DISABLED = 5 };
enum { ST_INIT, ST_CONNECT, ST_PREPARE_WRITE, ST_WRITE, ST_READ };

constexpr size_t kMaxHeader = 65536;  // an answer's header must end within this
constexpr int kMaxReconnects = 5;

struct scgi_proc {
  buffer* socket = buf_new();
  unsigned port = 0;
  pid_t pid = 0;
  long load = 0;
  time_t last_used = 0;
  time_t disabled_since = 0;
  bool is_local = false;
  int state = PROC_DIED;
  ~scgi_proc() { buf_delete(socket); }
};

struct scgi_host {
  std::vector<scgi_proc*> procs;  // kept sorted by load
  unsigned short min_procs = 4, max_procs = 4, max_load_per_proc = 1, idle_timeout = 60;
  size_t active = 0;
  unsigned short disable_time = 60;
  buffer* host = buf_new();
  unsigned short port = 0;
  bool ipv6 = false;
  buffer* socket = buf_new();
  buffer* bin_path = buf_new();
  array* bin_env = arr_new();
  array* bin_copy_env = arr_new();
  buffer* docroot = buf_new();
  unsigned short check_local = 1, fix_root_scriptname = 0, xsendfile = 0;
  array* xsendfile_docroot = arr_new();
  long load = 0;
  unsigned int listen_backlog = 1024;
  int refcount = 0;
  ~scgi_host() {
    for (scgi_proc* p : procs) delete p;
    for (buffer* b : {host, socket, bin_path, docroot}) buf_delete(b);
    for (array* a : {bin_env, bin_copy_env, xsendfile_docroot}) arr_free(a);
  }
};

struct scgi_route {
  buffer* key = buf_new();
  std::vector<scgi_host*> hosts;
  int note_sent = 0;
  ~scgi_route() { buf_delete(key); }
};

struct scgi_options {
  std::vector<scgi_route*>* routes;
  short debug;
};

struct scgi_plugin_data {
  size_t id;
  std::vector<scgi_options> blocks;
  scgi_options conf{};
};

struct hctx {
  int state = ST_INIT;
  time_t state_time = 0;
  scgi_host* host = nullptr;
  scgi_proc* proc = nullptr;
  pid_t pid = 0;
  int reconnects = 0;
  bool proc_counted = false;
  int fd = -1;
  int fde_ndx = -1;
  buffer* response_header = buf_new();
  char line_end = 0;  // '\n' or '\r' once the answer's first line end is seen
  chunk_queue* wb = cq_new();
  off_t request_length = 0;
  off_t sent = 0;
  connection* con = nullptr;
  scgi_plugin_data* plugin = nullptr;
  server* srv = nullptr;
  short debug = 0;
  ~hctx() {
    buf_delete(response_header);
    cq_free(wb);
  }
};

// ---- process states and the load order

void set_state(scgi_host* h, scgi_proc* pr, int state) {
  if (pr->state == PROC_RUNNING && state != PROC_RUNNING) --h->active;
  if (pr->state != PROC_RUNNING && state == PROC_RUNNING) ++h->active;
  pr->state = state;
}

// After a load change: a process that took a request moves towards the end past the lower
// loads; one that gave a request back moves in front of the first whose load is not lower.
void move_by_load(scgi_host* h, scgi_proc* pr, bool grew) {
  auto& v = h->procs;
  size_t i = 0;
  while (i < v.size() && v[i] != pr) ++i;
  if (i == v.size()) return;
  if (grew) {
    for (; i + 1 < v.size() && v[i + 1]->load < pr->load; ++i) std::swap(v[i], v[i + 1]);
  } else {
    for (; i > 0 && v[i - 1]->load >= pr->load; --i) std::swap(v[i], v[i - 1]);
  }
}

bool fill_address(server* srv, const scgi_host* h, const scgi_proc* pr, sockaddr_storage* ss, socklen_t* len,
                  bool resolve, bool any_if_empty) {
  memset(ss, 0, sizeof *ss);
  if (!buf_is_empty(pr->socket)) {
    sockaddr_un* un = reinterpret_cast<sockaddr_un*>(ss);
    if (buf_length(pr->socket) + 1 > sizeof un->sun_path) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "ERROR: Unix Domain socket filename too long:", pr->socket);
      return false;
    }
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, pr->socket->ptr, buf_length(pr->socket) + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + buf_length(pr->socket) + 1);
    return true;
  }
  if (h->ipv6) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(pr->port));
    if (inet_pton(AF_INET6, h->host->ptr, &a->sin6_addr) != 1) {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "converting IP-adress failed for", h->host,
                     "\nBe sure to specify an IP address here");
      return false;
    }
    *len = sizeof *a;
    return true;
  }
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(pr->port));
  *len = sizeof *a;
  if (buf_is_empty(h->host)) {
    if (!any_if_empty) return false;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, h->host->ptr, &a->sin_addr) == 1) return true;
  // names are resolved only when a local process is started; requests need an address
  addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (resolve && getaddrinfo(h->host->ptr, nullptr, &hints, &res) == 0 && res) {
    a->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
  }
  errorlog_write(srv, kSrc, __LINE__, "sbs", "converting IP-adress failed for", h->host,
                 "\nBe sure to specify an IP address here");
  return false;
}

void log_child_end(server* srv, int status, bool at_start) {
  if (WIFEXITED(status)) {
    if (at_start) errorlog_write(srv, kSrc, __LINE__, "sd", "child exited (is this a SCGI binary ?):", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
  }
}

// Starts or adopts the local process. wait: the start-up check after 0.1 s; without it (a
// revival on the running server) the child is looked at by the next dead-process check.
int spawn_proc(server* srv, scgi_host* h, scgi_proc* pr, short debug, bool wait) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!fill_address(srv, h, pr, &ss, &len, true, true)) return -1;
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&ss);
  int probe = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed:", strerror(errno));
    return -1;
  }
  if (connect(probe, sa, len) == 0) {
    close(probe);
    if (debug) errorlog_write(srv, kSrc, __LINE__, "sb", "(debug) socket is already used, won't spawn:", pr->socket);
    pr->is_local = false;
    pr->pid = 0;
    pr->last_used = srv->cur_ts;
    set_state(h, pr, PROC_RUNNING);
    return 0;
  }
  close(probe);
  if (!buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
  int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed:", strerror(errno));
    return -1;
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socketsockopt failed:", strerror(errno));
    close(fd);
    return -1;
  }
  if (bind(fd, sa, len) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbds", "bind failed for:", pr->socket, static_cast<int>(pr->port), strerror(errno));
    close(fd);
    return -1;
  }
  if (listen(fd, static_cast<int>(h->listen_backlog)) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "listen failed:", strerror(errno));
    close(fd);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // async-signal-safe calls only, and no exit handlers of the host program
    if (fd != 0) {
      dup2(fd, 0);
      close(fd);
    }
    for (int i = 3; i < 256; ++i) close(i);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGHUP, SIGPIPE, SIGUSR1}) sigaction(s, &dfl, nullptr);
    _exit(0);
  }
  close(fd);
  if (pid < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "fork failed:", strerror(errno));
    return -1;
  }
  pr->pid = pid;
  pr->is_local = true;
  pr->last_used = srv->cur_ts;
  if (!wait) {
    set_state(h, pr, PROC_DIED_WAIT);
    return 0;
  }
  usleep(100000);
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) {
    set_state(h, pr, PROC_RUNNING);
    return 0;
  }
  if (r > 0) log_child_end(srv, status, true);
  pr->pid = 0;
  return -1;
}

void dead_process_check(server* srv, scgi_host* h, short debug) {
  const time_t now = srv->cur_ts;
  for (size_t i = 0; i < h->procs.size(); ++i) {
    scgi_proc* pr = h->procs[i];
    if (debug) {
      errorlog_write(srv, kSrc, __LINE__, "sbdbdddd", "proc:", h->host, static_cast<int>(pr->port), pr->socket, pr->state,
                     static_cast<int>(pr->is_local), static_cast<int>(pr->load), pr->pid);
    }
    if (!pr->is_local) {
      if (pr->state == PROC_DISABLED && now - pr->disabled_since > h->disable_time) {
        set_state(h, pr, PROC_RUNNING);
        errorlog_write(srv, kSrc, __LINE__, "sbdb", "fcgi-server re-enabled:", h->host, static_cast<int>(h->port), h->socket);
      }
      continue;
    }
    if (pr->state == PROC_DIED_WAIT) {
      int status = 0;
      pid_t r;
      do r = waitpid(pr->pid, &status, WNOHANG);
      while (r < 0 && errno == EINTR);
      if (r <= 0) continue;
      if (WIFSIGNALED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
      else if (!WIFEXITED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
      pr->pid = 0;
      set_state(h, pr, PROC_DIED);
    }
    if (pr->state == PROC_DIED && pr->load == 0) {
      if (debug) {
        errorlog_write(srv, kSrc, __LINE__, "sdsbsdsd", "--- scgi spawning", "\n\tport:", static_cast<int>(pr->port),
                       "\n\tsocket", pr->socket, "\n\tcurrent:", 1, "/", static_cast<int>(h->min_procs));
      }
      if (spawn_proc(srv, h, pr, debug, false) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "s", "ERROR: spawning fcgi failed.");
        return;
      }
      move_by_load(h, pr, true);
    }
  }
}

// ---- configuration

const char kExpected[] = "expected ( \"ext\" => ( \"backend-label\" => ( \"key\" => \"value\" )))";

scgi_host* find_shared(scgi_plugin_data* p, const scgi_host* h, bool* clash) {
  for (scgi_options& o : p->blocks) {
    for (scgi_route* r : *o.routes) {
      for (scgi_host* x : r->hosts) {
        if (buf_is_empty(x->bin_path) || !buf_equal(x->socket, h->socket)) continue;
        if (buf_equal(x->bin_path, h->bin_path)) return x;
        *clash = true;
        return nullptr;
      }
    }
  }
  return nullptr;
}

int read_host(server* srv, scgi_plugin_data* p, const buffer* route_key, const data_value* dv, short debug,
              std::vector<scgi_route*>* routes) {
  scgi_host* h = new scgi_host();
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
  auto fail = [&](const char* msg) {
    if (msg) errorlog_write(srv, kSrc, __LINE__, "s", msg);
    delete h;
    return -1;
  };
  if (conf_store_values(srv, static_cast<const data_array*>(dv)->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
    return fail(nullptr);
  }
  if ((!buf_is_empty(h->host) || h->port) && !buf_is_empty(h->socket)) return fail("either host+port or socket");
  bool shared = false;
  if (!buf_is_empty(h->socket)) {
    if (buf_length(h->socket) >= 102) return fail("path of the unixdomain socket is too large");
    if (!buf_is_empty(h->bin_path)) {
      bool clash = false;
      scgi_host* o = find_shared(p, h, &clash);
      if (clash) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "duplicate unixsocket path:", h->socket);
        return fail(nullptr);
      }
      if (o) {
        delete h;
        h = o;
        ++h->refcount;
        shared = true;
      }
    }
  } else {
    if (buf_is_empty(h->host) && buf_is_empty(h->bin_path)) {
      errorlog_write(srv, kSrc, __LINE__, "ssbbs", "missing key (string):", "scgi.server", route_key, dv->key, "host");
      return fail(nullptr);
    }
    if (h->port == 0) {
      errorlog_write(srv, kSrc, __LINE__, "ssbbs", "missing key (short):", "scgi.server", route_key, dv->key, "port");
      return fail(nullptr);
    }
    h->ipv6 = strchr(h->host->ptr ? h->host->ptr : "", ':') != nullptr;
  }
  if (!shared) {
    if (buf_is_empty(h->bin_path)) {
      scgi_proc* pr = new scgi_proc();
      buf_assign_buffer(pr->socket, h->socket);
      pr->port = h->port;
      h->min_procs = h->max_procs = 1;
      h->procs.push_back(pr);
      set_state(h, pr, PROC_RUNNING);
    } else {
      h->min_procs = h->max_procs;
      if (debug) {
        errorlog_write(srv, kSrc, __LINE__, "ssbsdsbsdsd", "--- scgi spawning local", "\n\tproc:", h->bin_path,
                       "\n\tport:", static_cast<int>(h->port), "\n\tsocket", h->socket, "\n\tmin-procs:",
                       static_cast<int>(h->min_procs), "\n\tmax-procs:", static_cast<int>(h->max_procs));
      }
      for (size_t n = 0; n < h->max_procs; ++n) {
        scgi_proc* pr = new scgi_proc();
        if (!buf_is_empty(h->socket)) {
          buf_assign_buffer(pr->socket, h->socket);
          buf_append(pr->socket, "-", 1);
          buf_append_int(pr->socket, static_cast<int64_t>(n));
        } else {
          pr->port = h->port + static_cast<unsigned>(n);
        }
        h->procs.push_back(pr);
        if (debug) {
          errorlog_write(srv, kSrc, __LINE__, "sdsbsdsd", "--- scgi spawning", "\n\tport:", static_cast<int>(pr->port),
                         "\n\tsocket", pr->socket, "\n\tcurrent:", static_cast<int>(n), "/", static_cast<int>(h->max_procs));
        }
        if (!srv->preflight && spawn_proc(srv, h, pr, debug, true) != 0) {
          errorlog_write(srv, kSrc, __LINE__, "s", "[ERROR]: spawning fcgi failed.");
          return fail(nullptr);
        }
      }
    }
  }
  for (size_t i = 0; i < h->xsendfile_docroot->used; ++i) {
    buffer* v = static_cast<data_string*>(h->xsendfile_docroot->data[i])->value;
    if (buf_is_empty(v) || v->ptr[0] != '/') {
      errorlog_write(srv, kSrc, __LINE__, "SBs", "x-sendfile-docroot paths must begin with '/'; invalid: \"", v, "\"");
      if (!shared) delete h;
      return -1;
    }
    buf_path_simplify(v, v);
    if (v->ptr[buf_length(v) - 1] != '/') buf_append(v, "/", 1);
  }
  scgi_route* route = nullptr;
  for (scgi_route* r : *routes) {
    if (buf_equal(r->key, route_key)) route = r;
  }
  if (!route) {
    route = new scgi_route();
    buf_assign_buffer(route->key, route_key);
    routes->push_back(route);
  }
  route->hosts.push_back(h);
  return 0;
}

int scgi_set_defaults(server* srv, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_config* dc = static_cast<const data_config*>(srv->config_context->data[i]);
    p->blocks.push_back({new std::vector<scgi_route*>(), 0});
    unsigned short debug = 0;
    const config_values_t table[] = {{"scgi.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {"scgi.debug", &debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    p->blocks.back().debug = static_cast<short>(debug);
    const data_value* du = arr_get(dc->value, "scgi.server");
    if (!du) continue;
    if (du->type != TYPE_ARRAY) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "unexpected type for key: ", "scgi.server", kExpected);
      return HANDLER_ERROR;
    }
    const array* routes = static_cast<const data_array*>(du)->value;
    for (size_t j = 0; j < routes->used; ++j) {
      const data_value* dr = routes->data[j];
      if (dr->type != TYPE_ARRAY) {
        errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key: ", "scgi.server", "[", dr->key,
                       std::string("](string); ").append(kExpected).c_str());
        return HANDLER_ERROR;
      }
      const array* hosts = static_cast<const data_array*>(dr)->value;
      for (size_t k = 0; k < hosts->used; ++k) {
        const data_value* dh = hosts->data[k];
        if (dh->type != TYPE_ARRAY) {
          errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key:", "scgi.server", "[", dh->key,
                         std::string("](string); ").append(kExpected).c_str());
          return HANDLER_ERROR;
        }
        if (read_host(srv, p, dr->key, dh, p->blocks.back().debug, p->blocks.back().routes) != 0) return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

void* scgi_init() { return new scgi_plugin_data(); }

int scgi_cleanup(server*, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  std::vector<scgi_host*> seen;
  for (scgi_options& o : p->blocks) {
    for (scgi_route* r : *o.routes) {
      for (scgi_host* h : r->hosts) {
        bool first = true;
        for (scgi_host* s : seen) first = first && s != h;
        if (first) {
          seen.push_back(h);
          for (scgi_proc* pr : h->procs) {
            if (pr->pid > 0) {
              kill(pr->pid, SIGTERM);
              waitpid(pr->pid, nullptr, WNOHANG);
            }
            if (pr->is_local && !buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
          }
        }
        if (h->refcount > 0) --h->refcount;
        else delete h;
      }
      delete r;
    }
    delete o.routes;
  }
  delete p;
  return HANDLER_GO_ON;
}

int scgi_trigger(server* srv, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  for (scgi_options& o : p->blocks) {
    for (scgi_route* r : *o.routes) {
      for (scgi_host* h : r->hosts) dead_process_check(srv, h, o.debug);
    }
  }
  return HANDLER_GO_ON;
}

// ---- route choice

void patch(server* srv, connection* con, scgi_plugin_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const scgi_options& o) {
    if (block_sets(s, "scgi.server")) p->conf.routes = o.routes;
    if (block_sets(s, "scgi.debug")) p->conf.debug = o.debug;
  });
}

bool starts_with(const buffer* s, const buffer* prefix) {
  const size_t pl = buf_length(prefix);
  return pl <= buf_length(s) && memcmp(s->ptr, prefix->ptr, pl) == 0;
}

int choose_route(server* srv, connection* con, void* d, bool uri_path) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  if (con->mode != DIRECT || con->response_started) return HANDLER_GO_ON;
  const buffer* path = uri_path ? con->uri_path : con->phys_path;
  if (buf_is_empty(path)) return HANDLER_GO_ON;
  patch(srv, con, p);
  scgi_route* route = nullptr;
  for (scgi_route* r : *p->conf.routes) {
    if (buf_is_empty(r->key)) continue;
    if (r->key->ptr[0] == '/' ? starts_with(path, r->key) : ends_with(path, r->key, false)) {
      route = r;
      break;
    }
  }
  if (!route) return HANDLER_GO_ON;
  scgi_host* live = nullptr;
  for (scgi_host* h : route->hosts) {
    if (h->active > 0 && (!live || h->load < live->load)) live = h;
  }
  if (!live) {
    con->http_status = 500;
    con->mode = DIRECT;
    if (!route->note_sent) {
      errorlog_write(srv, kSrc, __LINE__, "sbsbs", "all handlers for ", con->uri_path, "on", route->key, "are down.");
      route->note_sent = 1;
    }
    return HANDLER_FINISHED;
  }
  route->note_sent = 0;
  if (con->content_length == 0 && arr_get(con->request_headers, "Transfer-Encoding")) {
    // the body's length must be known before it is sent
    con->keep_alive = 0;
    con->http_status = 411;
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }
  if (uri_path && live->check_local) return HANDLER_GO_ON;
  hctx* hc = new hctx();
  hc->con = con;
  hc->plugin = p;
  hc->srv = srv;
  hc->host = live;
  ++live->load;
  hc->debug = p->conf.debug;
  hc->state_time = srv->cur_ts;
  con->plugin_ctx[p->id] = hc;
  con->mode = static_cast<int>(p->id);
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "handling it in mod_scgi");
  if (uri_path) {
    const size_t kl = buf_length(route->key);
    if (live->fix_root_scriptname && kl == 1 && route->key->ptr[0] == '/') {
      buf_assign_buffer(con->pathinfo, con->uri_path);
      buf_clear(con->uri_path);
    } else if (route->key->ptr[0] == '/' && buf_length(con->uri_path) > kl) {
      const char* slash = strchr(con->uri_path->ptr + kl, '/');
      if (slash) {
        const size_t at = static_cast<size_t>(slash - con->uri_path->ptr);
        buf_assign(con->pathinfo, slash, buf_length(con->uri_path) - at);
        buf_set_length(con->uri_path, at);
      }
    }
  }
  return HANDLER_GO_ON;
}

int scgi_uri_clean(server* srv, connection* con, void* d) { return choose_route(srv, con, d, true); }
int scgi_subrequest_start(server* srv, connection* con, void* d) { return choose_route(srv, con, d, false); }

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

void proc_load_back(hctx* hc) {
  if (!hc->proc_counted) return;
  if (hc->debug) {
    errorlog_write(hc->srv, kSrc, __LINE__, "sddb", "release proc:", hc->fd, hc->proc->pid, hc->proc->socket);
  }
  --hc->proc->load;
  hc->proc_counted = false;
  move_by_load(hc->host, hc->proc, false);
}

void release(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  scgi_plugin_data* p = hc->plugin;
  close_backend(hc);
  proc_load_back(hc);
  if (hc->host) --hc->host->load;
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

void reconnect(hctx* hc) {
  close_backend(hc);
  hc->state = ST_INIT;
  ++hc->reconnects;
  proc_load_back(hc);
  hc->proc = nullptr;
  cq_reset(hc->wb);
  hc->sent = 0;
  buf_clear(hc->response_header);
  hc->line_end = 0;
}

struct Vars {
  std::string block;
  void add(const char* name, const char* v, size_t vl) {
    block.append(name).push_back('\0');
    block.append(v, vl).push_back('\0');
  }
  void add(const char* name, const std::string& v) { add(name, v.data(), v.size()); }
  void add(const char* name, const buffer* v) { add(name, v->ptr ? v->ptr : "", buf_length(v)); }
};

std::string text(const buffer* b) { return std::string(b && b->ptr ? b->ptr : "", buf_length(b)); }

std::string addr_text(const sockaddr* sa) {
  char t[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, t, sizeof t);
  else if (sa->sa_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, t, sizeof t);
  return t;
}

int addr_port(const sockaddr* sa) {
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  return 0;
}

void build_vars(server* srv, connection* con, const scgi_host* h, Vars* v) {
  v->add("CONTENT_LENGTH", std::to_string(con->content_length));
  v->add("SCGI", "1", 1);
  v->add("SERVER_SOFTWARE", con->conf.server_tag);
  const sockaddr* la = connection_local_addr(con);
  const bool have_local = la != nullptr;
  const std::string laddr = have_local ? addr_text(la) : std::string();
  std::string sname = text(con->server_name);
  if (sname.empty()) {
    sname = laddr;
  } else if (sname[0] == '[' && sname.find("]:") != std::string::npos) {
    sname = sname.substr(0, sname.find("]:") + 1);
  } else if (sname.find(':') != std::string::npos && sname[0] != '[') {
    sname = sname.substr(0, sname.find(':'));
  }
  v->add("SERVER_NAME", sname);
  v->add("GATEWAY_INTERFACE", "CGI/1.1", 7);
  v->add("SERVER_PORT", std::to_string(have_local ? addr_port(la) : con->srv_port));
  v->add("SERVER_ADDR", laddr);
  v->add("REMOTE_PORT", std::to_string(addr_port(&con->dst_addr.plain)));
  const char* raddr = sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->cur_ts);
  v->add("REMOTE_ADDR", raddr, strlen(raddr));
  v->add("SCRIPT_NAME", con->uri_path);
  v->add("PATH_INFO", con->pathinfo);
  if (!buf_is_empty(con->pathinfo)) {
    v->add("PATH_TRANSLATED", (buf_is_empty(h->docroot) ? text(con->phys_basedir) : text(h->docroot)) + text(con->pathinfo));
  }
  if (!buf_is_empty(h->docroot)) {
    v->add("SCRIPT_FILENAME", text(h->docroot) + text(con->uri_path));
    v->add("DOCUMENT_ROOT", h->docroot);
  } else {
    v->add("SCRIPT_FILENAME", con->phys_path);
    v->add("DOCUMENT_ROOT", con->phys_basedir);
  }
  std::string uri = text(con->request_uri);
  if (!buf_is_unset(con->orig_uri) && !buf_is_empty(con->orig_uri)) uri = text(con->orig_uri);
  v->add("REQUEST_URI", uri);
  const std::string cur = text(con->request_uri);
  if (cur != uri) v->add("REDIRECT_URI", cur);
  v->add("QUERY_STRING", con->uri_query);
  const char* method = http_method_name(con->request_method);
  v->add("REQUEST_METHOD", method ? method : "", method ? strlen(method) : 0);
  if (con->error_handler_saved_status == 0) v->add("REDIRECT_STATUS", "200", 3);
  const char* version = http_version_name(con->http_version);
  v->add("SERVER_PROTOCOL", version ? version : "", version ? strlen(version) : 0);
  buffer* name = buf_new();
  for (size_t i = 0; i < con->request_headers->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->request_headers->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    if (buf_equal_caseless_cstr(ds->key, "Proxy", 5)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), true);
    v->add(name->ptr, ds->value);
  }
  for (size_t i = 0; i < con->environment->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->environment->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), false);
    v->add(name->ptr, ds->value);
  }
  buf_delete(name);
}

void build_request(server* srv, connection* con, hctx* hc) {
  Vars v;
  build_vars(srv, con, hc->host, &v);
  const std::string head = std::to_string(v.block.size()) + ":";
  cq_append_mem(hc->wb, head.data(), head.size());
  cq_append_mem(hc->wb, v.block.data(), v.block.size());
  cq_append_mem(hc->wb, ",", 1);
  hc->request_length = hc->wb->bytes_in + con->content_length;
  chunk_queue* body = con->request_content_queue;
  cq_move(hc->wb, body, cq_length(body));
  cq_drop_finished(body);
}

int handle_fdevent(server* srv, void* ctx, int revents);

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  scgi_host* h = hc->host;
  if ((buf_is_empty(h->host) || h->port == 0) && buf_is_empty(h->socket)) {
    errorlog_write(srv, kSrc, __LINE__, "sddd", "write-req: error", static_cast<int>(buf_length(h->host)),
                   static_cast<int>(h->port), static_cast<int>(buf_length(h->socket)));
    return HANDLER_ERROR;
  }
  switch (hc->state) {
    case ST_INIT: {
      const int family = !buf_is_empty(h->socket) ? AF_UNIX : h->ipv6 ? AF_INET6 : AF_INET;
      int fd = fdevent_socket(srv->ev, family);
      if (fd < 0) {
        if (errno == EMFILE || errno == EINTR) {
          errorlog_write(srv, kSrc, __LINE__, "sd", "wait for fd at connection:", con->fd);
          return HANDLER_WAIT_FOR_FD;
        }
        errorlog_write(srv, kSrc, __LINE__, "ssdd", "socket failed:", strerror(errno), srv->fds_in_use, srv->fd_limit);
        return HANDLER_ERROR;
      }
      hc->fd = fd;
      hc->fde_ndx = -1;
      ++srv->fds_in_use;
      fdevent_attach(srv->ev, fd, handle_fdevent, hc);
      scgi_proc* pr = nullptr;
      for (scgi_proc* c : h->procs) {
        if (c->state == PROC_RUNNING) {
          pr = c;
          break;
        }
      }
      if (!pr) return HANDLER_ERROR;
      hc->proc = pr;
      hc->pid = pr->is_local ? pr->pid : 0;
      sockaddr_storage ss;
      socklen_t len = 0;
      if (!fill_address(srv, h, pr, &ss, &len, false, false)) return HANDLER_ERROR;
      if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
        if (hc->debug > 1) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", fd);
      } else if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
        if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "sd", "connect delayed, will continue later:", fd);
        hc->state = ST_CONNECT;
        hc->state_time = srv->cur_ts;
        fdevent_set_events(srv->ev, &hc->fde_ndx, fd, FDEVENT_OUT);
        return HANDLER_WAIT_FOR_EVENT;
      } else {
        const int e = errno;
        errorlog_write(srv, kSrc, __LINE__, "sdsdbdb", "connect failed:", fd, strerror(e), e, h->host,
                       static_cast<int>(pr->port), pr->socket);
        if (e == EAGAIN) {
          errorlog_write(srv, kSrc, __LINE__, "s",
                         "If this happend on Linux: You have been run out of local ports. Check the manual, section "
                         "Performance how to handle this.");
        }
        return HANDLER_ERROR;
      }
      hc->state = ST_PREPARE_WRITE;
    }
      // fall through
    case ST_CONNECT:
      if (hc->state == ST_CONNECT) {
        int err = 0;
        socklen_t el = sizeof err;
        if (getsockopt(hc->fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) {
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
      // fall through
    case ST_PREPARE_WRITE: {
      scgi_proc* pr = hc->proc;
      ++pr->load;
      pr->last_used = srv->cur_ts;
      hc->proc_counted = true;
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sddbdd", "got proc:", hc->fd, pr->pid, pr->socket, static_cast<int>(pr->port),
                       static_cast<int>(pr->load));
      }
      move_by_load(h, pr, true);
      build_request(srv, con, hc);
      fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
      hc->state = ST_WRITE;
      hc->state_time = srv->cur_ts;
    }
      // fall through
    case ST_WRITE: {
      const off_t before = cq_length(hc->wb);
      const int rc = srv->writer(srv, con, hc->fd, hc->wb, 262144);
      hc->sent += before - cq_length(hc->wb);
      cq_drop_finished(hc->wb);
      if (rc < 0) {
        if (errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET || rc == -2) {
          if (hc->sent == 0 && hc->reconnects < kMaxReconnects) {
            // no pause: the whole server would wait
            reconnect(hc);
            return HANDLER_COMEBACK;
          }
          errorlog_write(srv, kSrc, __LINE__, "sosd",
                         "connection was dropped after accept(). reconnect() denied: write-offset:", hc->sent,
                         "reconnect attempts:", hc->reconnects);
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
        }
        return HANDLER_ERROR;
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

int error_policy(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  scgi_host* h = hc->host;
  scgi_proc* pr = hc->proc;
  if (pr && !pr->is_local && pr->state != PROC_DISABLED) {
    errorlog_write(srv, kSrc, __LINE__, "sbdb", "fcgi-server disabled:", h->host, static_cast<int>(h->port), h->socket);
    pr->disabled_since = srv->cur_ts;
    set_state(h, pr, PROC_DISABLED);
  }
  if (hc->state == ST_INIT || hc->state == ST_CONNECT) {
    if (pr && pr->is_local) {
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sbdb", "connect() to scgi failed, restarting the request-handling:", h->host,
                       static_cast<int>(h->port), h->socket);
      }
      if (pr->state == PROC_RUNNING && pr->pid == hc->pid) set_state(h, pr, PROC_DIED_WAIT);
    }
    dead_process_check(srv, h, hc->debug);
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
  con->mode = DIRECT;
  cq_reset(con->write_queue);
  return finish(hc);
}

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

// The header lines of the answer; a status that ends the response, or 0.
int parse_header(hctx* hc, const std::string& head) {
  connection* con = hc->con;
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (hc->line_end == '\r' && !line.empty() && line.back() == '\r') line.pop_back();
    const bool was_first = first;
    first = false;
    if (was_first && line.compare(0, 7, "HTTP/1.") == 0) {
      if (line.size() > 9 && (line[7] == '0' || line[7] == '1') && line[8] == ' ') {
        const int s = atoi(line.c_str() + 9);
        if (s >= 100 && s <= 999) {
          con->http_status = s;
          con->response_header_flags |= 1;
        }
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    const std::string value = line.substr(v);
    auto is = [&](const char* n) { return name.size() == strlen(n) && caseless_compare(name.data(), name.size(), n, name.size()) == 0; };
    resp_header_add(con, name.data(), name.size(), value.data(), value.size());
    if (is("Date")) {
      con->response_header_flags |= 8;
    } else if (is("Status")) {
      const int s = atoi(value.c_str());
      if (s >= 100 && s <= 999) {
        con->http_status = s;
        con->response_header_flags |= 1;
      } else {
        return 502;
      }
    } else if (is("Location")) {
      con->response_header_flags |= 16;
    } else if (is("Connection")) {
      con->backend_keep_alive = caseless_compare(value.data(), value.size(), "Keep-Alive", 10) == 0 && value.size() == 10;
      con->response_header_flags |= 2;
    } else if (is("Content-Length")) {
      off_t n = 0;
      if (!parse_length(value, &n)) {
        // a length beyond 63 bits is no answer we can frame
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) return 502;
        n = 0;
      }
      con->response_content_length = n;
      con->response_header_flags |= 4;
    }
  }
  if ((con->response_header_flags & 16) && !(con->response_header_flags & 1)) con->http_status = 302;
  return 0;
}

int broken_answer(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  scgi_proc* pr = hc->proc;
  scgi_host* h = hc->host;
  if (pr && pr->pid > 0 && pr->state != PROC_DIED) {
    int status = 0;
    if (waitpid(pr->pid, &status, WNOHANG) > 0) {
      if (WIFEXITED(status)) errorlog_write(srv, kSrc, __LINE__, "sdsd", "child exited, pid:", pr->pid, "status:", WEXITSTATUS(status));
      else if (WIFSIGNALED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
      else errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
      pr->pid = 0;
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sdsbsdsd", "--- scgi spawning", "\n\tport:", static_cast<int>(pr->port),
                       "\n\tsocket", pr->socket, "\n\tcurrent:", 1, "/", static_cast<int>(h->min_procs));
      }
      if (spawn_proc(srv, h, pr, hc->debug, false) != 0) set_state(h, pr, PROC_DIED);
      else move_by_load(h, pr, true);
    }
  }
  if (!con->response_started) {
    if (hc->sent == 0 && hc->reconnects < kMaxReconnects) {
      errorlog_write(srv, kSrc, __LINE__, "ssdsd", "response not sent, request not sent, reconnection.",
                     "connection-fd:", con->fd, "fcgi-fd:", hc->fd);
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
    errorlog_write(srv, kSrc, __LINE__, "sosdsd", "response not sent, request sent:", hc->sent, "connection-fd:", con->fd,
                   "fcgi-fd:", hc->fd);
  } else {
    errorlog_write(srv, kSrc, __LINE__, "ssdsd", "response already sent out, termination connection", "connection-fd:",
                   con->fd, "fcgi-fd:", hc->fd);
  }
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
  const std::string all(hc->response_header->ptr, buf_length(hc->response_header));
  const bool status_line = all.compare(0, 7, "HTTP/1.") == 0;
  size_t end = std::string::npos, body_at = 0;
  bool colon_seen = status_line;
  for (size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    if (c == ':') colon_seen = true;
    if (c != '\n') continue;
    if (!hc->line_end) hc->line_end = i > 0 && all[i - 1] == '\r' ? '\r' : '\n';
    if (!colon_seen) {
      // no header: all of it is body
      end = 0;
      body_at = 0;
      break;
    }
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
  if (end > kMaxHeader) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "response headers too large for", con->uri_path);
    return finish_with_status(hc, 502);
  }
  if (end > 0) {
    const int st = parse_header(hc, all.substr(0, end));
    if (st) {
      arr_reset(con->response_headers);
      return finish_with_status(hc, st);
    }
  }
  if (hc->host->xsendfile) {
    buffer* v = resp_header_get(con, "X-Sendfile");
    if (v) {
      buffer* path = buf_new_copy(v);
      response_send_named_file(srv, con, path, hc->host->xsendfile_docroot);
      buf_delete(path);
      return finish(hc);  // the answer's own body is not read
    }
  }
  con->response_started = 1;
  if (con->http_status == 0) con->http_status = 200;
  if (body_at < all.size() && body_append_mem(srv, con, all.data() + body_at, all.size() - body_at) != 0) return finish(hc);
  buf_clear(hc->response_header);
  return HANDLER_GO_ON;
}

int read_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  char piece[16384];
  while (true) {
    const ssize_t r = read(hc->fd, piece, sizeof piece);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
        return HANDLER_GO_ON;
      }
      errorlog_write(srv, kSrc, __LINE__, "ssdd", "read failed:", strerror(errno), con->fd, hc->fd);
      return broken_answer(hc);
    }
    if (r == 0) {
      if (!con->response_started && buf_length(hc->response_header) > 0) {
        // whatever came without a header end
        const std::string all(hc->response_header->ptr, buf_length(hc->response_header));
        buf_clear(hc->response_header);
        con->response_started = 1;
        if (con->http_status == 0) con->http_status = 200;
        body_append_mem(srv, con, all.data(), all.size());
      } else if (!con->response_started) {
        return broken_answer(hc);
      }
      return finish(hc);
    }
    const int rc = take_bytes(hc, piece, static_cast<size_t>(r));
    if (rc != HANDLER_GO_ON) return rc;
    if ((con->conf.stream_response_body & 2) && cq_length(con->write_queue) > 61440) {
      if (!con->is_writable) fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
  }
}

int handle_fdevent(server* srv, void* ctx, int revents) {
  hctx* hc = static_cast<hctx*>(ctx);
  connection* con = hc->con;
  if ((revents & FDEVENT_IN) && (hc->state == ST_READ || hc->state == ST_WRITE)) {
    read_step(srv, hc);
  } else if (revents & FDEVENT_OUT) {
    if (hc->state == ST_CONNECT || hc->state == ST_WRITE) {
      if (send_step(srv, hc) == HANDLER_ERROR) error_policy(hc);
    }
  } else if (revents & FDEVENT_HUP) {
    if (hc->state == ST_CONNECT) {
      if (send_step(srv, hc) == HANDLER_ERROR) error_policy(hc);
    } else if (hc->state == ST_READ || hc->state == ST_WRITE) {
      if (!con->response_started) {
        errorlog_write(srv, kSrc, __LINE__, "sbsbsdsd", "error: unexpected close of scgi connection for", con->uri_path,
                       "(no scgi process on host: ", hc->host->host, ", port: ", static_cast<int>(hc->host->port), " ?)",
                       hc->state);
      }
      read_step(srv, hc);
    } else {
      broken_answer(hc);
    }
  } else if (revents & FDEVENT_ERR) {
    errorlog_write(srv, kSrc, __LINE__, "s", "fcgi: got a FDEVENT_ERR. Don't know why.");
    broken_answer(hc);
  }
  joblist_append(srv, con);
  return HANDLER_FINISHED;
}

int scgi_subrequest(server* srv, connection* con, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (!hc || con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  if ((con->conf.stream_response_body & 2) && con->response_started && hc->fd >= 0) {
    if (cq_length(con->write_queue) > 61440) fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
    else fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
  }
  if (hc->state == ST_READ || hc->state == ST_CONNECT) return HANDLER_WAIT_FOR_EVENT;
  if (hc->state == ST_WRITE && !cq_is_empty(hc->wb)) return HANDLER_WAIT_FOR_EVENT;
  const int r = send_step(srv, hc);
  return r == HANDLER_ERROR ? error_policy(hc) : r;
}

int scgi_connection_reset(server*, connection* con, void* d) {
  scgi_plugin_data* p = static_cast<scgi_plugin_data*>(d);
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (hc) release(hc);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_scgi_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("scgi");
  p->init = scgi_init;
  p->set_defaults = scgi_set_defaults;
  p->cleanup = scgi_cleanup;
  p->trigger = scgi_trigger;
  p->uri_clean = scgi_uri_clean;
  p->subrequest_start = scgi_subrequest_start;
  p->subrequest = scgi_subrequest;
  p->connection_close = scgi_connection_reset;
  p->connection_reset = scgi_connection_reset;
  return 0;
}

}  // namespace httpd
