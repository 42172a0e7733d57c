/*
 * Runs one web server from its options to its clean-up, either as a program of its own or embedded
 * in a host program. run loads the configuration, opens the sockets, goes to the background or
 * forks workers where asked, and hands over to main_loop, which drives the connections until
 * shutdown. A standalone server is stopped through flags that the signal handler sets, an embedded
 * one through an eventfd that httpd_stop writes and stop_handler reads. Both ways end in
 * srv->graceful_shutdown and srv->shutdown. httpd_start lets one embedded run go at a time and
 * turns a fault inside it into the result -1.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/httpd.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/server.h"
#include "public/kyui/httpd/stat_cache.h"

namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/server";

// Flags written by the signal handler of the standalone server.
volatile sig_atomic_t g_shutdown = 0;
// Set by the first SIGINT. A second one while this is set raises g_shutdown instead.
volatile sig_atomic_t g_graceful = 0;
// Set by SIGHUP and cleared by whoever acts on it: main_loop in a serving process, the worker loop
// of run in the parent.
volatile sig_atomic_t g_handle_hup = 0;
// Set by the parent just before it sends SIGHUP to its own process group, so that its handler can
// drop the copy that comes back to it.
volatile sig_atomic_t g_forwarded_hup = 0;
volatile sig_atomic_t g_alarm = 1;
struct sender {
  pid_t pid;
  uid_t uid;
};
// Who sent the last SIGTERM or SIGINT, kept for the "server stopped by" log line.
sender g_last_term = {0, 0};
sender g_last_hup = {0, 0};

// Atomic, because the hook may be set on one thread and read on another.
std::atomic<void (*)(httpd_cgi_request*)> g_cgi_hook{nullptr};

// The embedded server's stop descriptor and last result.
std::mutex g_embedded_mutex;
// -1 while there is no embedded server to stop, which makes httpd_stop return without doing
// anything.
std::atomic<int> g_stop_fd{-1};
std::atomic<int> g_last_result{0};
// 1048576. An eventfd adds up what is written to it, so this must stay well above any sum of
// graceful requests, which count 1 each. One graceful and one immediate request read together give
// 1048577 and still mean stop now.
constexpr uint64_t kStopNow = 1u << 20;
constexpr rlim_t kMaxLoopFds = 65536;  // descriptors the event loop is made for

const char kVersion[] = "httpd/1.0.0 - an embedded web server\nBuild-Date: Aug  4 2019 16:15:25\n";
const char kUsage[] =
    "httpd/1.0.0 (Aug  4 2019 16:15:25) - an embedded web server\nusage:\n"
    " -f <name>  filename of the config-file\n -m <name>  module directory (default: )\n"
    " -i <secs>  graceful shutdown after <secs> of inactivity\n"
    " -1         process single (one) request on stdin socket, then exit\n"
    " -p         print the parsed config-file in internal form, and exit\n"
    " -t         test config-file syntax, then exit\n"
    " -tt        test config-file syntax, load and init modules, then exit\n"
    " -D         don't go to background (default: go to background)\n -v         show version\n"
    " -V         show compile-time features\n -h         show this help\n\n";
const char kFeatures[] =
    "\t+ select (generic)\n\t+ poll (Unix)\n\t- rt-signals (Linux 2.4+)\n\t- epoll (Linux 2.6)\n"
    "\t- /dev/poll (Solaris)\n\t- eventports (Solaris)\n\t- kqueue (FreeBSD)\n\t- libev (generic)\n\n"
    "Network handler:\n\n\t- linux-sendfile\n\t+ freebsd-sendfile\n\t- darwin-sendfile\n"
    "\t- solaris-sendfilev\n\t+ writev\n\t+ write\n\t- mmap support\n\nFeatures:\n\n\t+ IPv6 support\n"
    "\t+ zlib support\n\t+ bzip2 support\n\t- crypt support\n\t- SSL Support\n\t- PCRE support\n"
    "\t- mySQL support\n\t- LDAP support\n\t- memcached support\n\t- FAM support\n\t- LUA support\n"
    "\t- xml support\n\t- SQLite support\n\t- GDBM support\n\n";

// Without signal information the sender is recorded as process 0 and user 0.
void record_sender(sender* s, const siginfo_t* si) {
  if (si) {
    s->pid = si->si_pid;
    s->uid = si->si_uid;
  } else {
    s->pid = 0;
    s->uid = 0;
  }
}

// Does no work of its own beyond noting flags and senders. main_loop and the worker loop in run
// look at the flags on their next turn.
void server_signal_handler(int sig, siginfo_t* si, void*) {
  switch (sig) {
    case SIGTERM:
      g_shutdown = 1;
      record_sender(&g_last_term, si);
      break;
    case SIGINT:
      // The first Ctrl-C lets open connections finish, the second ends the server without waiting
      // for them.
      if (g_graceful) g_shutdown = 1; else g_graceful = 1;
      record_sender(&g_last_term, si);
      break;
    case SIGHUP:
      if (g_forwarded_hup) {
        g_forwarded_hup = 0;
      } else {
        g_handle_hup = 1;
        record_sender(&g_last_hup, si);
      }
      break;
    case SIGALRM:
      g_alarm = 1;
      break;
    default:
      break;
  }
}

// Closes the pid file and removes it by name. *pid_fd is -1 afterwards, so a second call does not
// close the descriptor again. With an empty name only the descriptor is closed, which is how
// workers and test runs leave the file alone.
void pid_file_remove(server* srv, int* pid_fd) {
  if (buf_is_empty(srv->server_options.pid_file)) {
    if (*pid_fd >= 0) close(*pid_fd);
    *pid_fd = -1;
    return;
  }
  if (*pid_fd >= 0) {
    // Emptied before the unlink, so that a file whose name cannot be removed at least no longer
    // shows an old process id.
    if (ftruncate(*pid_fd, 0) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "ftruncate failed for:", srv->server_options.pid_file, strerror(errno));
    }
    close(*pid_fd);
  }
  // With a changed root the configured path no longer leads to the same file, so no unlink is
  // tried. Permission errors are not logged, as a server that now runs under another user can
  // expect them.
  if (buf_is_empty(srv->server_options.changeroot) && unlink(srv->server_options.pid_file->ptr) != 0 && errno != EACCES &&
      errno != EPERM) {
    errorlog_write(srv, kSrc, __LINE__, "sbs", "unlink failed for:", srv->server_options.pid_file, strerror(errno));
  }
  *pid_fd = -1;
}

}  // namespace

void httpd_set_cgi_hook(void (*hook)(httpd_cgi_request*)) { g_cgi_hook = hook; }

void (*httpd_cgi_hook())(httpd_cgi_request*) { return g_cgi_hook.load(); }

namespace {

// The embedded server's record while it runs on this thread, for the clean-up after an
// internal fault.
thread_local server* t_embedded = nullptr;

// Enough by itself for exits before the modules are loaded; later exits go through
// free_and_return.
void server_record_free(server* srv) {
  // The fault clean-up must not find a record that is about to be freed.
  if (t_embedded == srv) t_embedded = nullptr;
  if (srv->ev) fdevent_release(srv->ev);
  srv->ev = nullptr;
  stat_cache_delete(srv->stat_cache);
  srv->stat_cache = nullptr;
  server_free(srv);
}

// Reads 8 bytes of entropy; the standalone server also seeds the C generator.
void init_entropy(server* srv, bool embedded) {
  // Stays -1 when neither device can be opened, which leads to the fallback at the end.
  ssize_t got = -1;
  if (embedded) {
    got = getrandom(srv->entropy, sizeof srv->entropy, 0);
  } else {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      got = read(fd, srv->entropy, sizeof srv->entropy);
      close(fd);
    }
  }
  if (got == static_cast<ssize_t>(sizeof srv->entropy)) {
    srv->is_real_entropy = 1;
    // srand changes state of the whole process, which in embedded mode belongs to the host
    // program.
    if (!embedded) {
      int seed;
      memcpy(&seed, srv->entropy, sizeof seed);
      srand(static_cast<unsigned>(seed));
    }
    return;
  }
  srv->is_real_entropy = 0;
  // Fallback from process id and time. rand_r keeps its state in the local seed, so the host's
  // generator is not touched here either.
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
  for (unsigned char& b : srv->entropy) b = static_cast<unsigned char>(rand_r(&seed));
  if (!embedded) srand(seed);
}

void install_signals() {
  struct sigaction act = {};
  sigemptyset(&act.sa_mask);
  act.sa_handler = SIG_IGN;
  // Without this, a write to a client that has closed its end would kill the process instead of
  // failing with EPIPE.
  sigaction(SIGPIPE, &act, nullptr);
  sigaction(SIGUSR1, &act, nullptr);
  act.sa_handler = nullptr;
  act.sa_sigaction = server_signal_handler;
  // No SA_RESTART for these four signals: wait in the parent of the workers has to come back with
  // EINTR so that the flags are looked at.
  act.sa_flags = SA_SIGINFO;
  sigaction(SIGINT, &act, nullptr);
  sigaction(SIGTERM, &act, nullptr);
  sigaction(SIGHUP, &act, nullptr);
  sigaction(SIGALRM, &act, nullptr);
  // SIGCHLD does restart calls, so an ending child does not break off other system calls. The
  // handler ignores it; being caught, it also leaves the exit status for wait to collect.
  act.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
  sigaction(SIGCHLD, &act, nullptr);
}

// The stop descriptor of the embedded server.
int stop_handler(server* srv, void*, int) {
  uint64_t v = 0;
  // The read sets the eventfd back to 0, so the loop is not woken again for the same request. A
  // request written before the loop runs stays in the counter until the first poll.
  if (read(srv->stop_fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    // A graceful request that arrives when a graceful shutdown is already under way ends the
    // server at once, as a second SIGINT does.
    if (v >= kStopNow || srv->graceful_shutdown) srv->shutdown = 1;
    else srv->graceful_shutdown = 1;
  }
  return HANDLER_GO_ON;
}

// What the scan found besides the settings it writes straight into the server record. config
// points into argv, and test counts the "t" letters, so "-tt" and "-t -t" both give 2.
struct options {
  const char* config = nullptr;
  int test = 0;
  bool print = false;
  bool oneshot = false;
  long idle_limit = 0;
};

// Our own scanner, so that every run starts from the first argument.
// @return 1 go on, 0 stop with success, -1 failure.
int scan_options(server* srv, int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') continue;  // a plain word such as the program's "."
    // Letters can share one argument: "-Dt" is "-D" and "-t".
    for (const char* c = a + 1; *c; ++c) {
      const char opt = *c;
      if (opt == 'f' || opt == 'm' || opt == 'i') {
        // The value is the rest of the argument or else the next argument, so "-fa.conf" and "-f
        // a.conf" are the same. The second form moves i on, which keeps the value from being
        // scanned as an option.
        const char* value = c[1] ? c + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value) {
          fputs(kUsage, stdout);
          return -1;
        }
        if (opt == 'f') {
          if (o->config) {
            errorlog_write(srv, kSrc, __LINE__, "s",
                           "Can only read one config file. Use the include command to use multiple config files.");
            return -1;
          }
          o->config = value;
          // The file is loaded during the scan, so options that come after it act on a record that
          // already holds the configuration.
          if (conf_load_main(srv, value) != 0) return -1;
        } else if (opt == 'i') {
          char* end = nullptr;
          // strtol reports a value out of range only through errno, so an old error has to be
          // cleared first.
          errno = 0;
          long v = strtol(value, &end, 0);
          // Base 0 takes "0x10" as 16 and "010" as 8. An empty value, trailing text as in "5s", an
          // overflow or a negative number is refused.
          if (!*value || *end || errno || v < 0) {
            errorlog_write(srv, kSrc, __LINE__, "ss", "Invalid idle timeout value:", value);
            return -1;
          }
          o->idle_limit = v;
        }
        break;  // the value took the rest of this argument
      }
      switch (opt) {
        case 'h': fputs(kUsage, stdout); fflush(stdout); return 0;
        case 'v': fputs(kVersion, stdout); fflush(stdout); return 0;
        case 'V': fputs(kVersion, stdout); printf("\nEvent Handlers:\n\n%s", kFeatures); fflush(stdout); return 0;
        case 'D': srv->dont_daemonize = 1; break;
        case '1': o->oneshot = true; break;
        case 'p': o->print = true; break;
        case 't': ++o->test; break;
        default: fputs(kUsage, stdout); fflush(stdout); return -1;
      }
    }
  }
  return 1;
}

// The exit for a run that has got as far as loading modules. Modules go first and sockets second,
// while the record and its event loop still exist; the record goes last. rc is passed through, so
// callers can write it as one return.
int free_and_return(server* srv, int rc) {
  modules_free(srv, &srv->plugins);
  sockets_close_all(srv);
  server_record_free(srv);
  return rc;
}

// The listening socket that a connection with this local address came through: the one of
// the same Unix-domain path, else the same port and address, else the same port and the
// unspecified address; the first one without a match.
srv_socket* socket_of_local_address(server* srv, const sockaddr_storage& local) {
  const int family = local.ss_family;
  srv_socket* wildcard = nullptr;
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
    srv_socket* s = srv->srv_sockets.ptr[i];
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&s->addr);
    if (a->sa_family != family) continue;
    if (family == AF_UNIX) {
      if (strcmp(reinterpret_cast<const sockaddr_un*>(a)->sun_path,
                 reinterpret_cast<const sockaddr_un*>(&local)->sun_path) == 0)
        return s;
    } else if (family == AF_INET6) {
      const sockaddr_in6* b = reinterpret_cast<const sockaddr_in6*>(a);
      const sockaddr_in6* l = reinterpret_cast<const sockaddr_in6*>(&local);
      if (b->sin6_port != l->sin6_port) continue;
      if (memcmp(&b->sin6_addr, &l->sin6_addr, sizeof b->sin6_addr) == 0) return s;
      // Only remembered, not returned, because a later socket may still match exactly.
      if (!wildcard && IN6_IS_ADDR_UNSPECIFIED(&b->sin6_addr)) wildcard = s;
    } else if (family == AF_INET) {
      const sockaddr_in* b = reinterpret_cast<const sockaddr_in*>(a);
      const sockaddr_in* l = reinterpret_cast<const sockaddr_in*>(&local);
      if (b->sin_port != l->sin_port) continue;
      if (b->sin_addr.s_addr == l->sin_addr.s_addr) return s;
      if (!wildcard && b->sin_addr.s_addr == htonl(INADDR_ANY)) wildcard = s;
    }
  }
  // Needs at least one socket in the list; oneshot_connection checks that before the call.
  return wildcard ? wildcard : srv->srv_sockets.ptr[0];
}

// Turns the inherited descriptor into a normal connection. On a failed check it logs and returns
// without one, and main_loop then ends on its first turn, because graceful_shutdown is already set
// and no connection is active.
void oneshot_connection(server* srv, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "fstat:", strerror(errno));
    return;
  }
  if (!S_ISSOCK(st.st_mode)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "httpd -1 stdin is not a socket");
    return;
  }
  sockaddr_storage local = {};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "getsockname:", strerror(errno));
    return;
  }
  if (srv->srv_sockets.used == 0) {
    errorlog_write(srv, kSrc, __LINE__, "s", "no sockets configured");
    return;
  }
  srv_socket* sock = socket_of_local_address(srv, local);
  sock_addr peer = {};
  len = sizeof peer;
  if (getpeername(fd, &peer.plain, &len) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "getpeername:", strerror(errno));
    return;
  }
  if (peer.plain.sa_family != AF_UNIX) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  connection* con = connection_take(srv, fd, sock, &peer);
  // No listening socket announces this connection, so its state machine is started by hand.
  if (con) connection_state_machine(srv, con);
}

// Copies the signal flags into the record. An embedded server skips them, since its requests
// arrive through stop_handler. A graceful_shutdown of 2, the idle limit, is not overwritten with
// 1.
bool shutdown_requested(server* srv) {
  if (!srv->embedded) {
    if (g_shutdown) srv->shutdown = 1;
    if (g_graceful && !srv->graceful_shutdown) srv->graceful_shutdown = 1;
  }
  return srv->shutdown != 0;
}

// Relaxed order is enough, as these are plain counts that order no other data.
std::atomic<unsigned long long> g_loop_passes{0}, g_loop_seconds{0};

// One turn does the work due each second, opens or pauses the listening sockets, resumes
// connections that waited for descriptors, polls, and then runs the job list. Returns 0 after a
// shutdown and -1 when the error log cannot be reopened.
int main_loop(server* srv, int* pid_fd, long idle_limit) {
  time_t last_active = srv->loop_time;
  while (!shutdown_requested(srv)) {
    g_loop_passes.fetch_add(1, std::memory_order_relaxed);
    if (!srv->embedded && g_handle_hup) {
      // Cleared before the work, so that a SIGHUP arriving during it is handled on the next turn
      // and not lost.
      g_handle_hup = 0;
      int r = modules_call_sighup(srv, &srv->plugins);
      if (r != HANDLER_GO_ON) errorlog_write(srv, kSrc, __LINE__, "sd", "sighup-handler return with an error", r);
      if (errorlog_cycle(srv) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "s", "cycling errorlog failed, dying");
        return -1;
      }
      errorlog_write(srv, kSrc, __LINE__, "sdsd", "logfiles cycled UID =", static_cast<int>(g_last_hup.uid),
                     "PID =", static_cast<int>(g_last_hup.pid));
    }
    time_t now = time(nullptr);
    // Tested for a difference, not for a later time, so a clock set back also counts. After a
    // pause of several seconds the triggers run once, not once per second missed.
    if (now != srv->loop_time) {
      g_loop_seconds.fetch_add(1, std::memory_order_relaxed);
      int r = modules_call_trigger(srv, &srv->plugins);
      if (r == HANDLER_ERROR) errorlog_write(srv, kSrc, __LINE__, "s", "one of the triggers failed");
      else if (r != HANDLER_GO_ON) errorlog_write(srv, kSrc, __LINE__, "d", r);
      srv->loop_time = now;
      // last_active moves only when the poll reports events. With a limit of 60 the shutdown
      // begins when 61 seconds have passed without any.
      if (idle_limit && now - last_active > idle_limit && !srv->graceful_shutdown) {
        errorlog_write(srv, kSrc, __LINE__, "sDs", "[note] idle timeout", static_cast<int>(idle_limit),
                       "s exceeded, initiating graceful shutdown");
        srv->graceful_shutdown = 2;
      }
      stat_cache_expire(srv);
      connections_sweep(srv);
    }
    const int active = static_cast<int>(srv->conns.used);
    if (srv->sockets_paused) {
      // The limits for going on lie below those for stopping, so the sockets do not flip at each
      // turn. With 1000 descriptors, accepting stops above 900 and resumes below 800; with a
      // connection limit of 300 it stops at 300 and resumes at 270.
      if (srv->fds_in_use + srv->fds_wanted < srv->fd_limit * 8 / 10 && active <= srv->conn_limit * 9 / 10 &&
          !srv->graceful_shutdown && srv->srv_sockets.used && srv->srv_sockets.ptr[0]->fd >= 0) {
        sockets_set_interest(srv, true);
        errorlog_write(srv, kSrc, __LINE__, "s", "[note] sockets enabled again");
        srv->sockets_paused = 0;
      }
    } else if (srv->fds_in_use + srv->fds_wanted > srv->fd_limit * 9 / 10 || active >= srv->conn_limit ||
               srv->graceful_shutdown) {
      if (srv->graceful_shutdown) {
        // The port and the pid file are given up at the start of a graceful shutdown, so a new
        // server can take them over while old connections finish.
        sockets_close_listening(srv);
        pid_file_remove(srv, pid_fd);
        errorlog_write(srv, kSrc, __LINE__, "s", "[note] graceful shutdown started");
      } else {
        sockets_set_interest(srv, false);
        errorlog_write(srv, kSrc, __LINE__, "s",
                       active >= srv->conn_limit ? "[note] sockets disabled, connection limit reached"
                                                 : "[note] sockets disabled, out-of-fds");
      }
      srv->sockets_paused = 1;
    }
    // Open connections keep the loop going during a graceful shutdown; the last one to leave ends
    // it.
    if (srv->graceful_shutdown && srv->conns.used == 0) {
      srv->shutdown = 1;
      break;
    }
    if (srv->fds_wanted > 0) {
      // 16 descriptors are held back from the waiting connections. With a limit of 1000 and 980 in
      // use, at most 4 of them go on in this turn.
      int free_fds = srv->fd_limit - srv->fds_in_use - 16;
      while (free_fds-- > 0 && srv->fdwaitqueue.used) {
        connection* con = srv->fdwaitqueue.ptr[0];
        // Taken off the front before it runs, so the queue is first come, first served and the
        // state machine can queue the connection again.
        memmove(srv->fdwaitqueue.ptr, srv->fdwaitqueue.ptr + 1, (--srv->fdwaitqueue.used) * sizeof(connection*));
        connection_state_machine(srv, con);
        --srv->fds_wanted;
      }
    }
    // connections on the job list go on after a look at the sockets, without waiting
    int n = fdevent_poll(srv->ev, srv->joblist.used ? 0 : 1000);
    if (n > 0) {
      last_active = srv->loop_time;
      int ndx = -1;
      for (int handled = 0; handled < n; ++handled) {
        // Each search continues from the previous index; -1 starts at the beginning.
        ndx = fdevent_next_ready(srv->ev, ndx);
        if (ndx < 0) break;
        int fd = fdevent_ready_fd(srv->ev, ndx);
        int revents = fdevent_ready_events(srv->ev, ndx);
        // Looked up only now, because a handler that ran earlier in this pass may have detached
        // the descriptor. It then has no handler and its event is dropped.
        fdevent_handler h = fdevent_handler_of(srv->ev, fd);
        if (h) h(srv, fdevent_context_of(srv->ev, fd), revents);
      }
    } else if (n < 0 && errno != EINTR) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "fdevent_poll failed:", strerror(errno));
    }
    // jobs added meanwhile wait for the next turn
    const size_t jobs = srv->joblist.used;
    for (size_t i = 0; i < jobs; ++i) {
      connection* con = srv->joblist.ptr[i];
      // Cleared before the state machine runs, so that the connection can put itself on the list
      // again.
      con->in_job_list = 0;
      connection_state_machine(srv, con);
    }
    if (jobs) {
      // Drops just the entries that were run. With 3 jobs at the start and 2 added meanwhile, used
      // goes from 5 to 2 and the new ones move to the front.
      srv->joblist.used -= jobs;
      memmove(srv->joblist.ptr, srv->joblist.ptr + jobs, srv->joblist.used * sizeof(connection*));
    }
  }
  return 0;
}

// The whole life of one server. The order matters: configuration, modules, pid file, descriptor
// limits, sockets, background, signals, workers, event loop. Anything that would change the whole
// process, such as locale, signals, limits lowered or forks, is left out when embedded.
int run(int argc, char** argv, bool embedded, int stop_fd) {
  const time_t start = time(nullptr);
  if (!embedded) setlocale(LC_TIME, "C");
  server* srv = server_init();
  srv->embedded = embedded;
  if (embedded) t_embedded = srv;
  srv->loop_time = srv->startup_time = start;
  // No real second equals -1, so the cached date text does not count as current at the start.
  srv->date_ts = -1;
  init_entropy(srv, embedded);
  srv->server_options.port = 0;

  options o;
  int rc = scan_options(srv, argc, argv, &o);
  if (rc <= 0) {
    server_record_free(srv);
    return rc;
  }
  if (!o.config) {
    errorlog_write(srv, kSrc, __LINE__, "s", "No configuration available. Try using -f option.");
    server_record_free(srv);
    return -1;
  }
  if (o.print) {
    if (srv->config_context->used) config_print(srv);
    else fputs("global config not found\n", stderr);
  }
  if (o.test == 1) {
    fputs("Syntax OK\n", stdout);
  } else if (o.test >= 2) {
    // A full test stays in the foreground and forgets the pid file name, so it cannot disturb the
    // file of a server that is running.
    srv->dont_daemonize = 1;
    srv->preflight = 1;
    buf_clear(srv->server_options.pid_file);
  }
  // Standard output may be pointed at /dev/null below, so buffered text has to go out now.
  fflush(stdout);
  if (o.print || o.test == 1) {
    server_record_free(srv);
    return 0;
  }
  int oneshot_fd = -1;
  if (o.oneshot) {
    // Descriptor 0 is about to be replaced by /dev/null, so the client's socket is kept under
    // another number. A result of 2 or less means that a standard descriptor was closed at
    // startup, or that dup failed.
    oneshot_fd = dup(0);
    if (oneshot_fd <= 2) {
      errorlog_write(srv, kSrc, __LINE__, "s", "Invalid fds at startup with httpd -1");
      server_record_free(srv);
      return -1;
    }
    srv->oneshot = 1;
    // With the shutdown already requested, main_loop ends as soon as the single connection is
    // gone. sockets_paused keeps the loop from treating this as a shutdown that has just begun.
    srv->graceful_shutdown = 1;
    srv->sockets_paused = 1;
    srv->dont_daemonize = 1;
    buf_clear(srv->server_options.pid_file);
    if (srv->server_options.max_worker) {
      srv->server_options.max_worker = 0;
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "server one-shot command line option disables server.max-worker config file option.");
    }
  }
  if (embedded) {
    if (srv->server_options.max_worker) {
      // Workers are made by fork, which would duplicate the host program.
      srv->server_options.max_worker = 0;
      errorlog_write(srv, kSrc, __LINE__, "s", "embedded server: server.max-worker is ignored");
    }
    if (!buf_is_empty(srv->server_options.breakagelog_file)) {
      buf_clear(srv->server_options.breakagelog_file);
      errorlog_write(srv, kSrc, __LINE__, "s", "embedded server: server.breakagelog is ignored");
    }
  } else {
    fd_to_dev_null(STDIN_FILENO);
    fd_to_dev_null(STDOUT_FILENO);
  }
  // Must come before the first use of config_storage[0] below.
  if (conf_complete_defaults(srv) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "s", "setting default values failed");
    server_record_free(srv);
    return -1;
  }
  cq_set_temp_defaults(srv->server_options.upload_tempdirs, srv->server_options.upload_temp_file_size);
  if (buf_is_empty(srv->config_storage[0]->document_root)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "document-root is not set\n");
    server_record_free(srv);
    return -1;
  }
  if (modules_load(srv, &srv->plugins) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "s", "loading plugins finally failed");
    return free_and_return(srv, -1);
  }
  int pid_fd = -1;
  if (!buf_is_empty(srv->server_options.pid_file)) {
    const char* name = srv->server_options.pid_file->ptr;
    // O_EXCL tells a new file from an existing one. An existing one is reopened and emptied only
    // after stat shows a regular file, so a device or a FIFO under that name is not written to.
    pid_fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
    if (pid_fd < 0 && errno == EEXIST) {
      struct stat st;
      if (stat(name, &st) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "sss", "stating existing pid-file failed:", name, strerror(errno));
        return free_and_return(srv, -1);
      }
      if (!S_ISREG(st.st_mode)) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "pid-file exists and isn't regular file:", name);
        return free_and_return(srv, -1);
      }
      pid_fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (pid_fd < 0) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "opening pid-file failed:", name, strerror(errno));
      return free_and_return(srv, -1);
    }
  }
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "couldn't get 'max filedescriptors'", strerror(errno));
    return free_and_return(srv, -1);
  }
  // Without "server.max-fds" the soft limit goes up to the hard one (at most the
  // descriptors the loop can use): with the usual 1024 a few hundred slow clients would
  // reach the connection limit. The embedded server only raises the process's limit.
  if (!embedded && srv->server_options.max_fds && srv->server_options.max_fds <= rl.rlim_max) {
    // A configured limit may also lower the soft limit, but only in a standalone server.
    rl.rlim_cur = srv->server_options.max_fds;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "couldn't set 'max filedescriptors'", strerror(errno));
      return free_and_return(srv, -1);
    }
  } else if (!srv->server_options.max_fds || srv->server_options.max_fds > rl.rlim_max) {
    // For a hard limit of 1048576 this asks for 65536, for one of 4096 it asks for 4096. A refusal
    // is only logged, and the server goes on with the limit it has.
    const rlim_t want = rl.rlim_max < kMaxLoopFds ? rl.rlim_max : kMaxLoopFds;
    if (rl.rlim_cur < want) {
      struct rlimit raised = rl;
      raised.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
      else errorlog_write(srv, kSrc, __LINE__, "ss", "couldn't raise 'max filedescriptors'", strerror(errno));
    }
  }
  rlim_t soft = rl.rlim_cur;
  // The embedded server keeps to its configured limit by its own count and leaves the limit of the
  // process as it is.
  if (embedded && srv->server_options.max_fds && srv->server_options.max_fds < soft) soft = srv->server_options.max_fds;
  srv->fd_limit = soft > kMaxLoopFds ? static_cast<int>(kMaxLoopFds) : static_cast<int>(soft);
  // select cannot watch descriptors from FD_SETSIZE (1024 on Linux) upwards, so the limit stays
  // below that.
  if (srv->server_options.event_handler_type == FDEVENT_HANDLER_SELECT && srv->fd_limit > 824) srv->fd_limit = 824;
  if (!embedded && srv->server_options.enable_cores) {
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
    }
  }
  // Opened before any fork, so the background process and its workers inherit the same listening
  // sockets.
  rc = sockets_open_all(srv);
  if (rc != 0) {
    pid_file_remove(srv, &pid_fd);
    // -9999 is passed on unchanged so that the caller can tell it from the other failures, which
    // become -1.
    return free_and_return(srv, rc == -9999 ? -9999 : -1);
  }
  const int max_conns = srv->server_options.max_conns;
  // With 1024 descriptors, a setting of 600 is cut to 512, 400 is kept, and no setting gives 341.
  // The rest is room for files and backends that connections open.
  if (max_conns > srv->fd_limit / 2) {
    errorlog_write(srv, kSrc, __LINE__, "sdd", "can't have more connections than fds/2: ", max_conns,
                   srv->fd_limit);
    srv->conn_limit = srv->fd_limit / 2;
  } else if (max_conns) {
    srv->conn_limit = max_conns;
  } else {
    srv->conn_limit = srv->fd_limit / 3;
  }
  if (modules_call_init(srv, &srv->plugins) != HANDLER_GO_ON) {
    errorlog_write(srv, kSrc, __LINE__, "s", "Initialization of plugins failed. Going down.");
    pid_file_remove(srv, &pid_fd);
    return free_and_return(srv, -1);
  }
  int ready_pipe = -1;
  if (!srv->dont_daemonize && !embedded) {
    // The parent waits on this pipe to learn how the start went. One byte means success; if the
    // child exits earlier, its end closes, the read returns 0 and the parent exits with 1.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return free_and_return(srv, -1);
    pid_t child = fork();
    if (child < 0) return free_and_return(srv, -1);
    if (child > 0) {
      close(fds[1]);
      char c;
      ssize_t r = read(fds[0], &c, 1);
      close(fds[0]);
      if (r != 1) fputs("daemonized server failed to start; check error log for details\n", stderr);
      _exit(r == 1 ? 0 : 1);
    }
    // The child keeps only the writing end.
    close(fds[0]);
    // The new session is also a new process group, so the kill(0, ...) calls below reach this
    // server's own processes and not those of the shell.
    setsid();
    ready_pipe = fds[1];
  }
  // Before the worker loop, whose parent relies on the flags.
  if (!embedded) install_signals();
  srv->uid = getuid();
  srv->gid = getgid();
  if (pid_fd >= 0) {
    // Written after the fork, so the file holds the id of the process that stays.
    std::string pid = std::to_string(getpid()) + "\n";
    if (write(pid_fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "Couldn't write pid file:", strerror(errno));
      pid_file_remove(srv, &pid_fd);
      return free_and_return(srv, -1);
    }
  }
  if (!srv->preflight && errorlog_open(srv) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "s", "Opening errorlog failed. Going down.");
    pid_file_remove(srv, &pid_fd);
    return free_and_return(srv, -1);
  }
  if (modules_call_set_defaults(srv, &srv->plugins) != HANDLER_GO_ON) {
    errorlog_write(srv, kSrc, __LINE__, "s", "Configuration of plugins failed. Going down.");
    pid_file_remove(srv, &pid_fd);
    return free_and_return(srv, -1);
  }
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    for (size_t j = 0; j < dc->value->used; ++j) {
      const buffer* key = dc->value->data[j]->key;
      // Names that begin with "var." pass without a warning. The length is checked first, so a
      // shorter key is not compared.
      if (buf_length(key) >= 4 && strncmp(key->ptr, "var.", 4) == 0) continue;
      if (!arr_get(srv->known_keys, key->ptr)) {
        errorlog_write(srv, kSrc, __LINE__, "sbs", "WARNING: unknown config-key:", key, "(ignored)");
      }
    }
  }
  if (srv->config_unsupported || srv->config_deprecated) {
    errorlog_write(srv, kSrc, __LINE__, "s",
                   srv->config_unsupported ? "Configuration contains unsupported keys. Going down."
                                           : "Configuration contains deprecated keys. Going down.");
    pid_file_remove(srv, &pid_fd);
    return free_and_return(srv, -1);
  }
  if (ready_pipe >= 0) {
    // Sent only after the configuration checks have passed; each failure before this point leaves
    // the waiting parent with an end of file.
    char zero = 0;
    (void)!write(ready_pipe, &zero, 1);
    close(ready_pipe);
  }
  if (srv->preflight) {
    pid_file_remove(srv, &pid_fd);
    return free_and_return(srv, 0);
  }
  if (o.idle_limit && srv->server_options.max_worker) {
    // The idle limit is watched by main_loop, which the parent of the workers does not run.
    srv->server_options.max_worker = 0;
    errorlog_write(srv, kSrc, __LINE__, "s",
                   "server idle time limit command line option disables server.max-worker config file option.");
  }
  if (srv->server_options.max_worker > 0) {
    int running = 0;
    bool child = false;
    // The parent stays in this loop: it forks until max_worker children run, waits, and replaces
    // each one that ends. A child leaves it and goes on below as a normal server.
    while (!child) {
      if (g_shutdown || g_graceful) {
        // Signals the whole group, so the workers stop in the same way the parent was asked to.
        kill(0, g_graceful ? SIGINT : SIGTERM);
        pid_file_remove(srv, &pid_fd);
        errorlog_close(srv);
        return free_and_return(srv, 0);
      }
      if (running < srv->server_options.max_worker) {
        pid_t pid = fork();
        if (pid < 0) return free_and_return(srv, -1);
        if (pid == 0) {
          child = true;
          break;
        }
        ++running;
        continue;
      }
      int status;
      // A signal that asks for something ends wait with EINTR; the next turn then sees g_shutdown
      // or g_graceful.
      if (wait(&status) > 0) {
        --running;
      } else if (errno == EINTR && g_handle_hup) {
        g_handle_hup = 0;
        errorlog_cycle(srv);
        if (!g_forwarded_hup) {
          // Set before the kill, since the signal also comes back to this process. Its handler
          // clears the flag instead of asking for another log cycle.
          g_forwarded_hup = 1;
          kill(0, SIGHUP);
        }
      }
    }
    // The pid file belongs to the parent. With the name cleared, pid_file_remove in a worker does
    // not delete it.
    if (pid_fd >= 0) close(pid_fd);
    pid_fd = -1;
    buf_clear(srv->server_options.pid_file);
  }
  // Made after the forks, so each worker has an event loop of its own.
  srv->ev = fdevent_init(srv, static_cast<size_t>(srv->fd_limit) + 1, srv->server_options.event_handler_type);
  if (!srv->ev) {
    errorlog_write(srv, kSrc, __LINE__, "s", "fdevent_init failed");
    return free_and_return(srv, -1);
  }
  if (!embedded) install_signals();
  if (sockets_attach_all(srv) != 0) return free_and_return(srv, -1);
  srv->stat_cache = stat_cache_new();
  {
    // open returns the lowest free descriptor, so its number serves as the count in use: with 0 to
    // 8 open, the probe is 9.
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    srv->fds_in_use = probe;
    if (probe >= 0) close(probe);
  }
  if (!srv->sockets_paused) {
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
      if (fdevent_prepare_fd(srv->ev, srv->srv_sockets.ptr[i]->fd) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "fcntl failed:", strerror(errno));
        return free_and_return(srv, -1);
      }
    }
  } else {
    sockets_set_interest(srv, false);
  }
  int stop_ndx = -1;
  if (stop_fd >= 0) {
    // Watched like a client socket, so httpd_stop on another thread wakes a poll that is waiting.
    srv->stop_fd = stop_fd;
    fdevent_attach(srv->ev, stop_fd, stop_handler, nullptr);
    fdevent_set_events(srv->ev, &stop_ndx, stop_fd, FDEVENT_IN);
  }
  if (oneshot_fd >= 0) oneshot_connection(srv, oneshot_fd);

  rc = main_loop(srv, &pid_fd, o.idle_limit);
  if (!srv->graceful_shutdown) pid_file_remove(srv, &pid_fd);
  if (srv->graceful_shutdown == 2) {
    errorlog_write(srv, kSrc, __LINE__, "s", "server stopped after idle timeout");
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sdsd", "server stopped by UID =", static_cast<int>(g_last_term.uid),
                   "PID =", static_cast<int>(g_last_term.pid));
  }
  if (stop_fd >= 0) {
    // Taken out of the loop before the loop is released. The descriptor itself stays open, since
    // httpd_start owns it and closes it.
    fdevent_remove(srv->ev, &stop_ndx, stop_fd);
    fdevent_detach(srv->ev, stop_fd);
  }
  // Connections end before the log is closed and before free_and_return takes the modules away.
  connections_free(srv);
  errorlog_close(srv);
  return free_and_return(srv, rc);
}

// Records of runs that ended in an internal fault: kept for the process's life, never freed
// (guarded by g_embedded_mutex).
std::vector<server*>* const g_faulted = new std::vector<server*>();

// After an internal fault the records cannot be trusted to be freed, so their memory stays;
// the descriptors the server holds are closed, which lets its port and its clients go. The
// eventfds of CGI records are shared with the application's answers and go with their
// records. Allocates nothing of its own: the fault may be memory running out. what: the
// fault's text, when it has one.
void release_after_fault(int stop_fd, const char* what) {
  // Null when the run had already freed its record, or failed before making one; then there is
  // nothing to release.
  server* srv = t_embedded;
  t_embedded = nullptr;
  if (!srv) return;
  try {
    // Keeps the record reachable. If the list cannot grow, the record is left where it is and the
    // clean-up goes on.
    g_faulted->push_back(srv);
  } catch (...) {
  }
  try {
    // Logged before the descriptors are closed, as the log's own may be among them.
    if (what) errorlog_write(srv, kSrc, __LINE__, "ss", "an internal fault stopped the server:", what);
    else errorlog_write(srv, kSrc, __LINE__, "s", "an internal fault stopped the server");
  } catch (...) {
  }
  fdevent_loop* ev = srv->ev;
  // Descriptors known to the loop are closed by the pass over fdarray, so the other steps skip
  // them. Closing a number twice could hit a descriptor that another thread of the host has just
  // opened.
  const auto in_loop = [ev](int fd) {
    return ev && fd >= 0 && static_cast<size_t>(fd) < ev->maxfds && ev->fdarray[fd] != nullptr;
  };
  // Leaves out the stop descriptor, which httpd_start closes, and those shared with CGI answers.
  const auto ours = [stop_fd](int fd) { return fd >= 0 && fd != stop_fd && !cgi_shares_descriptor(fd); };
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
    const int fd = srv->srv_sockets.ptr[i] ? srv->srv_sockets.ptr[i]->fd : -1;
    if (ours(fd) && !in_loop(fd)) close(fd);
  }
  if (ev) {
    for (size_t fd = 0; fd < ev->maxfds; ++fd) {
      if (ev->fdarray[fd] && ours(static_cast<int>(fd))) close(static_cast<int>(fd));
    }
  }
  const int log_fd = srv->errorlog_fd;
  // Standard descriptors are left open, as they belong to the host, and so is a log that is not a
  // file or a pipe.
  if (log_fd > STDERR_FILENO && (srv->errorlog_mode == ERRORLOG_FILE || srv->errorlog_mode == ERRORLOG_PIPE) &&
      ours(log_fd) && !in_loop(log_fd)) {
    // A listening socket with the same number was closed above, so the log must not close it a
    // second time.
    bool listening = false;
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
      listening = listening || (srv->srv_sockets.ptr[i] && srv->srv_sockets.ptr[i]->fd == log_fd);
    }
    if (!listening) close(log_fd);
  }
  // Comes after the last use of ours, which asks the CGI side about shared descriptors.
  cgi_let_go_after_fault();
}

}  // namespace

int server_run(int argc, char** argv) { return run(argc, argv, false, -1); }

// Blocks until the server has ended; the outcome is then read with httpd_last_result. A second
// caller waits at the mutex until the first run is over.
void httpd_start(const char* config_path) {
  std::lock_guard<std::mutex> one_at_a_time(g_embedded_mutex);
  char args[4][256];
  snprintf(args[0], sizeof args[0], "%s", ".");
  snprintf(args[1], sizeof args[1], "%s", "-D");
  snprintf(args[2], sizeof args[2], "%s", "-f");
  snprintf(args[3], sizeof args[3], "%s", config_path ? config_path : "");
  char* argv[5] = {args[0], args[1], args[2], args[3], nullptr};
  // Non-blocking, so stop_handler can never hang on an empty counter. If this fails, fd is -1: the
  // server still runs, but httpd_stop cannot reach it.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A write to a client that has gone must end its connection, not the host program:
  // SIGPIPE is blocked on this thread while the server runs, and what it raised is taken
  // before the thread's mask is given back. Children start with it unblocked.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  // Published before the run, so a stop during startup is kept in the counter.
  g_stop_fd = fd;
  // A broken invariant of the server ends this run, not the program it is embedded in.
  server_fatal_contain(true);
  // Any exception out of the run (a broken invariant, memory exhausted, ...) is a fault of
  // the server: it ends this run. A thread's cancellation goes on.
  try {
    g_last_result = run(4, argv, true, fd);
  } catch (const server_fault&) {
    release_after_fault(fd, nullptr);
    g_last_result = -1;
  } catch (const std::exception& e) {
    release_after_fault(fd, e.what());
    g_last_result = -1;
  } catch (abi::__forced_unwind&) {
    // glibc carries out thread cancellation as this exception and aborts the process if it is
    // caught and not thrown on, so it needs its own clause ahead of the general one.
    server_fatal_contain(false);
    throw;
  } catch (...) {
    release_after_fault(fd, nullptr);
    g_last_result = -1;
  }
  server_fatal_contain(false);
  // Withdrawn before the close, so that later calls of httpd_stop find -1.
  g_stop_fd = -1;
  if (fd >= 0) close(fd);
  // If the caller had SIGPIPE blocked already, its mask is unchanged and a pending signal is left
  // to it.
  if (!sigismember(&old_set, SIGPIPE)) {
    const struct timespec now = {0, 0};
    // The zero timeout only collects what is pending. Unblocking first would deliver the signal to
    // the host, whose default action is to end the process.
    while (sigtimedwait(&pipe_set, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  }
}

// Only writes to the eventfd and returns; the server thread acts on it in its next poll. Without a
// running server nothing happens.
void httpd_stop(bool graceful) {
  int fd = g_stop_fd;
  if (fd < 0) return;
  uint64_t v = graceful ? 1 : kStopNow;
  (void)!write(fd, &v, sizeof v);
}

int httpd_last_result() { return g_last_result; }

httpd_loop_counts TEST_httpd_loop_counts() {
  return {g_loop_passes.load(std::memory_order_relaxed), g_loop_seconds.load(std::memory_order_relaxed)};
}

}  // namespace httpd
