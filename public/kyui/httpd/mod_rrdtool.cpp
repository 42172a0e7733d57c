#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

extern char** environ;

// Traffic statistics: requests and bytes per configuration block, handed once a minute to
// a round-robin database program driven over two pipes. Server thread only.
namespace httpd {

time_t (*rrd_test_clock)() = nullptr;

namespace {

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

struct rrd_data {
  size_t id;
  std::vector<rrd_options> blocks;
  rrd_options conf{};
  int write_fd = -1, read_fd = -1;
  pid_t pid = 0;
  bool running = false;
};

void* rrd_init() { return new rrd_data(); }

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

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
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  char* argv[] = {const_cast<char*>(binary->ptr), const_cast<char*>("-"), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, binary->ptr, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "fork failed: ", strerror(rc));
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
    const data_config* dc = static_cast<const data_config*>(srv->config_context->data[i]);
    rrd_options o = {buf_new(), buf_new(), new rrd_counts()};
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"rrdtool.binary", o.binary, T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
        {"rrdtool.db-name", o.db_name, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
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

int rrd_cleanup(server*, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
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

// Waits at most the reply limit for the pipe; false when the program stays silent.
bool wait_fd(int fd, short events) {
  pollfd pf = {fd, events, 0};
  int r;
  do r = poll(&pf, 1, kReplyWaitMs);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// 0 sent, -1 failed (errno), -2 the program did not take it in time.
int write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w > 0) {
      off += static_cast<size_t>(w);
    } else if (w == 0) {
      return 0;
    } else if (errno == EAGAIN) {
      if (!wait_fd(fd, POLLOUT)) return -2;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return 0;
}

// One reply of at most 4,095 bytes; 0, -1 failed (errno), -2 silent.
int read_reply(int fd, std::string* reply) {
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf - 1);
    if (r > 0) {
      reply->assign(buf, static_cast<size_t>(r));
      return 0;
    }
    if (r == 0) {
      errno = EPIPE;
      return -1;
    }
    if (errno == EAGAIN) {
      if (!wait_fd(fd, POLLIN)) return -2;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

// Sends one command and reads its reply; false after logging a failure.
bool exchange(server* srv, rrd_data* p, const std::string& cmd, std::string* reply) {
  int rc = write_all(p->write_fd, cmd);
  if (rc == 0) {
    rc = read_reply(p->read_fd, reply);
    if (rc == -1) errorlog_write(srv, kSrc, __LINE__, "ss", "rrdtool-read: failed", strerror(errno));
  } else if (rc == -1) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "rrdtool-write: failed", strerror(errno));
  }
  if (rc == -2) {
    errorlog_write(srv, kSrc, __LINE__, "sds", "rrdtool did not answer within", kReplyWaitMs / 1000,
                   "seconds; statistics are off");
    p->running = false;
  }
  return rc == 0;
}

int rrd_trigger(server* srv, void* d) {
  rrd_data* p = static_cast<rrd_data*>(d);
  const time_t now = rrd_test_clock ? rrd_test_clock() : srv->cur_ts;
  if (!p->running || now % 60 != 0) return HANDLER_GO_ON;
  for (rrd_options& o : p->blocks) {
    if (buf_is_empty(o.db_name)) continue;
    struct stat st;
    std::string reply;
    if (stat(o.db_name->ptr, &st) == 0 && !S_ISREG(st.st_mode)) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "not a regular file:", o.db_name);
      return HANDLER_ERROR;
    }
    if (stat(o.db_name->ptr, &st) != 0 || st.st_size == 0) {
      const std::string cmd = std::string("create ") + o.db_name->ptr + kCreate + "\n";
      if (!exchange(srv, p, cmd, &reply)) return HANDLER_ERROR;
      if (reply.compare(0, 2, "OK") != 0) {
        errorlog_write(srv, kSrc, __LINE__, "sss", "rrdtool-response:", cmd.c_str(), reply.c_str());
        return HANDLER_ERROR;
      }
    }
    const std::string cmd = std::string("update ") + o.db_name->ptr + " N:" +
                            std::to_string(static_cast<long long>(o.counts->bytes_read)) + ":" +
                            std::to_string(static_cast<long long>(o.counts->bytes_written)) + ":" +
                            std::to_string(static_cast<long long>(o.counts->requests)) + "\n";
    if (!exchange(srv, p, cmd, &reply)) {
      p->running = false;
      return HANDLER_ERROR;
    }
    if (reply.compare(0, 2, "OK") != 0) {
      if (reply.find("(minimum one second step)") == std::string::npos || now - srv->startup_ts >= 3) {
        p->running = false;
        errorlog_write(srv, kSrc, __LINE__, "sss", "rrdtool-response:", cmd.c_str(), reply.c_str());
      }
      return HANDLER_ERROR;
    }
    *o.counts = rrd_counts();
  }
  return HANDLER_GO_ON;
}

}  // namespace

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
