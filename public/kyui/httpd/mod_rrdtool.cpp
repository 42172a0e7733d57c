#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Traffic statistics: requests and bytes per configuration block, handed once a minute to
// a round-robin database program driven over two pipes. Server thread only.
namespace httpd {

time_t (*rrd_test_clock)() = nullptr;

namespace {

std::atomic<unsigned long> g_rounds_ended{0};

const char kSrc[] = "public/kyui/httpd/mod_rrdtool";
constexpr int kReplyWaitMs = 5000;  // a program silent this long switches the module off

const char kCreate[] =
    " --step 60 DS:InOctets:ABSOLUTE:600:U:U DS:OutOctets:ABSOLUTE:600:U:U DS:Requests:ABSOLUTE:600:U:U "
    "RRA:AVERAGE:0.5:1:600 RRA:AVERAGE:0.5:6:700 RRA:AVERAGE:0.5:24:775 RRA:AVERAGE:0.5:288:797 "
    "RRA:MAX:0.5:1:600 RRA:MAX:0.5:6:700 RRA:MAX:0.5:24:775 RRA:MAX:0.5:288:797 "
    "RRA:MIN:0.5:1:600 RRA:MIN:0.5:6:700 RRA:MIN:0.5:24:775 RRA:MIN:0.5:288:797";

struct rrd_counts {
  double requests = 0, bytes_written = 0, bytes_read = 0;
};

struct rrd_options {
  buffer* binary;
  buffer* db_name;
  rrd_counts* counts;
};

enum { PHASE_IDLE, PHASE_CREATE, PHASE_UPDATE };

using Steady = std::chrono::steady_clock;

struct rrd_exchange {
  int phase = PHASE_IDLE;
  size_t block = 0;     // the block being written
  std::string cmd;      // the command in flight
  size_t written = 0;
  rrd_counts sent;      // the counts the update carries
  Steady::time_point since;
  bool failed = false;  // a round failed since the trigger last said so
  bool attached = false;
  int write_ndx = -1, read_ndx = -1;
};

struct rrd_data {
  size_t id;
  std::vector<rrd_options> blocks;
  rrd_options conf{};
  int write_fd = -1, read_fd = -1;
  pid_t pid = 0;
  bool running = false;
  rrd_exchange ex;
};

void* rrd_init() { return new rrd_data(); }

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The program's standard input and output are the two pipes; nothing else of the server
// stays open in it. A program that cannot be run ends its child abnormally (the writes of
// the first minute then fail).
int start_program(server* srv, rrd_data* p, const buffer* binary) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "pipe failed: ", strerror(errno));
    return -1;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "pipe failed: ", strerror(errno));
    close(to_child[0]);
    close(to_child[1]);
    return -1;
  }
  // made before the fork: the child makes only async-signal-safe calls
  char* argv[] = {const_cast<char*>(binary->ptr), const_cast<char*>("-"), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(from_child[1], 1);
    dup2(to_child[0], 0);
    for (int i = 3; i < 256; ++i) close(i);
    sigset_t pipe_set;  // blocked on the embedded server's thread
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_set, nullptr);
    execv(argv[0], argv);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &dfl, nullptr);
    abort();
  }
  close(to_child[0]);
  close(from_child[1]);
  if (pid < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "fork failed: ", strerror(errno));
    close(to_child[1]);
    close(from_child[0]);
    return -1;
  }
  p->write_fd = to_child[1];
  p->read_fd = from_child[0];
  set_nonblocking(p->write_fd);
  set_nonblocking(p->read_fd);
  p->pid = pid;
  p->running = true;
  return 0;
}

int rrd_set_defaults(server* srv, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    rrd_options o = {buf_new(), buf_new(), new rrd_counts()};
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"rrdtool.binary", o.binary, T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
        {"rrdtool.db-name", o.db_name, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    // the global block is stored with the server's scope: its program path is no warning
    const int scope = i == 0 ? T_CONFIG_SCOPE_SERVER : T_CONFIG_SCOPE_CONNECTION;
    if (conf_store_values_marked(srv, dc->value, table, scope) != 0) return HANDLER_ERROR;
    if (i > 0 && !buf_is_empty(o.binary)) {
      errorlog_write(srv, kSrc, __LINE__, "s", "rrdtool.binary can only be set as a global option.");
      return HANDLER_ERROR;
    }
  }
  if (buf_is_empty(p->blocks[0].binary)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "rrdtool.binary has to be set");
    return HANDLER_ERROR;
  }
  return start_program(srv, p, p->blocks[0].binary) == 0 ? HANDLER_GO_ON : HANDLER_ERROR;
}

