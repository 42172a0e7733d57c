/*
 * Runs the back-end side of gateway requests: it sets up hosts and their processes, balances
 * between them, starts, disables and revives processes, and carries a request to a back-end
 * socket. gw_setup_host fills the hosts at configuration; routes then hold them, sometimes shared,
 * until gw_free_routes. For a request, a route and a host are chosen, gw_open makes the socket,
 * and the event and subrequest functions drive sending and reading through the ops of the module.
 * gw_check_host brings processes back by the loop's clock. Modules differ in the gw_flavour and
 * ops they pass.
 */
#include "public/kyui/httpd/gateway.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <utility>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/response.h"

namespace httpd {

gw_proc::~gw_proc() {
  buf_delete(socket);
  buf_delete(name);
}

gw_host::~gw_host() {
  for (gw_proc* p : procs) delete p;
  for (buffer* b : {label, host, socket, bin_path, docroot, strip_request_uri}) buf_delete(b);
  for (array* a : {bin_env, bin_copy_env, xsendfile_docroot}) arr_free(a);
}

// A route frees only its key. Its hosts may stand in other routes too and are given up one by one
// through gw_release_host.
gw_route::~gw_route() { buf_delete(key); }

// ---- states and balancing

void gw_set_state(gw_host* h, gw_proc* pr, gw_state state) {
  // active counts the host's processes in GW_RUNNING, and gw_least_loaded, gw_round_robin and
  // gw_hash_choice pass over a host where it is 0. A state written without this function would
  // make the count drift.
  if (pr->state == GW_RUNNING && state != GW_RUNNING) --h->active;
  if (pr->state != GW_RUNNING && state == GW_RUNNING) ++h->active;
  pr->state = state;
}

void gw_move_by_load(gw_host* h, gw_proc* pr, bool grew) {
  std::vector<gw_proc*>& v = h->procs;
  size_t i = 0;
  while (i < v.size() && v[i] != pr) ++i;
  if (i == v.size()) return;
  if (grew) {
    // procs stays in rising order of load. A process that grew passes only smaller loads: when the
    // first of 0,0,1 grows to 1, the order becomes 0,1,1 and it stops before its equal.
    for (; i + 1 < v.size() && v[i + 1]->load < pr->load; ++i) std::swap(v[i], v[i + 1]);
  } else {
    // A process that shrank passes its equals as well: when the last of 0,1,1 drops to 0 it moves
    // to the very front.
    for (; i > 0 && v[i - 1]->load >= pr->load; --i) std::swap(v[i], v[i - 1]);
  }
}

int gw_least_loaded(const std::vector<gw_host*>& hosts) {
  int chosen = -1;
  for (size_t i = 0; i < hosts.size(); ++i) {
    // The strict comparison keeps the earlier host on equal loads. Without a running host the
    // result stays -1.
    if (hosts[i]->active > 0 && (chosen < 0 || hosts[i]->load < hosts[static_cast<size_t>(chosen)]->load)) {
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

int gw_next_or_least(const gw_route* route) {
  const int n = static_cast<int>(route->hosts.size());
  if (n == 0) return -1;
  // With three hosts, last_used -1 gives 0, 0 gives 1, and 2 wraps to 0. Storing the choice in
  // last_used is left to the caller.
  const int cand = route->last_used + 1 >= 0 && route->last_used + 1 < n ? route->last_used + 1 : 0;
  if (route->hosts[static_cast<size_t>(cand)]->load <= 0) return cand;
  return gw_least_loaded(route->hosts);
}

int gw_round_robin(const std::vector<gw_host*>& hosts, int* last) {
  const int n = static_cast<int>(hosts.size());
  const int from = *last < 0 ? 0 : *last;
  int chosen = -1;
  // Looks behind the last host first, then from the start up to and including it, so a lone
  // running host is chosen again. With hosts 0 and 1 running out of three and last at 1, host 2 is
  // passed over and 0 is chosen. Without a running host *last becomes -1.
  for (int i = from + 1; i < n && chosen < 0; ++i) {
    if (hosts[static_cast<size_t>(i)]->active > 0) chosen = i;
  }
  for (int i = 0; i <= from && i < n && chosen < 0; ++i) {
    if (hosts[static_cast<size_t>(i)]->active > 0) chosen = i;
  }
  *last = chosen;
  return chosen;
}

namespace {

uint32_t crc_of(const buffer* b) {
  if (buf_is_empty(b)) return 0;
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b->ptr), static_cast<uInt>(buf_length(b))));
}

}  // namespace

uint32_t gw_hash_value(const buffer* path, const buffer* host, const buffer* authority) {
  return crc_of(path) + crc_of(host) + crc_of(authority);
}

int gw_hash_choice(const std::vector<gw_host*>& hosts, const buffer* path, const buffer* authority,
                   std::vector<uint32_t>* values) {
  int chosen = -1;
  uint32_t best = 0;
  values->assign(hosts.size(), 0);
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i]->active == 0) continue;
    // A host's value depends on path, authority and its own name, not on the other hosts. The
    // highest value wins, so when a host drops out only its own requests move elsewhere, and they
    // return with it. On a tie the earlier host stays.
    const uint32_t v = gw_hash_value(path, hosts[i]->host, authority);
    (*values)[i] = v;
    if (chosen < 0 || v > best) {
      chosen = static_cast<int>(i);
      best = v;
    }
  }
  return chosen;
}

// ---- routes

namespace {

bool starts_with(const buffer* s, const buffer* prefix) {
  const size_t pl = buf_length(prefix);
  return pl <= buf_length(s) && memcmp(s->ptr, prefix->ptr, pl) == 0;
}

bool ends_with_key(const buffer* s, const buffer* end) {
  const size_t sl = buf_length(s), el = buf_length(end);
  return el > 0 && el <= sl && memcmp(s->ptr + sl - el, end->ptr, el) == 0;
}

}  // namespace

gw_route* gw_match_route(const gw_routes& routes, const buffer* prefix_path, const buffer* suffix_path) {
  for (gw_route* r : routes) {
    if (buf_is_empty(r->key)) continue;
    // The first match in list order ends the search, not the longest: with "/a" before "/a/b", the
    // path "/a/b/c" goes to "/a". A key without a leading "/", such as ".php", is compared with
    // the end of suffix_path.
    if (r->key->ptr[0] == '/' ? starts_with(prefix_path, r->key) : ends_with_key(suffix_path, r->key)) return r;
  }
  return nullptr;
}

gw_route* gw_find_route(const gw_routes& routes, const buffer* key) {
  for (gw_route* r : routes) {
    if (buf_equal(r->key, key)) return r;
  }
  return nullptr;
}

void gw_add_to_route(gw_routes* routes, const buffer* key, gw_host* h, int last_used) {
  gw_route* route = gw_find_route(*routes, key);
  if (!route) {
    route = new gw_route();
    buf_assign_buffer(route->key, key);
    route->last_used = last_used;
    routes->push_back(route);
  }
  route->hosts.push_back(h);
}

