#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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

#include <map>
#include <string>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

// FastCGI gateway: routes by extension or URL prefix to responder or authorizer back-ends
// over TCP or Unix-domain sockets, one request per back-end connection. Server thread only.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_fastcgi";

enum { PROC_RUNNING = 1, PROC_OVERLOADED = 2, PROC_DIED_WAIT = 3, PROC_DIED = 4 };
enum { MODE_RESPONDER = 1, MODE_AUTHORIZER = 2 };
enum { FAM_IPV4, FAM_IPV6, FAM_UNIX };
enum { ST_INIT, ST_CONNECT_DELAYED, ST_PREPARE_WRITE, ST_WRITE, ST_READ };
enum { FCGI_BEGIN_REQUEST = 1, FCGI_END_REQUEST = 3, FCGI_PARAMS = 4, FCGI_STDIN = 5, FCGI_STDOUT = 6,
       FCGI_STDERR = 7 };

constexpr size_t kMaxParams = 65535;
constexpr size_t kMaxHeader = 65536;  // an answer's header must end within this
constexpr size_t kMaxRecord = 65535;
constexpr int kMaxReconnects = 5;

struct fcgi_proc {
  size_t id = 0;
  buffer* socket = buf_new();
  unsigned port = 0;
  buffer* name = buf_new();
  pid_t pid = 0;
  long load = 0;
  time_t disabled_until = 0;
  bool is_local = false;
  int state = PROC_DIED;
  ~fcgi_proc() {
    buf_delete(socket);
    buf_delete(name);
  }
};

struct fcgi_host {
  buffer* label = buf_new();
  std::vector<fcgi_proc*> procs;  // newest first
  unsigned short max_procs = 4;
  size_t created = 0, active = 0;
  unsigned short disable_time = 1;
  buffer* host = buf_new();
  unsigned short port = 0;
  int family = FAM_IPV4;
  buffer* socket = buf_new();
  buffer* bin_path = buf_new();
  array* bin_env = arr_new();
  array* bin_copy_env = arr_new();
  buffer* docroot = buf_new();
  unsigned short mode = MODE_RESPONDER;
  unsigned short check_local = 1, broken_scriptfilename = 0, fix_root_scriptname = 0, xsendfile = 0;
  unsigned short allow_xsendfile = 0;
  array* xsendfile_docroot = arr_new();
  long load = 0;
  buffer* strip_request_uri = buf_new();
  unsigned short kill_signal = SIGTERM;
  unsigned int listen_backlog = 1024;
  int refcount = 0;
  ~fcgi_host() {
    for (fcgi_proc* p : procs) delete p;
    for (buffer* b : {label, host, socket, bin_path, docroot, strip_request_uri}) buf_delete(b);
    for (array* a : {bin_env, bin_copy_env, xsendfile_docroot}) arr_free(a);
  }
};

struct fcgi_route {
  buffer* key = buf_new();
  std::vector<fcgi_host*> hosts;
  int last_used = -1;
  int note_sent = 0;
  ~fcgi_route() { buf_delete(key); }
};

struct fcgi_options {
  std::vector<fcgi_route*>* routes;
  array* ext_map;
  unsigned short debug;
};

struct fastcgi_plugin_data {
  size_t id;
  buffer* params = buf_new();
  buffer* path = buf_new();
  std::vector<fcgi_options> blocks;
  fcgi_options conf{};
};

struct hctx {
  int state = ST_INIT;
  time_t state_time = 0;
  fcgi_host* host = nullptr;
  fcgi_proc* proc = nullptr;
  fcgi_route* route = nullptr;
  int reconnects = 0;
  int request_id = 0;
  bool proc_counted = false;
  bool send_content_body = true;
  int fd = -1;
  int fde_ndx = -1;
  buffer* response_header = buf_new();
  std::string rb;  // bytes read from the back-end, not yet parsed
  chunk_queue* wb = cq_new();
  off_t request_length = 0;
  off_t sent = 0;
  connection* con = nullptr;
  fastcgi_plugin_data* plugin = nullptr;
  server* srv = nullptr;
  unsigned short debug = 0;
  ~hctx() {
    buf_delete(response_header);
    cq_free(wb);
  }
};

// ---- counters

void counter_set(server* srv, const std::string& name, long v) {
  status_counter_set(srv, name.data(), name.size(), v > INT32_MAX ? INT32_MAX : static_cast<int>(v));
}
void counter_add(server* srv, const std::string& name, int d) { status_counter_add(srv, name.data(), name.size(), d); }
std::string proc_counter(const fcgi_host* h, const fcgi_proc* pr, const char* what) {
  return std::string("fastcgi.backend.") + h->label->ptr + "." + std::to_string(pr->id) + what;
}
std::string host_counter(const fcgi_host* h) { return std::string("fastcgi.backend.") + h->label->ptr + ".load"; }
void proc_counters_reset(server* srv, const fcgi_host* h, const fcgi_proc* pr) {
  for (const char* w : {".disabled", ".died", ".overloaded", ".connected", ".load"}) counter_set(srv, proc_counter(h, pr, w), 0);
  counter_set(srv, host_counter(h), 0);
}

// ---- process states

void set_state(fcgi_host* h, fcgi_proc* pr, int state) {
  if (pr->state == PROC_RUNNING && state != PROC_RUNNING) --h->active;
  if (pr->state != PROC_RUNNING && state == PROC_RUNNING) ++h->active;
  pr->state = state;
}

void log_reenabled(server* srv, const fcgi_host* h) {
  errorlog_write(srv, kSrc, __LINE__, "sbdb", "fcgi-server re-enabled:", h->host, h->port, h->socket);
}

bool fill_address(server* srv, const fcgi_host* h, fcgi_proc* pr, sockaddr_storage* ss, socklen_t* len, bool resolve) {
  memset(ss, 0, sizeof *ss);
  buf_clear(pr->name);
  if (!buf_is_empty(pr->socket)) {
    sockaddr_un* un = reinterpret_cast<sockaddr_un*>(ss);
    if (buf_length(pr->socket) + 1 > sizeof un->sun_path) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "ERROR: Unix Domain socket filename too long:", pr->socket);
      return false;
    }
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, pr->socket->ptr, buf_length(pr->socket) + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + buf_length(pr->socket) + 1);
    buf_assign_cstr(pr->name, "unix:");
    buf_append_buffer(pr->name, pr->socket);
    return true;
  }
  if (h->family == FAM_IPV6 && !buf_is_empty(h->host)) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(pr->port));
    if (inet_pton(AF_INET6, h->host->ptr, &a->sin6_addr) != 1) {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "converting IP address failed for", h->host,
                     "\nBe sure to specify an IP address here");
      return false;
    }
    *len = sizeof *a;
  } else {
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(pr->port));
    if (buf_is_empty(h->host)) {
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, h->host->ptr, &a->sin_addr) != 1) {
      // names are resolved only when a local process is started; requests need an address
      addrinfo hints = {}, *res = nullptr;
      hints.ai_family = AF_INET;
      int rc = resolve ? getaddrinfo(h->host->ptr, nullptr, &hints, &res) : EAI_NONAME;
      if (rc != 0 || !res) {
        if (resolve) errorlog_write(srv, kSrc, __LINE__, "sdb", "gethostbyname failed: ", rc, h->host);
        else errorlog_write(srv, kSrc, __LINE__, "sbs", "converting IP address failed for", h->host,
                            "\nBe sure to specify an IP address here");
        return false;
      }
      a->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
      freeaddrinfo(res);
    }
    *len = sizeof *a;
  }
  buf_assign_cstr(pr->name, "tcp:");
  if (buf_is_empty(h->host)) buf_append_cstr(pr->name, "localhost");
  else buf_append_buffer(pr->name, h->host);
  buf_append(pr->name, ":", 1);
  buf_append_int(pr->name, pr->port);
  return true;
}