int rrd_cleanup(server* srv, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
  if (p->ex.attached && srv->ev) {
    fdevent_remove(srv->ev, &p->ex.write_ndx, p->write_fd);
    fdevent_remove(srv->ev, &p->ex.read_ndx, p->read_fd);
    fdevent_detach(srv->ev, p->write_fd);
    fdevent_detach(srv->ev, p->read_fd);
  }
  for (rrd_options& o : p->blocks) {
    buf_delete(o.binary);
    buf_delete(o.db_name);
    delete o.counts;
  }
  if (p->pid > 0) {
    close(p->write_fd);
    close(p->read_fd);
    int status;
    // a program that ignores the end of its input is stopped
    if (waitpid(p->pid, &status, WNOHANG) == 0) {
      for (int i = 0; i < 20 && waitpid(p->pid, &status, WNOHANG) == 0; ++i) usleep(50000);
      if (kill(p->pid, 0) == 0 && waitpid(p->pid, &status, WNOHANG) == 0) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, &status, 0);
      }
    }
  }
  delete p;
  return HANDLER_GO_ON;
}

int rrd_request_done(server* srv, connection* con, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const rrd_options& o) {
    if (block_sets(s, "rrdtool.db-name")) p->conf.counts = o.counts;
  });
  rrd_counts* c = p->conf.counts;
  c->requests += 1;
  c->bytes_written += static_cast<double>(con->bytes_written);
  c->bytes_read += static_cast<double>(con->bytes_read);
  return HANDLER_GO_ON;
}

// ---- the exchange with the program, driven by the event loop: the server never waits
// for it. One command is in flight at a time; the trigger notices a program silent for the
// reply limit and switches the statistics off, and reports a failed round.

rrd_exchange& exchange_of(rrd_data* p) { return p->ex; }

// Interest in one pipe. A pipe without interest leaves the loop's watch: one whose other
// end has closed would be reported on every pass.
void watch(server* srv, int* ndx, int fd, int events) {
  if (events) fdevent_set_events(srv->ev, ndx, fd, events);
  else fdevent_remove(srv->ev, ndx, fd);
}

void stop_waiting(server* srv, rrd_data* p) {
  rrd_exchange& x = exchange_of(p);
  if (x.attached) {
    watch(srv, &x.write_ndx, p->write_fd, 0);
    watch(srv, &x.read_ndx, p->read_fd, 0);
  }
  x.phase = PHASE_IDLE;
  x.cmd.clear();
}

// The round ends with a failure, which the next trigger reports.
void fail(server* srv, rrd_data* p) {
  exchange_of(p).failed = true;
  stop_waiting(srv, p);
  g_rounds_ended.fetch_add(1, std::memory_order_release);
}

void switch_off(server* srv, rrd_data* p) {
  p->running = false;
  fail(srv, p);
}

void next_block(server* srv, rrd_data* p);

// A write to the program that never raises SIGPIPE: a program that has ended must end
// neither the server nor the program it is embedded in. SIGPIPE is blocked on this thread
// for the write and a pending one is taken.
ssize_t write_quietly(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t w = write(fd, data, n);
  const int err = errno;
  sigset_t pending;
  if (w < 0 && err == EPIPE && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec zero = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = err;
  return w;
}

// Writes what the pipe takes; the rest when it is writable again.
void push_command(server* srv, rrd_data* p) {
  rrd_exchange& x = exchange_of(p);
  while (x.written < x.cmd.size()) {
    const ssize_t w = write_quietly(p->write_fd, x.cmd.data() + x.written, x.cmd.size() - x.written);
    if (w > 0) {
      x.written += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      watch(srv, &x.write_ndx, p->write_fd, FDEVENT_OUT);
      return;
    }
    errorlog_write(srv, kSrc, __LINE__, "ss", "rrdtool-write: failed", w == 0 ? "no progress" : strerror(errno));
    if (x.phase == PHASE_UPDATE) switch_off(srv, p);
    else fail(srv, p);
    return;
  }
  watch(srv, &x.write_ndx, p->write_fd, 0);
  watch(srv, &x.read_ndx, p->read_fd, FDEVENT_IN);
}

void send_command(server* srv, rrd_data* p, int phase, const std::string& cmd) {
  rrd_exchange& x = exchange_of(p);
  x.phase = phase;
  x.cmd = cmd;
  x.written = 0;
  x.since = Steady::now();
  push_command(srv, p);
}

void send_update(server* srv, rrd_data* p) {
  rrd_exchange& x = exchange_of(p);
  const rrd_options& o = p->blocks[x.block];
  x.sent = *o.counts;
  send_command(srv, p, PHASE_UPDATE,
               std::string("update ") + o.db_name->ptr + " N:" + std::to_string(static_cast<long long>(x.sent.bytes_read)) +
                   ":" + std::to_string(static_cast<long long>(x.sent.bytes_written)) + ":" +
                   std::to_string(static_cast<long long>(x.sent.requests)) + "\n");
}

// The database check of the next block with a database, then its command.
void next_block(server* srv, rrd_data* p) {
  rrd_exchange& x = exchange_of(p);
  for (; x.block < p->blocks.size(); ++x.block) {
    const rrd_options& o = p->blocks[x.block];
    if (buf_is_empty(o.db_name)) continue;
    struct stat st;
    const bool exists = stat(o.db_name->ptr, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "not a regular file:", o.db_name);
      fail(srv, p);
      return;
    }
    if (!exists || st.st_size == 0) {
      send_command(srv, p, PHASE_CREATE, std::string("create ") + o.db_name->ptr + kCreate + "\n");
    } else {
      send_update(srv, p);
    }
    return;
  }
  stop_waiting(srv, p);
  g_rounds_ended.fetch_add(1, std::memory_order_release);
}