void gw_split_pathinfo(connection* con, const gw_route* route, const gw_host* h) {
  // With the key "/app", the path "/app.pl/info/1" is cut at the first "/" behind the key, into
  // "/app.pl" and "/info/1". A suffix key, or a path without a further "/", leaves both buffers as
  // they are.
  const size_t kl = buf_length(route->key);
  if (h->fix_root_scriptname && kl == 1 && route->key->ptr[0] == '/') {
    buf_assign_buffer(con->pathinfo, con->uri_path);
    buf_clear(con->uri_path);
  } else if (route->key->ptr[0] == '/' && buf_length(con->uri_path) > kl) {
    const char* slash = strchr(con->uri_path->ptr + kl, '/');
    if (slash) {
      const size_t at = static_cast<size_t>(slash - con->uri_path->ptr);
      // slash points into uri_path, so the tail is copied before the path is shortened.
      buf_assign(con->pathinfo, slash, buf_length(con->uri_path) - at);
      buf_set_length(con->uri_path, at);
    }
  }
}

// ---- processes

namespace {

void log_reenabled(server* srv, const gw_flavour& fl, const gw_host* h) {
  errorlog_write(srv, fl.src, __LINE__, "sbdb", "fcgi-server re-enabled:", h->host, static_cast<int>(h->port), h->socket);
}

// "--- <word> spawning" before a start; current is the process number at start-up and 1
// on a revival.
void log_spawning(server* srv, const gw_flavour& fl, const gw_host* h, const gw_proc* pr, int current, bool revival) {
  const std::string text = std::string("--- ") + fl.word + " spawning";
  if (!fl.names) {
    errorlog_write(srv, fl.src, __LINE__, "ssdsbsdsd", text.c_str(), "\n\tport:", static_cast<int>(pr->port), "\n\tsocket",
                   pr->socket, "\n\tcurrent:", current, "/", static_cast<int>(revival ? h->min_procs : h->max_procs));
  } else if (revival) {
    errorlog_write(srv, fl.src, __LINE__, "ssbsdsd", text.c_str(), "\n\tsocket", pr->name, "\n\tcurrent:", current, "/",
                   static_cast<int>(h->max_procs));
  } else {
    errorlog_write(srv, fl.src, __LINE__, "sdsbsdsd", text.c_str(), static_cast<int>(pr->port), "\n\tsocket", pr->socket,
                   "\n\tcurrent:", current, "/", static_cast<int>(h->max_procs));
  }
}

// The directory of the program: the first word of bin-path up to its last "/"; empty
// when that word has no "/".
std::string program_dir(const buffer* bin_path) {
  std::string dir(bin_path->ptr ? bin_path->ptr : "", buf_length(bin_path));
  dir = dir.substr(0, dir.find_first_of(" \t"));
  const size_t slash = dir.rfind('/');
  // "/usr/bin/prog -x" gives "/usr/bin", and "/prog" gives "/" rather than an empty string, which
  // would mean no directory.
  return slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);
}

// Opens, binds and listens on the process's socket; the descriptor or -1, logged.
int listen_on(server* srv, const gw_flavour& fl, const gw_host* h, const gw_proc* pr, const sockaddr* sa, socklen_t len) {
  const int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorlog_write(srv, fl.src, __LINE__, "ss", "socket failed:", strerror(errno));
    return -1;
  }
  int on = 1;
  // Lets a port be bound again while connections of an earlier process linger in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    errorlog_write(srv, fl.src, __LINE__, "ss", "socketsockopt failed:", strerror(errno));
    close(fd);
    return -1;
  }
  if (bind(fd, sa, len) < 0) {
    if (fl.names) errorlog_write(srv, fl.src, __LINE__, "sbs", "bind failed for:", pr->name, strerror(errno));
    else errorlog_write(srv, fl.src, __LINE__, "sbds", "bind failed for:", pr->socket, static_cast<int>(pr->port), strerror(errno));
    close(fd);
    return -1;
  }
  if (listen(fd, static_cast<int>(h->listen_backlog)) < 0) {
    errorlog_write(srv, fl.src, __LINE__, "ss", "listen failed:", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// The child of a start: the listening socket on descriptor 0, nothing else open above 2,
// default signal handling, then it ends. A failed chdir is reported on report (errno).
[[noreturn]] void child_main(int fd, const char* dir, int report) {
  if (dir) {
    if (chdir(dir) != 0) {
      const int e = errno;
      ssize_t ignored = write(report, &e, sizeof e);
      (void)ignored;
    }
  }
  if (fd != 0) {
    close(0);
    dup2(fd, 0);
    close(fd);
  }
  for (int i = 3; i < 256; ++i) close(i);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGHUP, SIGPIPE, SIGUSR1}) sigaction(s, &dfl, nullptr);
  // _exit rather than exit, so the child neither runs the parent's atexit handlers nor flushes its
  // copy of the parent's stdio buffers.
  _exit(0);
}

}  // namespace

namespace {
// Forks fail as the system's would, when out of processes (tests).
std::atomic<bool> g_fail_forks{false};
}  // namespace