// Logs how a collected child ended; true when it has ended.
bool child_ended(server* srv, fcgi_proc* pr, int status, bool at_start, const fcgi_host* h) {
  if (at_start) errorlog_write(srv, kSrc, __LINE__, "sbs", "the fastcgi-backend", h->bin_path, "failed to start:");
  if (WIFEXITED(status)) {
    if (at_start) {
      errorlog_write(srv, kSrc, __LINE__, "sdb", "child exited with status", WEXITSTATUS(status), h->bin_path);
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "If you're trying to run your app as a FastCGI backend, make sure you're using the "
                     "FastCGI-enabled version.\nIf this is PHP on Gentoo, add 'fastcgi' to the USE flags.");
    }
  } else if (WIFSIGNALED(status)) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "terminated by signal:", WTERMSIG(status));
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
  }
  pr->pid = 0;
  return true;
}

// Starts or adopts the local application of one process. wait: the start-up check after
// 0.1 s; without it (a revival) the child is looked at by the next dead-process check.
int spawn_proc(server* srv, fcgi_host* h, fcgi_proc* pr, unsigned short debug, bool wait) {
  if (debug) errorlog_write(srv, kSrc, __LINE__, "sdb", "new proc, socket:", pr->port, pr->socket);
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!fill_address(srv, h, pr, &ss, &len, true)) return -1;
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&ss);
  int probe = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed:", strerror(errno));
    return -1;
  }
  if (connect(probe, sa, len) == 0) {
    close(probe);
    pr->is_local = false;
    pr->pid = 0;
    if (debug) errorlog_write(srv, kSrc, __LINE__, "sb", "(debug) socket is already used; won't spawn:", pr->name);
    set_state(h, pr, PROC_RUNNING);
    return 0;
  }
  if (errno != ENOENT && !buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
  close(probe);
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
    errorlog_write(srv, kSrc, __LINE__, "sbs", "bind failed for:", pr->name, strerror(errno));
    close(fd);
    return -1;
  }
  if (listen(fd, static_cast<int>(h->listen_backlog)) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "listen failed:", strerror(errno));
    close(fd);
    return -1;
  }
  // The child's directory, worked out before the fork: the child itself only makes
  // async-signal-safe calls.
  std::string dir(h->bin_path->ptr ? h->bin_path->ptr : "", buf_length(h->bin_path));
  dir = dir.substr(0, dir.find_first_of(" \t"));
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);
  pid_t pid = fork();
  if (pid == 0) {
    if (fd != 0) {
      close(0);
      dup2(fd, 0);
      close(fd);
    }
    for (int i = 3; i < 256; ++i) close(i);
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      static const char msg[] = "chdir failed\n";
      ssize_t ignored = write(2, msg, sizeof msg - 1);
      (void)ignored;
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGHUP, SIGPIPE, SIGUSR1}) sigaction(s, &dfl, nullptr);
    _exit(0);
  }
  close(fd);
  if (pid < 0) {
    set_state(h, pr, PROC_RUNNING);
    return 0;
  }
  pr->pid = pid;
  pr->is_local = true;
  if (!wait) {
    // looked at by the next check: alive and past its disable time means running
    pr->disabled_until = srv->cur_ts;
    set_state(h, pr, PROC_DIED_WAIT);
    return 0;
  }
  usleep(100000);
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) {
    set_state(h, pr, PROC_RUNNING);
    return 0;
  }
  if (r < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "pid not found:", strerror(errno));
    return -1;
  }
  child_ended(srv, pr, status, true, h);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) {
    errorlog_write(srv, kSrc, __LINE__, "s", "to be exact: it segfaulted, crashed, died, ... you get the idea.");
    errorlog_write(srv, kSrc, __LINE__, "s", "If this is PHP, try removing the bytecode caches for now and try again.");
  }
  return -1;
}

void proc_disable(hctx* hc) {
  fcgi_host* h = hc->host;
  fcgi_proc* pr = hc->proc;
  if (!pr || (h->disable_time == 0 && !pr->is_local)) return;
  pr->disabled_until = hc->srv->cur_ts + h->disable_time;
  set_state(h, pr, pr->is_local ? PROC_DIED_WAIT : PROC_DIED);
  if (hc->debug) errorlog_write(hc->srv, kSrc, __LINE__, "sds", "backend disabled for", h->disable_time, "seconds");
}

void proc_overload(hctx* hc) {
  fcgi_host* h = hc->host;
  if (h->disable_time == 0) return;
  hc->proc->disabled_until = hc->srv->cur_ts + h->disable_time;
  set_state(h, hc->proc, PROC_OVERLOADED);
}

void dead_process_check(server* srv, fcgi_host* h, unsigned short debug) {
  const time_t now = srv->cur_ts;
  for (fcgi_proc* pr : h->procs) {
    if (debug > 2) {
      errorlog_write(srv, kSrc, __LINE__, "sbdddd", "proc:", pr->name, pr->state, static_cast<int>(pr->is_local), static_cast<int>(pr->load), pr->pid);
    }
    switch (pr->state) {
      case PROC_RUNNING:
        continue;
      case PROC_OVERLOADED:
        if (now > pr->disabled_until) {
          set_state(h, pr, PROC_RUNNING);
          log_reenabled(srv, h);
        }
        continue;
      case PROC_DIED_WAIT: {
        if (!pr->is_local || pr->pid == 0) {
          set_state(h, pr, PROC_DIED);
          break;
        }
        int status = 0;
        pid_t r;
        do r = waitpid(pr->pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
          if (now >= pr->disabled_until) {
            set_state(h, pr, PROC_RUNNING);
            log_reenabled(srv, h);
          }
          continue;
        }
        if (r < 0) {
          errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow, waitpid failed:", errno);
        } else if (WIFSIGNALED(status)) {
          errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
        } else if (!WIFEXITED(status)) {
          errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
        }
        pr->pid = 0;
        set_state(h, pr, PROC_DIED);
        break;
      }
      default:
        break;
    }
    // died
    if (!buf_is_empty(h->bin_path)) {
      if (pr->load != 0) continue;
      if (debug) {
        errorlog_write(srv, kSrc, __LINE__, "ssbsdsd", "--- fastcgi spawning", "\n\tsocket", pr->name, "\n\tcurrent:", 1,
                       "/", h->max_procs);
      }
      if (spawn_proc(srv, h, pr, debug, false) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "s", "ERROR: spawning fcgi failed.");
        return;
      }
    } else if (now > pr->disabled_until) {
      set_state(h, pr, PROC_RUNNING);
      errorlog_write(srv, kSrc, __LINE__, "sb", "fcgi-server re-enabled:", pr->name);
    }
  }
}