void take_reply(server* srv, rrd_data* p) {
  rrd_exchange& x = exchange_of(p);
  char buf[4096];
  ssize_t r;
  do r = read(p->read_fd, buf, sizeof buf - 1);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EAGAIN) return;
  if (r < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "rrdtool-read: failed", strerror(errno));
    if (x.phase == PHASE_UPDATE) switch_off(srv, p);
    else fail(srv, p);
    return;
  }
  watch(srv, &x.read_ndx, p->read_fd, 0);
  // a program that closed its output has given an empty reply
  const std::string reply(buf, static_cast<size_t>(r));
  const bool ok = reply.compare(0, 2, "OK") == 0;
  if (x.phase == PHASE_CREATE) {
    if (!ok) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "rrdtool-response:", x.cmd.c_str(), reply.c_str());
      fail(srv, p);
      return;
    }
    send_update(srv, p);
    return;
  }
  if (!ok) {
    if (reply.find("(minimum one second step)") == std::string::npos || srv->loop_time - srv->startup_time >= 3) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "rrdtool-response:", x.cmd.c_str(), reply.c_str());
      switch_off(srv, p);
    } else {
      fail(srv, p);
    }
    return;
  }
  // what was counted while the update was on its way stays for the next one
  rrd_counts* c = p->blocks[x.block].counts;
  c->requests -= x.sent.requests;
  c->bytes_written -= x.sent.bytes_written;
  c->bytes_read -= x.sent.bytes_read;
  ++x.block;
  next_block(srv, p);
}

int handle_pipe(server* srv, void* ctx, int revents) {
  rrd_data* p = static_cast<rrd_data*>(ctx);
  rrd_exchange& x = exchange_of(p);
  if (x.phase == PHASE_IDLE) {
    stop_waiting(srv, p);
    return HANDLER_FINISHED;
  }
  if (x.written < x.cmd.size()) {
    if (revents & (FDEVENT_OUT | FDEVENT_ERR | FDEVENT_HUP)) push_command(srv, p);
  } else if (revents & (FDEVENT_IN | FDEVENT_ERR | FDEVENT_HUP)) {
    take_reply(srv, p);
  }
  return HANDLER_FINISHED;
}

// A round that failed since the last call: the flag is taken and *error* answered.
int failed_round(rrd_exchange& x) {
  if (!x.failed) return HANDLER_GO_ON;
  x.failed = false;
  return HANDLER_ERROR;
}

int rrd_trigger(server* srv, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
  rrd_exchange& x = exchange_of(p);
  if (failed_round(x) != HANDLER_GO_ON) return HANDLER_ERROR;
  if (!p->running) return HANDLER_GO_ON;
  if (x.phase != PHASE_IDLE) {
    if (Steady::now() - x.since >= std::chrono::milliseconds(kReplyWaitMs)) {
      errorlog_write(srv, kSrc, __LINE__, "sds", "rrdtool did not answer within", kReplyWaitMs / 1000,
                     "seconds; statistics are off");
      switch_off(srv, p);
      return failed_round(x);
    }
    return HANDLER_GO_ON;
  }
  const time_t now = rrd_test_clock ? rrd_test_clock() : srv->loop_time;
  if (now % 60 != 0) return HANDLER_GO_ON;
  if (!x.attached) {
    fdevent_attach(srv->ev, p->write_fd, handle_pipe, p);
    fdevent_attach(srv->ev, p->read_fd, handle_pipe, p);
    x.attached = true;
  }
  x.block = 0;
  next_block(srv, p);
  return failed_round(x);
}

}  // namespace

unsigned long TEST_rrd_rounds_ended() { return g_rounds_ended.load(std::memory_order_acquire); }

int mod_rrdtool_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("rrd");
  p->init = rrd_init;
  p->set_defaults = rrd_set_defaults;
  p->cleanup = rrd_cleanup;
  p->trigger = rrd_trigger;
  p->request_done = rrd_request_done;
  return 0;
}

}  // namespace httpd