int gw_start(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug) {
  if (debug) errorlog_write(srv, fl.src, __LINE__, "sdb", "new proc, socket:", static_cast<int>(pr->port), pr->socket);
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!gw_address(srv, fl, h, pr, &ss, &len, true, "converting IP address failed for")) return -1;
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&ss);
  // The probe tells whether a server already answers at the address. The errno of its connect is
  // used further down, so no call that may change errno can be put between.
  const int probe = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    errorlog_write(srv, fl.src, __LINE__, "ss", "socket failed:", strerror(errno));
    return -1;
  }
  if (connect(probe, sa, len) == 0) {
    // somebody listens there already: that one is used, nothing is started
    close(probe);
    // This process belongs to someone else: without is_local and pid, gw_free_routes neither
    // signals it nor removes its socket file.
    pr->is_local = false;
    pr->pid = 0;
    pr->last_used = srv->loop_time;
    if (debug) errorlog_write(srv, fl.src, __LINE__, "sb", fl.already_used, fl.names ? pr->name : pr->socket);
    gw_set_state(h, pr, GW_RUNNING);
    return 0;
  }
  // A socket file left behind would make bind fail with EADDRINUSE, so it goes first. ENOENT from
  // the probe means that there is no file, and the unlink is skipped unless the flavour wants it
  // after any probe.
  if ((fl.unlink_after_any_probe || errno != ENOENT) && !buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
  close(probe);
  const int fd = listen_on(srv, fl, h, pr, sa, len);
  if (fd < 0) return -1;
  // worked out before the fork: the child makes only async-signal-safe calls
  const std::string dir = fl.chdir_child ? program_dir(h->bin_path) : std::string();
  // Carries the errno of a failed chdir from child to parent. The pipe is non-blocking, so the
  // later read returns at once when nothing was written; without a pipe the start goes on and only
  // the message is lost.
  int report[2] = {-1, -1};
  if (!dir.empty() && pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) report[0] = report[1] = -1;
  const pid_t pid = g_fail_forks ? (errno = EAGAIN, -1) : fork();
  if (pid == 0) child_main(fd, dir.empty() ? nullptr : dir.c_str(), report[1]);
  close(fd);
  if (report[1] >= 0) close(report[1]);
  if (pid < 0) {
    // the first request fails to connect and the process is started again
    if (report[0] >= 0) close(report[0]);
    gw_set_state(h, pr, GW_RUNNING);
    return 0;
  }
  pr->pid = pid;
  pr->is_local = true;
  pr->last_used = srv->loop_time;
  // Gives the child a tenth of a second to fail. One that has ended by then is logged through
  // log_start_failed and the start counts as failed; one still there is set running.
  usleep(100000);
  if (report[0] >= 0) {
    int e = 0;
    if (read(report[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      errorlog_write(srv, fl.src, __LINE__, "sss", "chdir failed:", strerror(e), dir.c_str());
    }
    close(report[0]);
  }
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) {
    gw_set_state(h, pr, GW_RUNNING);
    return 0;
  }
  pr->pid = 0;
  if (r < 0) {
    errorlog_write(srv, fl.src, __LINE__, "ss", "pid not found:", strerror(errno));
    return -1;
  }
  fl.log_start_failed(srv, h, pr, status);
  return -1;
}

void gw_check_host(server* srv, const gw_flavour& fl, gw_host* h, unsigned short debug) {
  // Each process is first handled by state. Cases that continue are done for this pass, while
  // those that break go on to the restart below, so a child collected here can be started again in
  // the same call.
  const time_t now = srv->loop_time;
  for (size_t i = 0; i < h->procs.size(); ++i) {
    gw_proc* pr = h->procs[i];
    if (debug > fl.debug_proc_above) {
      const int st = fl.state_numbers[pr->state];
      if (fl.names) {
        errorlog_write(srv, fl.src, __LINE__, "sbdddd", "proc:", pr->name, st, static_cast<int>(pr->is_local),
                       static_cast<int>(pr->load), pr->pid);
      } else {
        errorlog_write(srv, fl.src, __LINE__, "sbdbdddd", "proc:", h->host, static_cast<int>(pr->port), pr->socket, st,
                       static_cast<int>(pr->is_local), static_cast<int>(pr->load), pr->pid);
      }
    }
    switch (pr->state) {
      case GW_RUNNING:
        continue;
      case GW_OVERLOADED:
      case GW_DISABLED:
        // The comparison is strict: disabled at 100 for 60 seconds, a process runs again from 161
        // on.
        if (now > pr->disabled_until) {
          gw_set_state(h, pr, GW_RUNNING);
          log_reenabled(srv, fl, h);
        }
        continue;
      case GW_DIED_WAIT: {
        if (!pr->is_local || pr->pid == 0) {
          gw_set_state(h, pr, GW_DIED);
          break;
        }
        int status = 0;
        pid_t r;
        do r = waitpid(pr->pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        // r == 0 means that the child still lives. A strict flavour sets it running again once
        // disabled_until has passed; the others leave it in GW_DIED_WAIT, and they do the same
        // when waitpid fails.
        if (r == 0 || (r < 0 && !fl.strict_wait)) {
          if (r == 0 && fl.strict_wait && now > pr->disabled_until) {
            gw_set_state(h, pr, GW_RUNNING);
            log_reenabled(srv, fl, h);
          }
          continue;
        }
        if (r < 0) {
          errorlog_write(srv, fl.src, __LINE__, "sd", "child died somehow, waitpid failed:", errno);
        } else if (WIFSIGNALED(status)) {
          errorlog_write(srv, fl.src, __LINE__, "sd", "child signaled:", WTERMSIG(status));
        } else if (!WIFEXITED(status)) {
          errorlog_write(srv, fl.src, __LINE__, "sd", "child died somehow:", status);
        }
        // The system may give a collected pid to another process, so it must not be signalled or
        // waited for later.
        pr->pid = 0;
        gw_set_state(h, pr, GW_DIED);
        break;
      }
      case GW_DIED:
      case GW_STATES:
        break;
    }
    // Without a bin-path there is nothing to start, so time alone brings the process back.
    if (buf_is_empty(h->bin_path)) {
      if (now > pr->disabled_until) {
        gw_set_state(h, pr, GW_RUNNING);
        if (fl.names) errorlog_write(srv, fl.src, __LINE__, "sb", "fcgi-server re-enabled:", pr->name);
        else log_reenabled(srv, fl, h);
      }
      continue;
    }
    if (pr->load != 0) continue;  // restarted once its requests are gone
    if (debug) log_spawning(srv, fl, h, pr, 1, true);
    if (gw_start(srv, fl, h, pr, debug) != 0) {
      errorlog_write(srv, fl.src, __LINE__, "s", "ERROR: spawning fcgi failed.");
      return;
    }
    if (fl.sorted_by_load) gw_move_by_load(h, pr, true);
  }
}

// Returns false only when a child was found dead and its restart failed. A process without a pid,
// one still alive, or one in GW_DIED, which gw_check_host takes care of, gives true; so true does
// not promise a new process.
bool gw_revive_after_break(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug) {
  if (!pr || pr->pid <= 0 || pr->state == GW_DIED) return true;
  int status = 0;
  if (waitpid(pr->pid, &status, WNOHANG) <= 0) return true;
  if (WIFEXITED(status)) {
    errorlog_write(srv, fl.src, __LINE__, "sdsd", "child exited, pid:", pr->pid, "status:", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    errorlog_write(srv, fl.src, __LINE__, "sd", "child signaled:", WTERMSIG(status));
  } else {
    errorlog_write(srv, fl.src, __LINE__, "sd", "child died somehow:", status);
  }
  pr->pid = 0;
  if (debug) log_spawning(srv, fl, h, pr, 1, true);
  if (gw_start(srv, fl, h, pr, debug) != 0) {
    // gw_start leaves the state alone when it fails. GW_DIED hands the process to gw_check_host
    // for another try.
    gw_set_state(h, pr, GW_DIED);
    return false;
  }
  if (fl.sorted_by_load) gw_move_by_load(h, pr, true);
  return true;
}

void gw_disable(server* srv, const gw_flavour& fl, gw_host* h, gw_proc* pr, unsigned short debug) {
  // With disable_time 0 a process that is not local stays in use. A local one goes on, because its
  // child may have died and has to be collected.
  if (!pr || (h->disable_time == 0 && !pr->is_local)) return;
  pr->disabled_until = srv->loop_time + h->disable_time;
  // GW_DIED_WAIT makes gw_check_host collect the child before a restart; where there is no child
  // of this server, GW_DIED is set at once.
  gw_set_state(h, pr, pr->is_local ? GW_DIED_WAIT : GW_DIED);
  if (debug) errorlog_write(srv, fl.src, __LINE__, "sds", "backend disabled for", static_cast<int>(h->disable_time), "seconds");
}

void gw_overload(server* srv, gw_host* h, gw_proc* pr) {
  if (h->disable_time == 0) return;
  pr->disabled_until = srv->loop_time + h->disable_time;
  gw_set_state(h, pr, GW_OVERLOADED);
}

// ---- configuration

int gw_setup_host(server* srv, const gw_flavour& fl, const std::vector<const gw_routes*>& earlier, gw_host** hp,
                  const buffer* route_key, unsigned short debug) {
  gw_host* h = *hp;
  auto fail = [&](int what) {
    // The message needs h->label, so it comes before the delete. A what of -1 logs nothing here.
    // The caller is left with a null *hp and must not use its old pointer.
    if (what >= 0) fl.log_address_error(srv, static_cast<gw_flavour::address_error>(what), route_key, h->label);
    delete h;
    *hp = nullptr;
    return -1;
  };
  if ((!buf_is_empty(h->host) || h->port) && !buf_is_empty(h->socket)) return fail(gw_flavour::BOTH_SET);
  if (!buf_is_empty(h->socket)) {
    // A process number may be added below: 101 bytes plus "-0" make 103, still under the 104 at
    // which gw_address refuses.
    if (buf_length(h->socket) >= 102) return fail(gw_flavour::SOCKET_TOO_LONG);
    h->family = GW_UNIX;
    if (!buf_is_empty(h->bin_path)) {
      // a local host named again by socket is started once and shared
      for (const gw_routes* routes : earlier) {
        for (gw_route* r : *routes) {
          for (gw_host* o : r->hosts) {
            if (o == h || buf_is_empty(o->bin_path) || !buf_equal(o->socket, h->socket)) continue;
            if (!buf_equal(o->bin_path, h->bin_path)) {
              errorlog_write(srv, fl.src, __LINE__, "sb", "duplicate unixsocket path:", h->socket);
              return fail(-1);
            }
            delete h;
            *hp = o;
            // refcount counts the holders beyond the first, as gw_release_host expects. The result
            // 1 tells the caller that *hp now points to a host set up earlier.
            ++o->refcount;
            return 1;
          }
        }
      }
    }
  } else {
    if (buf_is_empty(h->host) && buf_is_empty(h->bin_path)) return fail(gw_flavour::NO_HOST);
    if (h->port == 0) return fail(gw_flavour::NO_PORT);
    // IPv6 addresses contain a ":", IPv4 addresses and host names do not, so it decides the
    // family. An empty host, allowed together with a bin-path, gives IPv4.
    h->family = strchr(h->host->ptr ? h->host->ptr : "", ':') ? GW_IPV6 : GW_IPV4;
  }
  if (buf_is_empty(h->bin_path)) {
    // A host that is not started from here still gets one process entry, to carry its state and
    // load, and it counts as running from the beginning.
    gw_proc* pr = new gw_proc();
    pr->id = h->created++;
    buf_assign_buffer(pr->socket, h->socket);
    pr->port = h->port;
    h->max_procs = h->min_procs = 1;
    h->procs.push_back(pr);
    gw_set_state(h, pr, GW_RUNNING);
    return 0;
  }
  h->min_procs = h->max_procs;
  if (debug) {
    const std::string text = std::string("--- ") + fl.word + " spawning local";
    if (fl.names) {
      errorlog_write(srv, fl.src, __LINE__, "ssbsdsbsd", text.c_str(), "\n\tproc:", h->bin_path, "\n\tport:",
                     static_cast<int>(h->port), "\n\tsocket", h->socket, "\n\tmax-procs:", static_cast<int>(h->max_procs));
    } else {
      errorlog_write(srv, fl.src, __LINE__, "ssbsdsbsdsd", text.c_str(), "\n\tproc:", h->bin_path, "\n\tport:",
                     static_cast<int>(h->port), "\n\tsocket", h->socket, "\n\tmin-procs:", static_cast<int>(h->min_procs),
                     "\n\tmax-procs:", static_cast<int>(h->max_procs));
    }
  }
  for (size_t n = 0; n < h->max_procs; ++n) {
    gw_proc* pr = new gw_proc();
    pr->id = h->created++;
    if (!buf_is_empty(h->socket)) {
      // Each process needs an address of its own: with two processes "/tmp/s" becomes "/tmp/s-0"
      // and "/tmp/s-1", and port 9000 becomes 9000 and 9001.
      buf_assign_buffer(pr->socket, h->socket);
      buf_append(pr->socket, "-", 1);
      buf_append_int(pr->socket, static_cast<int64_t>(n));
    } else {
      pr->port = h->port + static_cast<unsigned>(n);
    }
    if (debug) log_spawning(srv, fl, h, pr, static_cast<int>(n), false);
    // The entry joins the list before the start, so the delete in fail frees it too when the start
    // fails.
    h->procs.insert(fl.newest_first ? h->procs.begin() : h->procs.end(), pr);
    if (!srv->preflight && gw_start(srv, fl, h, pr, debug) != 0) {
      errorlog_write(srv, fl.src, __LINE__, "s", "[ERROR]: spawning fcgi failed.");
      return fail(-1);
    }
  }
  return 0;
}

int gw_check_sendfile_docroot(server* srv, const char* src, array* roots) {
  for (size_t i = 0; i < roots->used; ++i) {
    buffer* v = static_cast<data_string*>(roots->data[i])->value;
    if (buf_is_empty(v) || v->ptr[0] != '/') {
      errorlog_write(srv, src, __LINE__, "SBs", "x-sendfile-docroot paths must begin with '/'; invalid: \"", v, "\"");
      return -1;
    }
    buf_path_simplify(v, v);
    // With the closing "/", "/srv/a/" is no prefix of "/srv/ab/x", as "/srv/a" would be.
    if (v->ptr[buf_length(v) - 1] != '/') buf_append(v, "/", 1);
  }
  return 0;
}

void gw_release_host(gw_host* h) {
  // A refcount of 1 means two holders: the first release lowers it to 0, the second deletes the
  // host.
  if (h->refcount > 0) {
    --h->refcount;
    return;
  }
  delete h;
}

void gw_free_routes(std::vector<gw_routes*>* all) {
  std::vector<gw_host*> seen;
  for (gw_routes* routes : *all) {
    for (gw_route* r : *routes) {
      for (gw_host* h : r->hosts) {
        bool first = true;
        // A shared host turns up once for each holder, but its children are signalled and its
        // socket files removed only the first time.
        for (gw_host* s : seen) first = first && s != h;
        if (first) {
          seen.push_back(h);
          for (gw_proc* pr : h->procs) {
            if (pr->pid > 0) {
              // This has to come before gw_release_host, which may delete the process entries.
              // WNOHANG collects a child only if it has already ended, so the shutdown does not
              // wait for slow ones.
              kill(pr->pid, h->kill_signal);
              waitpid(pr->pid, nullptr, WNOHANG);
            }
            if (pr->is_local && !buf_is_empty(pr->socket)) unlink(pr->socket->ptr);
          }
        }
        gw_release_host(h);
      }
      delete r;
    }
    delete routes;
  }
  all->clear();
}

// ---- the back-end connection of a request

int gw_socket_family(const gw_host* h, const gw_proc* pr) {
  if (!buf_is_empty(pr->socket)) return AF_UNIX;
  return h->family == GW_IPV6 ? AF_INET6 : AF_INET;
}

bool gw_address(server* srv, const gw_flavour& fl, const gw_host* h, gw_proc* pr, sockaddr_storage* ss,
                socklen_t* len, bool resolve, const char* bad_text) {
  memset(ss, 0, sizeof *ss);
  buf_clear(pr->name);
  if (!buf_is_empty(pr->socket)) {
    sockaddr_un* un = reinterpret_cast<sockaddr_un*>(ss);
    // the limit of the address everywhere (some systems hold 104 bytes)
    if (buf_length(pr->socket) >= 104) {
      errorlog_write(srv, fl.src, __LINE__, "sb", "ERROR: Unix Domain socket filename too long:", pr->socket);
      return false;
    }
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, pr->socket->ptr, buf_length(pr->socket) + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + buf_length(pr->socket) + 1);
    buf_assign_cstr(pr->name, "unix:");
    buf_append_buffer(pr->name, pr->socket);
    return true;
  }
  auto bad = [&] {
    if (bad_text) errorlog_write(srv, fl.src, __LINE__, "sbs", bad_text, h->host, "\nBe sure to specify an IP address here");
    return false;
  };
  if (h->family == GW_IPV6 && !buf_is_empty(h->host)) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(pr->port));
    if (inet_pton(AF_INET6, h->host->ptr, &a->sin6_addr) != 1) return bad();
    *len = sizeof *a;
  } else {
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(pr->port));
    *len = sizeof *a;
    if (buf_is_empty(h->host)) {
      a->sin_addr.s_addr = htonl(fl.loopback_default ? INADDR_LOOPBACK : INADDR_ANY);
    } else if (inet_pton(AF_INET, h->host->ptr, &a->sin_addr) != 1) {
      // names are looked up only when a local process is started
      if (!resolve) return bad();
      addrinfo hints = {}, *res = nullptr;
      hints.ai_family = AF_INET;
      const int rc = getaddrinfo(h->host->ptr, nullptr, &hints, &res);
      if (rc != 0 || !res) {
        errorlog_write(srv, fl.src, __LINE__, "sdb", "gethostbyname failed: ", rc, h->host);
        return false;
      }
      // Family and address are taken out of res before freeaddrinfo gives its memory back.
      const int type = res->ai_family;
      if (type == AF_INET) a->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
      freeaddrinfo(res);
      if (type != AF_INET) {
        errorlog_write(srv, fl.src, __LINE__, "sd", "addr-type != AF_INET: ", type);
        return false;
      }
    }
  }
  buf_assign_cstr(pr->name, "tcp:");
  if (buf_is_empty(h->host)) buf_append_cstr(pr->name, "localhost");
  else buf_append_buffer(pr->name, h->host);
  buf_append(pr->name, ":", 1);
  buf_append_int(pr->name, pr->port);
  return true;
}