// ---- configuration

const char kExpected[] = "expected ( \"ext\" => ( \"backend-label\" => ( \"key\" => \"value\" )))";

void log_host_error(server* srv, const char* msg, const buffer* route, const buffer* label) {
  errorlog_write(srv, kSrc, __LINE__, "sssbsbs", msg, "fastcgi.server", "= (", route, " => (", label, " ( ...");
}

fcgi_host* find_shared(fastcgi_plugin_data* p, const fcgi_host* h, size_t upto, bool* clash) {
  for (size_t i = 0; i <= upto && i < p->blocks.size(); ++i) {
    for (fcgi_route* r : *p->blocks[i].routes) {
      for (fcgi_host* o : r->hosts) {
        if (o == h || buf_is_empty(o->bin_path) || !buf_equal(o->socket, h->socket)) continue;
        if (buf_equal(o->bin_path, h->bin_path)) return o;
        *clash = true;
        return nullptr;
      }
    }
  }
  return nullptr;
}

int read_host(server* srv, fastcgi_plugin_data* p, size_t block, const buffer* route_key, const data_value* dv,
              unsigned short debug, std::vector<fcgi_route*>* routes) {
  fcgi_host* h = new fcgi_host();
  buf_assign_buffer(h->label, dv->key);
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
  auto fail = [&](const char* msg) {
    if (msg) log_host_error(srv, msg, route_key, dv->key);
    buf_delete(mode);
    delete h;
    return -1;
  };
  if (conf_store_values(srv, static_cast<const data_array*>(dv)->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
    return fail(nullptr);
  }
  if (h->allow_xsendfile) h->xsendfile = 1;
  bool shared = false;
  if ((!buf_is_empty(h->host) || h->port) && !buf_is_empty(h->socket)) {
    return fail("either host/port or socket have to be set in:");
  }
  if (!buf_is_empty(h->socket)) {
    if (buf_length(h->socket) >= 102) return fail("unixsocket is too long in:");
    if (!buf_is_empty(h->bin_path)) {
      bool clash = false;
      fcgi_host* o = find_shared(p, h, block, &clash);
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
    h->family = FAM_UNIX;
  } else {
    if (buf_is_empty(h->host) && buf_is_empty(h->bin_path)) return fail("host or binpath have to be set in:");
    if (h->port == 0) return fail("port has to be set in:");
    h->family = strchr(h->host->ptr ? h->host->ptr : "", ':') ? FAM_IPV6 : FAM_IPV4;
  }
  if (!shared) {
    if (buf_is_empty(h->bin_path)) {
      fcgi_proc* pr = new fcgi_proc();
      pr->id = h->created++;
      buf_assign_buffer(pr->socket, h->socket);
      pr->port = h->port;
      h->max_procs = 1;
      h->procs.insert(h->procs.begin(), pr);
      set_state(h, pr, PROC_RUNNING);
      proc_counters_reset(srv, h, pr);
    } else {
      if (debug) {
        errorlog_write(srv, kSrc, __LINE__, "ssbsdsbsd", "--- fastcgi spawning local", "\n\tproc:", h->bin_path,
                       "\n\tport:", h->port, "\n\tsocket", h->socket, "\n\tmax-procs:", h->max_procs);
      }
      for (size_t n = 0; n < h->max_procs; ++n) {
        fcgi_proc* pr = new fcgi_proc();
        pr->id = h->created++;
        if (!buf_is_empty(h->socket)) {
          buf_assign_buffer(pr->socket, h->socket);
          buf_append(pr->socket, "-", 1);
          buf_append_int(pr->socket, static_cast<int64_t>(n));
        } else {
          pr->port = h->port + static_cast<unsigned>(n);
        }
        if (debug) {
          errorlog_write(srv, kSrc, __LINE__, "sdsbsdsd", "--- fastcgi spawning", pr->port, "\n\tsocket", pr->socket,
                         "\n\tcurrent:", static_cast<int>(n), "/", h->max_procs);
        }
        h->procs.insert(h->procs.begin(), pr);
        if (!srv->preflight && spawn_proc(srv, h, pr, debug, true) != 0) {
          errorlog_write(srv, kSrc, __LINE__, "s", "[ERROR]: spawning fcgi failed.");
          return fail(nullptr);
        }
        proc_counters_reset(srv, h, pr);
      }
    }
  }
  if (!buf_is_empty(mode)) {
    if (buf_equal_bytes(mode, "responder", 9)) {
      h->mode = MODE_RESPONDER;
    } else if (buf_equal_bytes(mode, "authorizer", 10)) {
      h->mode = MODE_AUTHORIZER;
      if (buf_is_empty(h->docroot)) {
        errorlog_write(srv, kSrc, __LINE__, "s", "ERROR: docroot is required for authorizer mode.");
        buf_delete(mode);
        if (!shared) delete h;
        return -1;
      }
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "WARNING: unknown fastcgi mode:", mode,
                     "(ignored, mode set to responder)");
    }
  }
  buf_delete(mode);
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
  fcgi_route* route = nullptr;
  for (fcgi_route* r : *routes) {
    if (buf_equal(r->key, route_key)) route = r;
  }
  if (!route) {
    route = new fcgi_route();
    buf_assign_buffer(route->key, route_key);
    routes->push_back(route);
  }
  route->hosts.push_back(h);
  return 0;
}

int fcgi_set_defaults(server* srv, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_config* dc = static_cast<const data_config*>(srv->config_context->data[i]);
    fcgi_options o = {new std::vector<fcgi_route*>(), arr_new(), 0};
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"fastcgi.server", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {"fastcgi.debug", &p->blocks.back().debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {"fastcgi.map-extensions", o.ext_map, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    const data_value* du = arr_get(dc->value, "fastcgi.server");
    if (!du) continue;
    if (du->type != TYPE_ARRAY) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "unexpected type for key: ", "fastcgi.server", kExpected);
      return HANDLER_ERROR;
    }
    const array* routes = static_cast<const data_array*>(du)->value;
    for (size_t j = 0; j < routes->used; ++j) {
      const data_value* dr = routes->data[j];
      if (dr->type != TYPE_ARRAY) {
        errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key: ", "fastcgi.server", "[", dr->key,
                       std::string("](string); ").append(kExpected).c_str());
        return HANDLER_ERROR;
      }
      const array* hosts = static_cast<const data_array*>(dr)->value;
      for (size_t k = 0; k < hosts->used; ++k) {
        const data_value* dh = hosts->data[k];
        if (dh->type != TYPE_ARRAY) {
          errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key:", "fastcgi.server", "[", dh->key,
                         std::string("](string); ").append(kExpected).c_str());
          return HANDLER_ERROR;
        }
        if (read_host(srv, p, i, dr->key, dh, p->blocks.back().debug, p->blocks.back().routes) != 0) {
          return HANDLER_ERROR;
        }
      }
    }
  }
  return HANDLER_GO_ON;
}