int gw_open(server* srv, gw_socket* s, int family, fdevent_handler handler, void* ctx) {
  const int fd = fdevent_socket(srv->ev, family);
  if (fd < 0) return -1;
  s->fd = fd;
  // -1 means no back-end entry yet. Attaching records only handler and context; the first
  // fdevent_set_events with an interest registers the descriptor.
  s->fde_ndx = -1;
  ++srv->fds_in_use;
  fdevent_attach(srv->ev, fd, handler, ctx);
  return 0;
}

void gw_close(server* srv, gw_socket* s) {
  if (s->fd < 0) return;
  // The order matters: fdevent_remove needs the node that fdevent_detach frees, and both come
  // before close, because poll answers a closed descriptor with POLLNVAL, on which poll_revent
  // aborts.
  fdevent_remove(srv->ev, &s->fde_ndx, s->fd);
  fdevent_detach(srv->ev, s->fd);
  close(s->fd);
  --srv->fds_in_use;
  // Makes a second gw_close do nothing; otherwise it could close a number that has since been
  // given to another connection.
  s->fd = -1;
  s->fde_ndx = -1;
}

namespace {

// The odd ports of the local range, less the reserved ones, read once per server thread
// (the range is the network namespace's). Odd ports: the system tries even ones first for
// its own connect() choice and passes over ports bound by name, so other programs'
// connects keep the even half.
struct gw_source_ports {
  unsigned lo = 0, hi = 0, next = 0;
  std::vector<std::pair<unsigned, unsigned>> reserved;

  gw_source_ports() {
    unsigned a = 0, b = 0;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
      if (fscanf(f, "%u %u", &a, &b) != 2) a = b = 0;
      fclose(f);
    }
    // Moves both ends to odd numbers: 32768 to 60999 becomes 32769 to 60999.
    if (a % 2 == 0) ++a;
    if (b % 2 == 0 && b > 0) --b;
    // For an unreadable or unusable range lo stays 0, which gw_bind_source_port takes as having no
    // ports.
    if (a < 1024 || b > 65535 || a > b) return;
    lo = a;
    hi = b;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_reserved_ports", "re")) {
      unsigned x = 0, y = 0;
      int c = 0;
      // A list such as "8080,9000-9010" becomes the pairs (8080, 8080) and (9000, 9010).
      while (fscanf(f, "%u", &x) == 1) {
        y = x;
        c = fgetc(f);
        if (c == '-') {
          if (fscanf(f, "%u", &y) != 1) break;
          c = fgetc(f);
        }
        reserved.emplace_back(x, y);
        if (c != ',') break;
      }
      fclose(f);
    }
    // processes and server threads of one machine start at different places
    const unsigned count = (hi - lo) / 2 + 1;
    // The pid tells processes apart, the address of this object tells threads apart. From 32769 to
    // 60999 there are 14116 odd ports, and the largest remainder, 14115, lands exactly on hi.
    const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr)) ^
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) >> 4);
    next = lo + 2 * (seed % count);
  }
  unsigned take() {
    const unsigned p = next;
    next = next + 2 > hi ? lo : next + 2;
    return p;
  }
  bool is_reserved(unsigned p) const {
    for (const auto& r : reserved) {
      if (p >= r.first && p <= r.second) return true;
    }
    return false;
  }
};

}  // namespace