void* fcgi_init() { return new fastcgi_plugin_data(); }

void release_host(fcgi_host* h) {
  if (h->refcount > 0) {
    --h->refcount;
    return;
  }
  delete h;
}

int fcgi_cleanup(server*, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  std::vector<fcgi_host*> seen;
  for (fcgi_options& o : p->blocks) {
    for (fcgi_route* r : *o.routes) {
      for (fcgi_host* h : r->hosts) {
        bool first = true;
        for (fcgi_host* s : seen) first = first && s != h;
        if (first) {
          seen.push_back(h);
          for (fcgi_proc* pr : h->procs) {
            if (pr->pid > 0) {
              kill(pr->pid, h->kill_signal);
              waitpid(pr->pid, nullptr, WNOHANG);
            }
            if (pr->is_local && !buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
          }
        }
        release_host(h);
      }
      delete r;
    }
    delete o.routes;
    arr_free(o.ext_map);
  }
  buf_delete(p->params);
  buf_delete(p->path);
  delete p;
  return HANDLER_GO_ON;
}

int fcgi_trigger(server* srv, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  for (fcgi_options& o : p->blocks) {
    for (fcgi_route* r : *o.routes) {
      for (fcgi_host* h : r->hosts) dead_process_check(srv, h, o.debug);
    }
  }
  return HANDLER_GO_ON;
}

// ---- route choice

void patch(server* srv, connection* con, fastcgi_plugin_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const fcgi_options& o) {
    if (block_sets(s, "fastcgi.server")) p->conf.routes = o.routes;
    if (block_sets(s, "fastcgi.debug")) p->conf.debug = o.debug;
    if (block_sets(s, "fastcgi.map-extensions")) p->conf.ext_map = o.ext_map;
  });
}

bool starts_with(const buffer* s, const buffer* prefix) {
  const size_t pl = buf_length(prefix);
  return pl <= buf_length(s) && memcmp(s->ptr, prefix->ptr, pl) == 0;
}

int choose_route(server* srv, connection* con, void* d, bool uri_path) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  if (con->mode != DIRECT || con->response_started) return HANDLER_GO_ON;
  const buffer* path = uri_path ? con->uri_path : con->phys_path;
  if (buf_is_empty(path)) return HANDLER_GO_ON;
  patch(srv, con, p);
  fcgi_route* route = nullptr;
  for (size_t i = 0; i < p->conf.ext_map->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(p->conf.ext_map->data[i]);
    if (buf_is_empty(ds->key) || !ends_with(path, ds->key, false)) continue;
    for (fcgi_route* r : *p->conf.routes) {
      if (buf_equal(r->key, ds->value)) route = r;
    }
    break;
  }
  if (!route) {
    for (fcgi_route* r : *p->conf.routes) {
      if (buf_is_empty(r->key)) continue;
      const bool match = r->key->ptr[0] == '/' ? starts_with(con->uri_path, r->key) : ends_with(path, r->key, false);
      if (match) {
        route = r;
        break;
      }
    }
  }
  if (!route) return HANDLER_GO_ON;
  fcgi_host* live = nullptr;
  for (fcgi_host* h : route->hosts) {
    if (h->active > 0) {
      live = h;
      break;
    }
  }
  if (!live) {
    con->http_status = 500;
    con->mode = DIRECT;
    if (!route->note_sent) {
      errorlog_write(srv, kSrc, __LINE__, "sbsbsbs", "all handlers for", con->uri_path, "?", con->uri_query, "on",
                     route->key, "are down.");
      route->note_sent = 1;
    }
    return HANDLER_FINISHED;
  }
  route->note_sent = 0;
  if (uri_path && live->check_local) return HANDLER_GO_ON;
  hctx* hc = new hctx();
  hc->con = con;
  hc->plugin = p;
  hc->srv = srv;
  hc->route = route;
  hc->debug = p->conf.debug;
  hc->state_time = srv->cur_ts;
  con->plugin_ctx[p->id] = hc;
  con->mode = static_cast<int>(p->id);
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "handling it in mod_fastcgi");
  if (uri_path && live->mode == MODE_RESPONDER) {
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

int fcgi_uri_clean(server* srv, connection* con, void* d) { return choose_route(srv, con, d, true); }
int fcgi_subrequest_start(server* srv, connection* con, void* d) { return choose_route(srv, con, d, false); }

// ---- forwarding

void proc_load_back(hctx* hc) {
  if (!hc->proc_counted) return;
  --hc->proc->load;
  counter_add(hc->srv, "fastcgi.active-requests", -1);
  counter_set(hc->srv, proc_counter(hc->host, hc->proc, ".load"), hc->proc->load);
  hc->proc_counted = false;
}

void close_backend(hctx* hc) {
  if (hc->fd < 0) return;
  fdevent_remove(hc->srv->ev, &hc->fde_ndx, hc->fd);
  fdevent_detach(hc->srv->ev, hc->fd);
  close(hc->fd);
  --hc->srv->fds_in_use;
  hc->fd = -1;
  hc->fde_ndx = -1;
}

void host_load_back(hctx* hc) {
  if (!hc->host) return;
  --hc->host->load;
  counter_set(hc->srv, host_counter(hc->host), hc->host->load);
  hc->host = nullptr;
}

void release(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  fastcgi_plugin_data* p = hc->plugin;
  close_backend(hc);
  proc_load_back(hc);
  host_load_back(hc);
  con->plugin_ctx[p->id] = nullptr;
  delete hc;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

void reconnect(hctx* hc) {
  close_backend(hc);
  hc->state = ST_INIT;
  hc->request_id = 0;
  ++hc->reconnects;
  if (hc->debug > 2) {
    errorlog_write(hc->srv, kSrc, __LINE__, "sdb", "release proc for reconnect:", hc->proc ? hc->proc->pid : 0,
                   hc->proc ? hc->proc->name : hc->host->socket);
  }
  proc_load_back(hc);
  host_load_back(hc);
  hc->proc = nullptr;
  cq_reset(hc->wb);
  hc->sent = 0;
  hc->rb.clear();
  buf_clear(hc->response_header);
}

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
    if (l < 128) {
      len[n++] = static_cast<char>(l);
    } else {
      len[n++] = static_cast<char>(((l >> 24) & 0x7f) | 0x80);
      len[n++] = static_cast<char>((l >> 16) & 0xff);
      len[n++] = static_cast<char>((l >> 8) & 0xff);
      len[n++] = static_cast<char>(l & 0xff);
    }
  }
  if (buf_length(params) + n + nl + vl >= kMaxParams) return false;
  buf_append(params, len, n);
  buf_append(params, name, nl);
  buf_append(params, value, vl);
  return true;
}

bool add_param(buffer* params, const char* name, const buffer* v) {
  return add_param(params, name, strlen(name), v->ptr ? v->ptr : "", buf_length(v));
}
bool add_param(buffer* params, const char* name, const char* v) { return add_param(params, name, strlen(name), v, strlen(v)); }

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

// The CGI variables shared with the SCGI gateway's order: false when one did not fit.
bool build_params(server* srv, connection* con, hctx* hc, buffer* params) {
  const fcgi_host* h = hc->host;
  const bool responder = h->mode == MODE_RESPONDER;
  buf_clear(params);
  bool ok = add_param(params, "SERVER_SOFTWARE", con->conf.server_tag);
  const sockaddr* la = connection_local_addr(con);
  const std::string laddr = la ? addr_text(la) : std::string();
  std::string sname(con->server_name && con->server_name->ptr ? con->server_name->ptr : "", buf_length(con->server_name));
  if (sname.empty()) {
    sname = laddr;
  } else if (sname[0] == '[' && sname.find("]:") != std::string::npos) {
    sname = sname.substr(0, sname.find("]:") + 1);
  } else if (sname.find(':') != std::string::npos && sname[0] != '[') {
    sname = sname.substr(0, sname.find(':'));
  }
  ok = ok && add_param(params, "SERVER_NAME", sname.c_str());
  ok = ok && add_param(params, "GATEWAY_INTERFACE", "CGI/1.1");
  ok = ok && add_param(params, "SERVER_PORT", std::to_string(la ? addr_port(la) : con->srv_port).c_str());
  ok = ok && add_param(params, "SERVER_ADDR", laddr.c_str());
  ok = ok && add_param(params, "REMOTE_PORT", std::to_string(addr_port(&con->dst_addr.plain)).c_str());
  ok = ok && add_param(params, "REMOTE_ADDR", sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->cur_ts));
  if (con->content_length > 0 && responder) {
    ok = ok && add_param(params, "CONTENT_LENGTH", std::to_string(con->content_length).c_str());
  }
  if (responder) {
    ok = ok && add_param(params, "SCRIPT_NAME", con->uri_path);
    ok = ok && add_param(params, "PATH_INFO", con->pathinfo);
    if (!buf_is_empty(con->pathinfo)) {
      std::string t(buf_is_empty(h->docroot) ? con->phys_basedir->ptr ? con->phys_basedir->ptr : "" : h->docroot->ptr);
      t.append(con->pathinfo->ptr, buf_length(con->pathinfo));
      ok = ok && add_param(params, "PATH_TRANSLATED", t.c_str());
    }
  }
  std::string sf, dr;
  if (!buf_is_empty(h->docroot)) {
    sf.assign(h->docroot->ptr).append(con->uri_path->ptr ? con->uri_path->ptr : "", buf_length(con->uri_path));
    dr = h->docroot->ptr;
  } else {
    sf.assign(con->phys_path->ptr ? con->phys_path->ptr : "", buf_length(con->phys_path));
    if (h->broken_scriptfilename) sf.append(con->pathinfo->ptr ? con->pathinfo->ptr : "", buf_length(con->pathinfo));
    dr.assign(con->phys_basedir->ptr ? con->phys_basedir->ptr : "", buf_length(con->phys_basedir));
  }
  ok = ok && add_param(params, "SCRIPT_FILENAME", sf.c_str());
  ok = ok && add_param(params, "DOCUMENT_ROOT", dr.c_str());
  std::string uri(con->request_uri->ptr ? con->request_uri->ptr : "", buf_length(con->request_uri));
  if (!buf_is_unset(con->orig_uri) && !buf_is_empty(con->orig_uri)) uri.assign(con->orig_uri->ptr, buf_length(con->orig_uri));
  std::string sent_uri = uri;
  if (!buf_is_empty(h->strip_request_uri)) {
    std::string strip(h->strip_request_uri->ptr, buf_length(h->strip_request_uri));
    if (strip.back() != '/') strip.push_back('/');
    if (uri.compare(0, strip.size(), strip) == 0) sent_uri = uri.substr(strip.size() - 1);
  }
  ok = ok && add_param(params, "REQUEST_URI", sent_uri.c_str());
  const std::string cur(con->request_uri->ptr ? con->request_uri->ptr : "", buf_length(con->request_uri));
  if (cur != uri) ok = ok && add_param(params, "REDIRECT_URI", cur.c_str());
  ok = ok && add_param(params, "QUERY_STRING", con->uri_query);
  const char* method = http_method_name(con->request_method);
  ok = ok && add_param(params, "REQUEST_METHOD", method ? method : "");
  if (con->error_handler_saved_status == 0) ok = ok && add_param(params, "REDIRECT_STATUS", "200");
  const char* version = http_version_name(con->http_version);
  ok = ok && add_param(params, "SERVER_PROTOCOL", version ? version : "");
  if (buf_equal_caseless_cstr(con->uri_scheme, "https", 5)) ok = ok && add_param(params, "HTTPS", "on");
  buffer* name = buf_new();
  for (size_t i = 0; ok && i < con->request_headers->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->request_headers->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    if (buf_equal_caseless_cstr(ds->key, "Proxy", 5)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), true);
    ok = add_param(params, name->ptr, buf_length(name), ds->value->ptr, buf_length(ds->value));
  }
  for (size_t i = 0; ok && i < con->environment->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->environment->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), false);
    ok = add_param(params, name->ptr, buf_length(name), ds->value->ptr, buf_length(ds->value));
  }
  buf_delete(name);
  return ok;
}