bool gw_bind_source_port(int fd, const sockaddr* to) {
  const int family = to->sa_family;
  if (family != AF_INET && family != AF_INET6) return false;
  const unsigned to_port = ntohs(family == AF_INET ? reinterpret_cast<const sockaddr_in*>(to)->sin_port
                                                   : reinterpret_cast<const sockaddr_in6*>(to)->sin6_port);
  thread_local gw_source_ports ports;
  if (ports.lo == 0) return false;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
  const int saved = errno;
  bool bound = false;
  // a port held by another socket without SO_REUSEADDR, or listening, refuses the bind
  for (int tries = 0; tries < 8 && !bound; ++tries) {
    const unsigned port = ports.take();
    // A connect from the destination's own port could, on the same machine, end up connected to
    // itself. A port passed over here uses up one of the eight tries.
    if (port == to_port || ports.is_reserved(port)) continue;
    sockaddr_storage ss = {};
    socklen_t len;
    if (family == AF_INET) {
      sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      len = sizeof *a;
    } else {
      sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      a->sin6_addr = in6addr_any;
      len = sizeof *a;
    }
    // Only a port in use is worth another try, with the next port; other errors end the search.
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) bound = true;
    else if (errno != EADDRINUSE) break;
  }
  // Refused tries leave no trace in errno. On false the socket is still unbound, and a connect
  // would let the system choose the port.
  errno = saved;
  return bound;
}

int gw_connect_error(const gw_socket* s) {
  int err = 0;
  socklen_t el = sizeof err;
  // SO_ERROR hands over the result of a non-blocking connect and clears it, so it can be collected
  // only once. 0 means no error, and -1 that the socket could not be asked.
  if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return -1;
  return err;
}

// Returns the number of bytes added, 0 at the end of the stream, or -1 with errno set. max has to
// be above 0, since 0 reads nothing and looks like an end.
ssize_t gw_read_waiting(int fd, std::string* into, size_t max) {
  // read through a block of the stack: growing the string first would fill 64 KiB with
  // zeros for every read, most of which bring a few hundred bytes
  char block[65536];
  size_t total = 0;
  while (total < max) {
    const size_t want = max - total < sizeof block ? max - total : sizeof block;
    const ssize_t r = read(fd, block, want);
    if (r > 0) into->append(block, static_cast<size_t>(r));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // what came before an end or a pause is handled first; the end is seen next time
      if (total > 0) break;
      return r;
    }
    total += static_cast<size_t>(r);
    // A short read means that nothing more waits for now, which saves a read that would mostly
    // return EAGAIN.
    if (static_cast<size_t>(r) < want) break;
  }
  return static_cast<ssize_t>(total);
}

// ---- one request on its way to a back-end

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/gateway", x, #x)

namespace {

std::atomic<bool> g_hold_writes{false};
std::atomic<unsigned long> g_held_writes{0};

int interest(const server* srv, int fd) {
  const fdevent_loop* ev = srv->ev;
  if (fd < 0 || static_cast<size_t>(fd) >= ev->maxfds || !ev->fdarray[fd]) return 0;
  return ev->fdarray[fd]->events;
}

// Flow control of an answer being sent to a slow client: the back-end is read only while
// less than 61,440 bytes wait for the client. True when reading had paused and the
// back-end is to be read now.
bool pace_reading(server* srv, connection* con, gw_socket* s) {
  if (!(con->conf.stream_response_body & 2) || !con->response_started || s->fd < 0) return false;
  if (cq_length(con->write_queue) > 61440) {
    fdevent_clear_events(srv->ev, &s->fde_ndx, s->fd, FDEVENT_IN);
    return false;
  }
  return !(interest(srv, s->fd) & FDEVENT_IN);
}

// Handler results start at 1, so 0 cannot be mistaken for one when stream_body passes a result
// through.
constexpr int kSend = 0;

// The request body before the send step: more is read while the client still sends it,
// and what came is moved behind the stream. kSend: run the send step; otherwise the
// result of the hook.
int stream_body(gw_request* r, const gw_request_ops& ops) {
  server* srv = r->srv;
  connection* con = r->con;
  // bytes_in counts what has entered the stream, whether sent or not. It is 0 until the head is
  // in, and reaches request_length once the whole body has been moved behind it.
  const off_t queued = r->wb->bytes_in;
  if (queued == 0 && con->state != CON_STATE_READ_POST) return kSend;
  if (queued > 0 && queued >= r->request_length) return kSend;
  if (cq_length(r->wb) > 61440 && (con->conf.stream_request_body & 2)) {
    // enough waits for the back-end: the client is not read for now
    con->poll_in = 0;
    return queued > 0 ? HANDLER_WAIT_FOR_EVENT : kSend;
  }
  const int rc = con->state == CON_STATE_READ_POST ? conn_read_body(srv, con) : HANDLER_GO_ON;
  // Body may follow only once the head is in the stream; until then it stays in the connection's
  // own queue.
  if (queued > 0 && !cq_is_empty(con->request_content_queue)) {
    ops.move_body(r);
    if (interest(srv, r->sock.fd) & FDEVENT_OUT) return rc != HANDLER_GO_ON ? rc : HANDLER_WAIT_FOR_EVENT;
  }
  return rc != HANDLER_GO_ON ? rc : kSend;
}

}  // namespace

// request_length starts as the length of the body alone. gw_request_begin adds the head, and a
// retry or hand-back takes it off again.
gw_request::gw_request(server* s, connection* c)
    : state_time(s->loop_time), srv(s), con(c), request_length(c->content_length) {}

gw_request::~gw_request() {
  cq_free(wb);
  cq_free(kept);
}

void gw_request_begin(gw_request* r, const std::string& head) {
  // The stream becomes the head, then the body kept from an earlier try; newer body joins behind
  // it through gw_request_move_body. With a head of 300 bytes and a body of 1000, request_length
  // goes from 1000 to 1300.
  force_assert(r->head == 0 && r->sent == 0);
  cq_reset(r->wb);
  cq_append_mem(r->wb, head.data(), head.size());
  cq_move(r->wb, r->kept, cq_length(r->kept));
  cq_reset(r->kept);
  r->head = static_cast<off_t>(head.size());
  r->request_length += r->head;
}

void gw_request_move_body(gw_request* r) {
  chunk_queue* body = r->con->request_content_queue;
  cq_move(r->wb, body, cq_length(body));
  cq_drop_finished(body);
}

int gw_request_write(gw_request* r, bool* done) {
  server* srv = r->srv;
  connection* con = r->con;
  *done = false;
  int rc = 0;
  if (g_hold_writes) {
    ++g_held_writes;
  } else {
    const off_t before = cq_length(r->wb);
    rc = srv->writer(srv, con, r->sock.fd, r->wb, 262144);
    // Counted before the error check, so that after a failure sent still tells whether a retry or
    // a hand-back is possible.
    r->sent += before - cq_length(r->wb);
    cq_drop_finished(r->wb);
    if (rc < 0) return rc;
  }
  gw_socket* s = &r->sock;
  if (r->sent >= r->request_length) {
    fdevent_set_events(srv->ev, &s->fde_ndx, s->fd, FDEVENT_IN);
    *done = true;
    return rc;
  }
  // stream_body stops reading the client above 61440 waiting bytes, and reading starts again only
  // below 49152. The gap keeps it from switching on and off with every small write.
  if (r->wb->bytes_in < r->request_length && cq_length(r->wb) < 49152 && !con->poll_in) {
    // room for more of the body: the client is read again
    con->poll_in = 1;
    con->is_readable = 1;
  }
  // A connected socket is writable most of the time, so write interest with an empty stream would
  // wake the loop again and again.
  fdevent_set_events(srv->ev, &s->fde_ndx, s->fd, cq_is_empty(r->wb) ? FDEVENT_IN : FDEVENT_IN | FDEVENT_OUT);
  return rc;
}