// Moves the received request body into STDIN records; the empty record once all is queued.
void queue_stdin(hctx* hc) {
  chunk_queue* body = hc->con->request_content_queue;
  char head[8];
  off_t left = cq_length(body);
  while (left > 0) {
    const size_t n = left > static_cast<off_t>(kMaxRecord) ? kMaxRecord : static_cast<size_t>(left);
    fcgi_header(head, FCGI_STDIN, n);
    cq_append_mem(hc->wb, head, 8);
    hc->request_length += 8;
    cq_move(hc->wb, body, static_cast<off_t>(n));
    left -= static_cast<off_t>(n);
  }
  cq_drop_finished(body);
  if (hc->wb->bytes_in == hc->request_length) {
    fcgi_header(head, FCGI_STDIN, 0);
    cq_append_mem(hc->wb, head, 8);
    hc->request_length += 8;
  }
}

bool build_request(server* srv, connection* con, hctx* hc) {
  buffer* params = hc->plugin->params;
  if (!build_params(srv, con, hc, params)) return false;
  char head[8];
  fcgi_header(head, FCGI_BEGIN_REQUEST, 8);
  char begin[8] = {0, static_cast<char>(hc->host->mode), 0, 0, 0, 0, 0, 0};
  cq_append_mem(hc->wb, head, 8);
  cq_append_mem(hc->wb, begin, 8);
  fcgi_header(head, FCGI_PARAMS, buf_length(params));
  cq_append_mem(hc->wb, head, 8);
  cq_append_mem(hc->wb, params->ptr, buf_length(params));
  fcgi_header(head, FCGI_PARAMS, 0);
  cq_append_mem(hc->wb, head, 8);
  hc->request_length = hc->wb->bytes_in + con->content_length;
  queue_stdin(hc);
  return true;
}

int handle_fdevent(server* srv, void* ctx, int revents);

int send_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  fcgi_route* route = hc->route;
  if (!hc->host) {
    const int n = static_cast<int>(route->hosts.size());
    int cand = route->last_used + 1 < n ? route->last_used + 1 : 0;
    int chosen = -1;
    if (n > 0 && route->hosts[static_cast<size_t>(cand)]->load <= 0) {
      chosen = cand;
    } else {
      for (int i = 0; i < n; ++i) {
        fcgi_host* h = route->hosts[static_cast<size_t>(i)];
        if (h->active > 0 && (chosen < 0 || h->load < route->hosts[static_cast<size_t>(chosen)]->load)) chosen = i;
      }
    }
    if (chosen < 0) {
      release(hc);
      return HANDLER_FINISHED;
    }
    route->last_used = chosen;
    hc->host = route->hosts[static_cast<size_t>(chosen)];
    ++hc->host->load;
    counter_set(srv, host_counter(hc->host), hc->host->load);
    hc->proc = nullptr;
  }
  fcgi_host* h = hc->host;
  switch (hc->state) {
    case ST_INIT: {
      fcgi_proc* pr = nullptr;
      for (fcgi_proc* c : h->procs) {
        if (c->state == PROC_RUNNING && (!pr || c->load < pr->load)) pr = c;
      }
      if (!pr) return HANDLER_ERROR;
      hc->proc = pr;
      sockaddr_storage ss;
      socklen_t len = 0;
      const int family = !buf_is_empty(pr->socket) ? AF_UNIX : h->family == FAM_IPV6 ? AF_INET6 : AF_INET;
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
      if (!fill_address(srv, h, pr, &ss, &len, false)) {
        proc_disable(hc);
        return HANDLER_ERROR;
      }
      if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
        hc->reconnects = 0;
        hc->state = ST_PREPARE_WRITE;
        if (hc->debug > 1) errorlog_write(srv, kSrc, __LINE__, "sd", "connect succeeded: ", fd);
      } else if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) {
        if (hc->debug > 2) errorlog_write(srv, kSrc, __LINE__, "sb", "connect delayed; will continue later:", pr->name);
        fdevent_set_events(srv->ev, &hc->fde_ndx, fd, FDEVENT_OUT);
        hc->state = ST_CONNECT_DELAYED;
        hc->state_time = srv->cur_ts;
        return HANDLER_WAIT_FOR_EVENT;
      } else if (errno == EAGAIN) {
        if (h->disable_time) {
          errorlog_write(srv, kSrc, __LINE__, "sdssdsd", "backend is overloaded; we'll disable it for", h->disable_time,
                         "seconds and send the request to another backend instead:", "reconnects:", hc->reconnects,
                         "load:", static_cast<int>(h->load));
          proc_overload(hc);
        }
        counter_add(srv, proc_counter(h, pr, ".overloaded"), 1);
        return HANDLER_ERROR;
      } else {
        errorlog_write(srv, kSrc, __LINE__, "sssb", "connect failed:", strerror(errno), "on", pr->name);
        proc_disable(hc);
        errorlog_write(srv, kSrc, __LINE__, "sdssdsd", "backend died; we'll disable it for", h->disable_time,
                       "seconds and send the request to another backend instead:", "reconnects:", hc->reconnects,
                       "load:", static_cast<int>(h->load));
        counter_add(srv, proc_counter(h, pr, ".died"), 1);
        return HANDLER_ERROR;
      }
    }
      // fall through
    case ST_CONNECT_DELAYED:
      if (hc->state == ST_CONNECT_DELAYED) {
        int err = 0;
        socklen_t el = sizeof err;
        if (getsockopt(hc->fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) {
          errorlog_write(srv, kSrc, __LINE__, "ss", "getsockopt failed:", strerror(errno));
          proc_disable(hc);
          return HANDLER_ERROR;
        }
        if (err != 0) {
          if (!hc->proc->is_local || hc->debug) {
            errorlog_write(srv, kSrc, __LINE__, "sssb", "establishing connection failed:", strerror(err), "socket:",
                           hc->proc->name);
          }
          proc_disable(hc);
          errorlog_write(srv, kSrc, __LINE__, "sdssdsd", "backend is overloaded; we'll disable it for", h->disable_time,
                         "seconds and send the request to another backend instead:", "reconnects:", hc->reconnects,
                         "load:", static_cast<int>(h->load));
          counter_add(srv, proc_counter(h, hc->proc, ".died"), 1);
          return HANDLER_ERROR;
        }
        hc->state = ST_PREPARE_WRITE;
      }
      // fall through
    case ST_PREPARE_WRITE: {
      fcgi_proc* pr = hc->proc;
      ++pr->load;
      hc->proc_counted = true;
      counter_add(srv, "fastcgi.active-requests", 1);
      counter_set(srv, proc_counter(h, pr, ".load"), pr->load);
      counter_add(srv, "fastcgi.requests", 1);
      counter_add(srv, proc_counter(h, pr, ".connected"), 1);
      if (hc->debug) {
        errorlog_write(srv, kSrc, __LINE__, "sdsbsd", "got proc: pid:", pr->pid, "socket:", pr->name, "load:",
                       static_cast<int>(pr->load));
      }
      if (hc->request_id == 0) hc->request_id = 1;
      else errorlog_write(srv, kSrc, __LINE__, "sd", "fcgi-request is already in use:", hc->request_id);
      if (!build_request(srv, con, hc)) {
        con->http_status = 400;
        return HANDLER_ERROR;
      }
      fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
      hc->state = ST_WRITE;
      hc->state_time = srv->cur_ts;
    }
      // fall through
    case ST_WRITE: {
      const off_t before = cq_length(hc->wb);
      int rc = srv->writer(srv, con, hc->fd, hc->wb, 262144);
      hc->sent += before - cq_length(hc->wb);
      cq_drop_finished(hc->wb);
      if (rc < 0) {
        if (errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET || rc == -2) {
          errorlog_write(srv, kSrc, __LINE__, "ssdsb",
                         "connection was dropped after accept() (perhaps the fastcgi process died),", "write-offset:",
                         static_cast<int>(hc->sent), "socket:", hc->proc->name);
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssd", "write failed:", strerror(errno), errno);
        }
        return HANDLER_ERROR;
      }
      if (hc->sent >= hc->request_length) {
        fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
        hc->state = ST_READ;
        hc->state_time = srv->cur_ts;
      } else {
        fdevent_set_events(srv->ev, &hc->fde_ndx, hc->fd,
                           cq_is_empty(hc->wb) ? FDEVENT_IN : FDEVENT_IN | FDEVENT_OUT);
      }
      return HANDLER_WAIT_FOR_EVENT;
    }
    default:
      return HANDLER_WAIT_FOR_EVENT;
  }
}