void gw_request_retry(gw_request* r) {
  // nothing went, so the head stands whole at the front and the body behind it
  force_assert(r->sent == 0);
  gw_close(r->srv, &r->sock);
  r->state = GW_REQ_INIT;
  ++r->reconnects;
  // Takes the head off and sets the body aside in kept, because the next gw_request_begin writes a
  // new head and puts kept behind it. A request_length of 1300 with a head of 300 goes back to
  // 1000.
  cq_consume(r->wb, r->head);
  cq_move(r->kept, r->wb, cq_length(r->wb));
  cq_reset(r->wb);
  r->request_length -= r->head;
  r->head = 0;
}

bool gw_request_hand_back(gw_request* r) {
  // Once a byte of the body has gone to the back-end, the body is no longer whole. Up to then only
  // the head, or a part of it, was sent.
  if (r->sent > r->head) return false;
  chunk_queue* body = r->con->request_content_queue;
  const off_t in = body->bytes_in, out = body->bytes_out;
  cq_consume(r->wb, r->head - r->sent);
  cq_drop_finished(r->wb);
  const off_t back = cq_length(r->wb) + cq_length(r->kept);
  chunk_queue* later = cq_new();  // what came from the client meanwhile
  cq_move(later, body, cq_length(body));
  // Restores the order in which the client sent the body: what an earlier try kept, then the
  // stream, then what arrived since.
  cq_move(body, r->kept, cq_length(r->kept));
  cq_move(body, r->wb, cq_length(r->wb));
  cq_move(body, later, cq_length(later));
  cq_free(later);
  cq_reset(r->wb);
  cq_reset(r->kept);
  // The moves above count as new traffic, so both counters are set by hand. bytes_in keeps its
  // value and bytes_out loses what came back: 1000 in and 1000 out with 1000 returned becomes 1000
  // in and 0 out.
  body->bytes_in = in;
  body->bytes_out = out - back;
  r->request_length -= r->head;
  r->head = 0;
  r->sent = 0;
  return true;
}

int gw_request_event(gw_request* r, int revents, const gw_request_ops& ops) {
  server* srv = r->srv;
  connection* con = r->con;
  joblist_append(srv, con);
  // an answer may come before the whole request went
  if ((revents & FDEVENT_IN) && (r->state == GW_REQ_WRITE || r->state == GW_REQ_READ)) {
    if (ops.read(r, nullptr) != HANDLER_GO_ON) return HANDLER_FINISHED;
  }
  // Write readiness is handled before HUP and ERR, because poll can report all of them together
  // after a refused connect, and the send step then collects the error.
  if (revents & FDEVENT_OUT) {
    if (r->state == GW_REQ_CONNECT || r->state == GW_REQ_WRITE) ops.send(r);
    return HANDLER_FINISHED;
  }
  if (revents & FDEVENT_HUP) {
    if (r->state == GW_REQ_CONNECT) {
      ops.send(r);  // collects the connect error
    } else if (con->response_started) {
      int rc = HANDLER_GO_ON;
      // After a hang-up, data may still wait in the socket, so reading goes on until ops.read
      // gives another result or sets idle.
      bool idle = false;
      while (rc == HANDLER_GO_ON && !idle) rc = ops.read(r, &idle);
    } else {
      ops.log_hang_up(r);
      ops.release(r);
    }
  } else if (revents & FDEVENT_ERR) {
    errorlog_write(srv, ops.src, __LINE__, "s", "fcgi: got a FDEVENT_ERR. Don't know why.");
    response_backend_failed(srv, con);
    ops.release(r);
  }
  return HANDLER_FINISHED;
}

int gw_request_subrequest(gw_request* r, const gw_request_ops& ops) {
  if (pace_reading(r->srv, r->con, &r->sock)) {
    // the client took what waited: the back-end is read again
    const int rc = ops.read(r, nullptr);
    if (rc != HANDLER_GO_ON) return rc;
  }
  const int b = stream_body(r, ops);
  if (b != kSend) return b;
  // All that was queued has gone. Only more of the body or the answer can move the request on.
  if (r->wb->bytes_in > 0 && cq_is_empty(r->wb)) return HANDLER_WAIT_FOR_EVENT;
  // a connect in progress is finished by write readiness
  if (r->state == GW_REQ_CONNECT) return HANDLER_WAIT_FOR_EVENT;
  return ops.send(r);
}

int gw_subrequest_hook(connection* con, size_t id, const gw_request_ops& ops) {
  gw_request* r = static_cast<gw_request*>(con->plugin_ctx[id]);
  if (!r || con->mode != static_cast<int>(id)) return HANDLER_GO_ON;
  return gw_request_subrequest(r, ops);
}

int gw_reset_hook(connection* con, size_t id, const gw_request_ops& ops) {
  gw_request* r = static_cast<gw_request*>(con->plugin_ctx[id]);
  if (r) ops.release(r);
  return HANDLER_GO_ON;
}

void TEST_gw_hold_writes(bool hold) { g_hold_writes = hold; }

void TEST_gw_fail_forks(bool fail) { g_fail_forks = fail; }

unsigned long TEST_gw_held_writes() { return g_held_writes; }

// ---- CGI variables and answer headers

namespace {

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

// The request's server name up to its port.
std::string server_name(const connection* con, const std::string& local) {
  std::string s = text(con->server_name);
  if (s.empty()) return local;
  if (s[0] == '[') {
    // "[::1]:8080" gives "[::1]": the port is looked for behind the bracket, as the address itself
    // contains colons.
    const size_t end = s.find("]:");
    return end == std::string::npos ? s : s.substr(0, end + 1);
  }
  return s.substr(0, s.find(':'));
}

// REQUEST_URI: the URI as received, less a configured prefix up to its last "/".
std::string sent_uri(const std::string& uri, const buffer* strip_request_uri) {
  if (buf_is_empty(strip_request_uri)) return uri;
  std::string strip = text(strip_request_uri);
  // "/app" is compared as "/app/", so "/app/x" becomes "/x", while "/apple" stays whole.
  if (strip.back() != '/') strip.push_back('/');
  return uri.compare(0, strip.size(), strip) == 0 ? uri.substr(strip.size() - 1) : uri;
}

}  // namespace