int error_policy(hctx* hc) {
  connection* con = hc->con;
  if (hc->state == ST_INIT || hc->state == ST_CONNECT_DELAYED) {
    if (hc->host) dead_process_check(hc->srv, hc->host, hc->debug);
    if (hc->reconnects < kMaxReconnects) {
      reconnect(hc);
      return HANDLER_COMEBACK;
    }
    release(hc);
    con->http_status = 503;
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }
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
  const fcgi_host* h = hc->host;
  if (h && h->mode == MODE_AUTHORIZER && (con->http_status == 0 || con->http_status == 200)) {
    buf_assign_buffer(con->phys_doc_root, h->docroot);
    buf_assign_buffer(con->phys_basedir, h->docroot);
    buf_assign_buffer(con->phys_path, h->docroot);
    buf_append_buffer(con->phys_path, con->uri_path);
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
  cq_reset(con->write_queue);
  return finish(hc);
}

bool parse_offset(const char* s, const char* end, off_t* out) {
  if (s >= end || *s < '0' || *s > '9') return false;
  unsigned long long v = 0;
  for (; s < end; ++s) {
    if (*s < '0' || *s > '9') return false;
    if (v > (0x7fffffffffffffffULL - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(*s - '0');
  }
  *out = static_cast<off_t>(v);
  return true;
}

// The file ranges of an "X-Sendfile2" value; 0, or the status that ends the response.
int send_ranges(server* srv, hctx* hc, const std::string& value, off_t* total) {
  connection* con = hc->con;
  const array* allowed = hc->host->xsendfile_docroot;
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
    size_t range_end = value.find(' ', pos);
    if (range_end == std::string::npos || range_end > item_end) range_end = item_end;
    const size_t dash = value.find('-', pos);
    off_t begin = 0, end = 0;
    if (dash == std::string::npos || dash >= range_end || !parse_offset(value.data() + pos, value.data() + dash, &begin)) {
      status = 502;
    } else if (dash + 1 == range_end) {
      end = sce->st.st_size - 1;
    } else if (!parse_offset(value.data() + dash + 1, value.data() + range_end, &end)) {
      status = 502;
    }
    if (status) {
      if (hc->debug) errorlog_write(srv, kSrc, __LINE__, "ss", "Couldn't decode range after filename:", value.c_str() + pos);
      break;
    }
    for (size_t i = range_end; i < item_end; ++i) {
      if (value[i] != ' ') status = 502;
    }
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
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    const std::string value = line.substr(v);
    auto is = [&](const char* n) { return name.size() == strlen(n) && caseless_compare(name.data(), name.size(), n, name.size()) == 0; };
    const bool approving = authorizer && (con->http_status == 0 || con->http_status == 200);
    if (!is("Status") && !approving) resp_header_add(con, name.data(), name.size(), value.data(), value.size());
    if (is("Date")) {
      con->response_header_flags |= 8;
    } else if (is("Status")) {
      char* end = nullptr;
      const long s = strtol(value.c_str(), &end, 10);
      if (end != value.c_str() && s >= 100 && s <= 999) {
        con->http_status = static_cast<int>(s);
        con->response_header_flags |= 1;
      } else {
        con->http_status = 502;
      }
    } else if (is("Location")) {
      con->response_header_flags |= 16;
    } else if (is("Connection")) {
      con->backend_keep_alive = caseless_compare(value.data(), value.size(), "Keep-Alive", 10) == 0 && value.size() == 10;
      con->response_header_flags |= 2;
    } else if (is("X-Sendfile2")) {
      if (hc->host->xsendfile && hc->send_content_body) {
        have_sendfile2 = true;
        sendfile2 += (sendfile2.empty() ? "" : ",") + value;
      }
    } else if (is("Content-Length")) {
      off_t n = 0;
      if (!parse_offset(value.data(), value.data() + value.size(), &n)) {
        // a length beyond 63 bits or not a number is no answer we can frame
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) return 502;
        n = 0;
      }
      con->response_content_length = n;
      con->response_header_flags |= 4;
    }
  }
  if (con->http_status == 502) return 502;
  if (have_sendfile2) {
    off_t total = 0;
    const int st = send_ranges(srv, hc, sendfile2, &total);
    if (st) return st;
    hc->send_content_body = false;
    const std::string cl = std::to_string(total);
    resp_header_set(con, "Content-Length", 14, cl.data(), cl.size());
    con->response_content_length = total;
    con->response_header_flags |= 4;
    con->response_started = 1;
    *ranges_sent = true;
    return 0;
  }
  if ((con->response_header_flags & 16) && !(con->response_header_flags & 1)) con->http_status = 302;
  return 0;
}

void revive_after_break(hctx* hc) {
  fcgi_proc* pr = hc->proc;
  fcgi_host* h = hc->host;
  if (!pr || !h || pr->pid <= 0 || pr->state == PROC_DIED) return;
  int status = 0;
  if (waitpid(pr->pid, &status, WNOHANG) <= 0) return;
  server* srv = hc->srv;
  if (WIFEXITED(status)) errorlog_write(srv, kSrc, __LINE__, "sdsd", "child exited, pid:", pr->pid, "status:", WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) errorlog_write(srv, kSrc, __LINE__, "sd", "child signaled:", WTERMSIG(status));
  else errorlog_write(srv, kSrc, __LINE__, "sd", "child died somehow:", status);
  pr->pid = 0;
  if (spawn_proc(srv, h, pr, hc->debug, false) != 0) {
    set_state(h, pr, PROC_DIED);
    errorlog_write(srv, kSrc, __LINE__, "s", "respawning failed, will retry later");
  }
}

int broken_stream(hctx* hc) {
  server* srv = hc->srv;
  connection* con = hc->con;
  revive_after_break(hc);
  const buffer* name = hc->proc ? hc->proc->name : hc->host->socket;
  if (!con->response_started) {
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
  const int id = static_cast<int>(hc->plugin->id);
  const bool started = con->response_started;
  response_backend_failed(srv, con);
  release(hc);
  // a cut-off answer stays this module's, so that the server sends what it has
  if (started) con->mode = id;
  return HANDLER_FINISHED;
}

int read_step(server* srv, hctx* hc) {
  connection* con = hc->con;
  size_t want = 16384;
  if (con->conf.stream_response_body & 2) {
    const size_t q = hc->rb.size();
    if (q + want > 65544) want = q >= 65544 ? 1024 : 65544 - q;
  }
  const size_t old = hc->rb.size();
  hc->rb.resize(old + want);
  ssize_t r = read(hc->fd, &hc->rb[old], want);
  hc->rb.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
  if (r < 0) {
    if (errno == EAGAIN || errno == EINTR) {
      fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
      return HANDLER_GO_ON;
    }
    errorlog_write(srv, kSrc, __LINE__, "sds", "unexpected end-of-file (perhaps the fastcgi process died):", hc->fd,
                   strerror(errno));
    return broken_stream(hc);
  }
  if (r == 0) {
    errorlog_write(srv, kSrc, __LINE__, "ssdsb", "unexpected end-of-file (perhaps the fastcgi process died):", "pid:",
                   hc->proc ? hc->proc->pid : 0, "socket:", hc->proc ? hc->proc->name : hc->host->socket);
    return broken_stream(hc);
  }
  size_t off = 0;
  int result = HANDLER_GO_ON;
  while (result == HANDLER_GO_ON) {
    const size_t avail = hc->rb.size() - off;
    if (avail < 8) break;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(hc->rb.data() + off);
    const size_t clen = (static_cast<size_t>(h[4]) << 8) | h[5];
    const size_t pad = h[6];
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
          const size_t before = buf_length(hc->response_header);
          buf_append(hc->response_header, content, clen);
          const char* t = buf_find(hc->response_header, "\r\n\r\n", 4);
          size_t tl = 4;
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
            result = finish(hc);
            break;
          }
          con->response_started = 1;
          if (hc->host->mode == MODE_AUTHORIZER && (con->http_status == 0 || con->http_status == 200)) {
            hc->send_content_body = false;
          } else if (con->http_status == 0) {
            con->http_status = 200;
          }
          if (hc->host->xsendfile && hc->send_content_body) {
            buffer* v = resp_header_get(con, "X-HTTPD-send-file");
            if (!v) v = resp_header_get(con, "X-Sendfile");
            if (v) {
              buffer* path = buf_new_copy(v);
              response_send_named_file(srv, con, path, hc->host->xsendfile_docroot);
              buf_delete(path);
              hc->send_content_body = false;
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
          if ((con->conf.stream_response_body & 2) && cq_length(con->write_queue) > 61440 && !con->is_writable) {
            fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
          }
        }
        break;
      }
      case FCGI_STDERR: {
        std::string s(content, clen);
        size_t p = 0;
        while (p < s.size()) {
          size_t nl = s.find('\n', p);
          if (nl == std::string::npos) nl = s.size();
          if (nl > p) errorlog_write(srv, kSrc, __LINE__, "ss", "FastCGI-stderr:", s.substr(p, nl - p).c_str());
          p = nl + 1;
        }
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
  if (result == HANDLER_GO_ON) hc->rb.erase(0, off);
  return result;
}

int handle_fdevent(server* srv, void* ctx, int revents) {
  hctx* hc = static_cast<hctx*>(ctx);
  connection* con = hc->con;
  int r = HANDLER_GO_ON;
  if ((revents & FDEVENT_IN) && hc->state == ST_READ) {
    r = read_step(srv, hc);
  } else if ((revents & FDEVENT_IN) && hc->state == ST_WRITE) {
    // an answer before the whole request was sent
    r = read_step(srv, hc);
  } else if (revents & FDEVENT_OUT) {
    if (hc->state == ST_CONNECT_DELAYED || hc->state == ST_WRITE) {
      r = send_step(srv, hc);
      if (r == HANDLER_ERROR) r = error_policy(hc);
    }
  } else if (revents & (FDEVENT_HUP | FDEVENT_ERR)) {
    if (hc->state == ST_CONNECT_DELAYED) {
      r = send_step(srv, hc);
      if (r == HANDLER_ERROR) r = error_policy(hc);
    } else if (hc->state == ST_READ || hc->state == ST_WRITE) {
      r = read_step(srv, hc);
    } else {
      r = broken_stream(hc);
    }
  }
  (void)r;
  joblist_append(srv, con);
  return HANDLER_FINISHED;
}

int fcgi_subrequest(server* srv, connection* con, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (!hc || con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  if ((con->conf.stream_response_body & 2) && con->response_started && hc->fd >= 0) {
    if (cq_length(con->write_queue) > 61440) {
      fdevent_clear_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
    } else {
      fdevent_add_events(srv->ev, &hc->fde_ndx, hc->fd, FDEVENT_IN);
    }
  }
  if (hc->state == ST_READ || hc->state == ST_CONNECT_DELAYED) return HANDLER_WAIT_FOR_EVENT;
  if (hc->state == ST_WRITE && !cq_is_empty(hc->wb)) return HANDLER_WAIT_FOR_EVENT;
  int r = send_step(srv, hc);
  if (r == HANDLER_ERROR) r = error_policy(hc);
  return r;
}

int fcgi_connection_reset(server*, connection* con, void* d) {
  fastcgi_plugin_data* p = static_cast<fastcgi_plugin_data*>(d);
  hctx* hc = static_cast<hctx*>(con->plugin_ctx[p->id]);
  if (hc) release(hc);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_fastcgi_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("fastcgi");
  p->init = fcgi_init;
  p->set_defaults = fcgi_set_defaults;
  p->cleanup = fcgi_cleanup;
  p->trigger = fcgi_trigger;
  p->uri_clean = fcgi_uri_clean;
  p->subrequest_start = fcgi_subrequest_start;
  p->subrequest = fcgi_subrequest;
  p->connection_close = fcgi_connection_reset;
  p->connection_reset = fcgi_connection_reset;
  return 0;
}

}  // namespace httpd