bool gw_cgi_vars_fn(server* srv, connection* con, const gw_host* h, const gw_cgi_options& o,
                    bool (*emit)(void* ctx, const char* n, size_t nl, const char* v, size_t vl), void* ctx) {
  // Once emit returns false, the ok && chain skips the remaining variables and both loops, and the
  // function returns false.
  auto put = [&](const char* name, const std::string& v) { return emit(ctx, name, strlen(name), v.data(), v.size()); };
  const sockaddr* la = connection_local_addr(con);
  // the listening socket's address when the system cannot tell this end's
  if (!la && con->srv_sock) la = reinterpret_cast<const sockaddr*>(&con->srv_sock->addr);
  const std::string laddr = la ? addr_text(la) : std::string();
  // without a server name, the address the listening socket was bound to
  const std::string listening =
      con->srv_sock ? addr_text(reinterpret_cast<const sockaddr*>(&con->srv_sock->addr)) : std::string();
  bool ok = put("SERVER_SOFTWARE", text(con->conf.server_tag));
  ok = ok && put("SERVER_NAME", server_name(con, listening));
  ok = ok && put("GATEWAY_INTERFACE", "CGI/1.1");
  ok = ok && put("SERVER_PORT",
                 std::to_string(con->srv_sock ? addr_port(reinterpret_cast<const sockaddr*>(&con->srv_sock->addr)) : 0));
  ok = ok && put("SERVER_ADDR", laddr);
  ok = ok && put("REMOTE_PORT", std::to_string(addr_port(&con->dst_addr.plain)));
  ok = ok && put("REMOTE_ADDR", sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->loop_time));
  if (o.content_length_late && con->content_length > 0 && o.responder) {
    ok = ok && put("CONTENT_LENGTH", std::to_string(con->content_length));
  }
  // A docroot set on the host replaces the local paths, for a back-end that sees the files under
  // another directory.
  const bool docroot = !buf_is_empty(h->docroot);
  if (o.responder) {
    ok = ok && put("SCRIPT_NAME", text(con->uri_path));
    ok = ok && put("PATH_INFO", text(con->pathinfo));
    if (!buf_is_empty(con->pathinfo)) {
      ok = ok && put("PATH_TRANSLATED", (docroot ? text(h->docroot) : text(con->phys_basedir)) + text(con->pathinfo));
    }
  }
  if (docroot) {
    ok = ok && put("SCRIPT_FILENAME", text(h->docroot) + text(con->uri_path));
    ok = ok && put("DOCUMENT_ROOT", text(h->docroot));
  } else {
    ok = ok && put("SCRIPT_FILENAME", text(con->phys_path) + (h->broken_scriptfilename ? text(con->pathinfo) : ""));
    ok = ok && put("DOCUMENT_ROOT", text(con->phys_basedir));
  }
  std::string uri = text(con->request_uri);
  // Where orig_uri is filled it becomes REQUEST_URI, and a current URI that differs is added as
  // REDIRECT_URI. The comparison uses the URI before stripping, so a strip prefix alone adds no
  // REDIRECT_URI.
  if (!buf_is_unset(con->orig_uri) && !buf_is_empty(con->orig_uri)) uri = text(con->orig_uri);
  ok = ok && put("REQUEST_URI", sent_uri(uri, h->strip_request_uri));
  const std::string cur = text(con->request_uri);
  if (cur != uri) ok = ok && put("REDIRECT_URI", cur);
  ok = ok && put("QUERY_STRING", text(con->uri_query));
  const char* method = http_method_name(con->request_method);
  ok = ok && put("REQUEST_METHOD", method ? method : "");
  if (con->error_handler_saved_status == 0) ok = ok && put("REDIRECT_STATUS", "200");
  const char* version = http_version_name(con->http_version);
  ok = ok && put("SERVER_PROTOCOL", version ? version : "");
  if (o.https && buf_equal_caseless_cstr(con->uri_scheme, "https", 5)) ok = ok && put("HTTPS", "on");
  buffer* name = buf_new();
  for (size_t i = 0; ok && i < con->request_headers->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->request_headers->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    // Under the CGI naming a "Proxy" header would arrive as HTTP_PROXY, which many HTTP client
    // libraries read as the proxy for their own requests.
    if (buf_equal_caseless_cstr(ds->key, "Proxy", 5)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), true);
    ok = emit(ctx, name->ptr, buf_length(name), ds->value->ptr, buf_length(ds->value));
  }
  for (size_t i = 0; ok && i < con->environment->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(con->environment->data[i]);
    if (buf_is_empty(ds->key)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), false);
    ok = emit(ctx, name->ptr, buf_length(name), ds->value->ptr ? ds->value->ptr : "", buf_length(ds->value));
  }
  buf_delete(name);
  return ok;
}

bool gw_parse_length(const char* s, size_t n, off_t* out) {
  if (n == 0) return false;
  unsigned long long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests before multiplying, so v cannot overflow. For 9223372036854775807 the last step has v
    // = 922337203685477580 and d = 7, and the bound is just that v; with d = 8 the bound is one
    // lower and the number is refused. On failure *out is not written.
    if (v > (0x7fffffffffffffffULL - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = static_cast<off_t>(v);
  return true;
}

// Reads a number leniently and tells through *clean whether the value was plain digits with blanks
// around. " 12 " gives 12 and clean; "12abc" gives 12 and "+7" gives 7, both not clean; "-5" and
// an empty value give 0, not clean. False is returned only for a number that does not fit.
bool gw_content_length(const std::string& value, off_t* out, bool* clean) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  const size_t start = i;
  const bool minus = i < value.size() && value[i] == '-';
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
  const size_t digits = i;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  off_t n = 0;
  if (i > digits && !gw_parse_length(value.data() + digits, i - digits, &n)) return false;
  const size_t end = i;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  *clean = digits == start && end > digits && i == value.size();
  *out = minus ? 0 : n;
  return true;
}

// "Status:  200 OK" gives "Status" and "200 OK". Blanks at the end of the value stay. A line
// without a colon returns false and leaves both strings as they were.
bool gw_split_field(const std::string& line, std::string* name, std::string* value) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *name = line.substr(0, colon);
  size_t v = colon + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  *value = line.substr(v);
  return true;
}

bool gw_name_is(const std::string& name, const char* n) {
  const size_t l = strlen(n);
  return name.size() == l && caseless_compare(name.data(), l, n, l) == 0;
}

void gw_plugin_init(plugin* p, const gw_module_hooks& hooks) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr(hooks.name);
  p->init = hooks.init;
  p->set_defaults = hooks.set_defaults;
  p->cleanup = hooks.cleanup;
  p->trigger = hooks.trigger;
  p->uri_clean = hooks.uri_clean;
  p->subrequest_start = hooks.subrequest_start;
  p->subrequest = hooks.subrequest;
  // Closing a connection and resetting it run the same hook, so a request in progress is dropped
  // in the same way by either.
  p->connection_close = hooks.connection_reset;
  p->connection_reset = hooks.connection_reset;
}

}  // namespace httpd
