/*
 * Formats error log lines and sends them to a file, a logger's pipe, stderr or syslog, and runs
 * shell commands over pipes. Each line is built in the server's single errorlog_buf: line_start
 * writes the prefix, append_args the values, and line_end cuts, rotates and writes. Mode,
 * descriptor and counted size live in the server record and must stay in step; errorlog_open sets
 * them, errorlog_cycle replaces the file and errorlog_close ends the use. Because the buffer is
 * shared, two threads must not log through one server at the same time.
 */
#include "public/kyui/httpd/log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "public/kyui/httpd/server.h"

extern char** environ;

namespace httpd {

// set_cloexec makes its fcntl call inside this macro, so the macro has to evaluate x in every
// build.
#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/log", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/log";

// While set, it receives the text in place of syslog, both from line_end and from log_syslog. Null
// means the real syslog.
void (*g_syslog_sink)(int, const char*) = nullptr;

// A negative descriptor is passed over, so the result of a failed dup can be handed in directly.
void set_cloexec(int fd) {
  if (fd >= 0) force_assert(-1 != fcntl(fd, F_SETFD, FD_CLOEXEC));
}

// Starts "/bin/sh -c command" with the given descriptors on 0, 1 and 2 (-1: /dev/null).
// posix_spawn leaves no copy of the host program running between fork and exec.
pid_t spawn_shell(const char* command, int fd0, int fd1, int fd2, const int* close_fds, int nclose) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  const int fds[3] = {fd0, fd1, fd2};
  // File actions run in the child in the order they were added, so these closes come before the
  // descriptors are placed on 0, 1 and 2.
  for (int i = 0; i < nclose; ++i) posix_spawn_file_actions_addclose(&fa, close_fds[i]);
  for (int i = 0; i < 3; ++i) {
    if (fds[i] < 0) {
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", O_RDWR, 0);
    } else if (fds[i] != i) {
      // The copy made by dup2 does not carry close-on-exec, so the shell keeps it while the
      // original pipe end, opened with that flag, closes at exec.
      posix_spawn_file_actions_adddup2(&fa, fds[i], i);
    }
  }
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  posix_spawnattr_t attr;
  int rc = spawn_attr_pipe_unblocked(&attr);
  if (rc == 0) {
    rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno. It is copied there because
    // log_open_target reports the failure through errno.
    errno = rc;
    return -1;
  }
  return pid;
}

// Builds the prefix; false when nothing is to be written.
bool line_start(server* srv, const char* file, unsigned int line) {
  buffer* b = srv->errorlog_buf;
  if (srv->errorlog_mode != ERRORLOG_SYSLOG) {
    if (srv->errorlog_fd == -1) return false;
    // The date text is made once per loop second and reused, so a burst of lines within one second
    // costs a single strftime.
    if (buf_is_unset(srv->ts_date_str) || srv->loop_time != srv->last_generated_debug_ts) {
      struct tm tm;
      time_t t = srv->loop_time;
      buf_prepare_assign(srv->ts_date_str, 255);
      if (localtime_r(&t, &tm)) buf_append_strftime(srv->ts_date_str, "%Y-%m-%d %H:%M:%S", &tm);
      srv->last_generated_debug_ts = srv->loop_time;
    }
    buf_assign_buffer(b, srv->ts_date_str);
    buf_append(b, ": (", 3);
  } else {
    buf_assign(b, "(", 1);
  }
  buf_append_cstr(b, file);
  buf_append(b, ".", 1);
  buf_append_int(b, line);
  buf_append(b, ") ", 2);
  return true;
}

// Each letter of fmt takes one argument, and a lower-case letter adds a space after it: "sd" with
// "port" and 80 gives "port 80 ", "SD" gives "port80". Blanks, brackets and commas are copied and
// take no argument, and neither do unknown letters. The argument types must match exactly: 'o'
// reads a long long, so a plain int must be cast by the caller.
void append_args(buffer* b, const char* fmt, va_list ap) {
  for (const char* f = fmt; *f; ++f) {
    switch (*f) {
      case 's':
      case 'S': {
        const char* s = va_arg(ap, const char*);
        // A null string or unset buffer adds no text, but its lower-case letter still adds the
        // space.
        if (s) buf_append_log_escaped(b, s, strlen(s));
        if (*f == 's') buf_append(b, " ", 1);
        break;
      }
      case 'b':
      case 'B': {
        const buffer* v = va_arg(ap, const buffer*);
        // used counts the closing NUL, so the text is used - 1 bytes long. The same holds for the
        // other buffers in this code.
        if (!buf_is_unset(v)) buf_append_log_escaped(b, v->ptr, v->used - 1);
        if (*f == 'b') buf_append(b, " ", 1);
        break;
      }
      case 'd':
      case 'D':
        buf_append_int(b, va_arg(ap, int));
        if (*f == 'd') buf_append(b, " ", 1);
        break;
      case 'o':
      case 'O':
        buf_append_int(b, va_arg(ap, long long));
        if (*f == 'o') buf_append(b, " ", 1);
        break;
      case 'x':
      case 'X':
        buf_append(b, "0x", 2);
        buf_append_hex(b, static_cast<unsigned int>(va_arg(ap, int)));
        if (*f == 'x') buf_append(b, " ", 1);
        break;
      case ' ':
      case '(':
      case ')':
      case ',':
      case '<':
      case '>':
        buf_append(b, f, 1);
        break;
      default:
        break;
    }
  }
}

void rotate_if_full(server* srv, size_t next) {
  if (srv->errorlog_mode != ERRORLOG_FILE || buf_is_empty(srv->server_options.errorlog_file)) return;
  log_rotate_if_full(srv->server_options.errorlog_file->ptr, &srv->errorlog_fd, &srv->errorlog_size, next);
}

void line_end(server* srv) {
  buffer* b = srv->errorlog_buf;
  // The cut comes before the newline is added, so a shortened line still ends in one.
  log_cut_line(b, 0);
  if (srv->errorlog_mode == ERRORLOG_SYSLOG) {
    if (g_syslog_sink) {
      g_syslog_sink(LOG_ERR, b->ptr);
    } else {
      syslog(LOG_ERR, "%s", b->ptr);
    }
  } else {
    buf_append(b, "\n", 1);
    // Rotation is decided before the write and with this line's length, so a line that would pass
    // the limit goes whole into the fresh file. The size grows only after a complete write.
    rotate_if_full(srv, b->used - 1);
    if (log_write_all(srv->errorlog_fd, b->ptr, b->used - 1) > 0) srv->errorlog_size += static_cast<off_t>(b->used - 1);
  }
}

}  // namespace

// Pipes, devices and a failed fstat count as 0, so only a regular file starts with its existing
// length.
off_t log_file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// Limits the text behind from to kLogMaxLine bytes, with the three dots counted in: a longer text
// keeps its first kLogMaxLine - 3 bytes.
void log_cut_line(buffer* b, size_t from) {
  if (buf_length(b) - from <= kLogMaxLine) return;
  buf_set_length(b, from + kLogMaxLine - 3);
  buf_append(b, "...", 3);
}

void log_rotate_if_full(const char* path, int* fd, off_t* size, size_t count) {
  // A size that lands exactly on kLogMaxBytes still fits; one byte more rotates.
  if (*size + static_cast<off_t>(count) <= kLogMaxBytes) return;
  struct stat st;
  if (*fd < 0 || fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *size = 0;  // a device or a pipe: nothing to move, counted afresh
    return;
  }
  // rename replaces an earlier ".1", so at most one older file is kept beside the current one.
  const std::string older = std::string(path) + ".1";
  int fresh = -1;
  if (rename(path, older.c_str()) == 0) fresh = open(path, O_APPEND | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fresh >= 0) {
    // The old descriptor is closed only once the new one is open, so *fd stays usable when the
    // open fails.
    close(*fd);
    *fd = fresh;
  } else if (ftruncate(*fd, 0) != 0) {
    return;  // neither moved nor cut: left as it is
  }
  *size = 0;
}

void errorlog_write(server* srv, const char* file, unsigned int line, const char* fmt, ...) {
  if (!line_start(srv, file, line)) return;
  va_list ap;
  va_start(ap, fmt);
  append_args(srv->errorlog_buf, fmt, ap);
  va_end(ap);
  line_end(srv);
}

int errorlog_write_multiline(server* srv, const char* file, unsigned int line, const buffer* text,
                             const char* fmt, ...) {
  // Empty text writes nothing, not even the prefix.
  if (buf_is_empty(text)) return 0;
  if (!line_start(srv, file, line)) return 0;
  va_list ap;
  va_start(ap, fmt);
  append_args(srv->errorlog_buf, fmt, ap);
  va_end(ap);
  // Length of the prefix and arguments, built once. Each round cuts the buffer back to it, which
  // also removes the previous piece and its newline.
  size_t prefix = srv->errorlog_buf->used - 1;
  const char* p = text->ptr;
  const char* end = text->ptr + text->used - 1;
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '\n' && *q != '\r') ++q;
    // Blank pieces are skipped, so "a\r\nb" gives two log lines and the gap between "\r" and "\n"
    // gives none.
    if (q > p) {
      buf_set_length(srv->errorlog_buf, prefix);
      buf_append(srv->errorlog_buf, p, static_cast<size_t>(q - p));
      line_end(srv);
    }
    p = q + 1;
  }
  return 0;
}

void TEST_set_syslog_sink(void (*sink)(int, const char*)) { g_syslog_sink = sink; }

void log_syslog(int priority, const char* text) {
  if (g_syslog_sink) {
    g_syslog_sink(priority, text);
  } else {
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands.
    syslog(priority, "%s", text);
  }
}

// Returns count only when everything was written; on -1 a part may already be out. Interrupted
// calls are repeated, and a short write continues behind the bytes already accepted.
ssize_t log_write_all(int fd, const void* buf, size_t count) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t r = write(fd, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A write that accepts nothing would make this loop spin forever, so it is turned into an EIO
    // failure.
    if (r == 0) {
      errno = EIO;
      return -1;
    }
    force_assert(r <= (ssize_t) count);
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// After the close, open takes the lowest free number, which may be fd itself; dup2 is needed only
// when it is another. On -1 the descriptor is left closed.
int fd_to_dev_null(int fd) {
  close(fd);
  int nfd = open("/dev/null", O_RDWR);
  if (nfd < 0) return -1;
  if (nfd != fd) {
    dup2(nfd, fd);
    close(nfd);
  }
  return 0;
}

int log_clock_realtime(time_t* sec, long* nsec) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *nsec = tv.tv_usec * 1000L;
  return 0;
}

// A target beginning with "|" is a shell command fed through a pipe, anything else a path opened
// for appending. The caller owns the returned descriptor. Failures are logged through the current
// log settings, so these must still be valid during the call.
int log_open_target(server* srv, const char* target) {
  if (target[0] == '|') {
    int fds[2];
    if (pipe(fds) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "SS", "pipe failed: ", strerror(errno));
      return -1;
    }
    set_cloexec(fds[0]);
    set_cloexec(fds[1]);
    // The logger reads the lines on its input; its output and errors go to /dev/null.
    pid_t pid = spawn_shell(target + 1, fds[0], -1, -1, nullptr, 0);
    // Saved at once, because the close that follows may change errno.
    int err = errno;
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      errorlog_write(srv, kSrc, __LINE__, "SS", "fork failed: ", strerror(err));
      return -1;
    }
    return fds[1];
  }
  // Log files hold client addresses and request lines: readable by the owner only.
  int fd = open(target, O_APPEND | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    errorlog_write(srv, kSrc, __LINE__, "SSSS", "opening errorlog '", target, "' failed: ", strerror(errno));
    return -1;
  }
  return fd;
}

int errorlog_open(server* srv) {
  openlog("httpd", LOG_CONS | LOG_PID, LOG_DAEMON);
  // stderr is set up first so that a failure to open the configured log can itself be reported.
  srv->errorlog_mode = ERRORLOG_STDERR;
  srv->errorlog_fd = STDERR_FILENO;
  if (srv->server_options.errorlog_use_syslog) {
    srv->errorlog_mode = ERRORLOG_SYSLOG;
  } else if (!buf_is_empty(srv->server_options.errorlog_file)) {
    const char* path = srv->server_options.errorlog_file->ptr;
    int fd = log_open_target(srv, path);
    if (fd == -1) return -1;
    srv->errorlog_fd = fd;
    srv->errorlog_mode = path[0] == '|' ? ERRORLOG_PIPE : ERRORLOG_FILE;
    srv->errorlog_size = log_file_size(fd);
  }
  errorlog_write(srv, kSrc, __LINE__, "s", "server started");
  // Runs after "server started", which therefore still reaches stderr. From here a daemon without
  // a log target has descriptor -1, and line_start drops its lines.
  if (srv->errorlog_mode == ERRORLOG_STDERR && !srv->dont_daemonize) srv->errorlog_fd = -1;
  if (!buf_is_empty(srv->server_options.breakagelog_file)) {
    // The breakage log is about to take over descriptor 2. The error log moves to a copy of the
    // old stderr first, or its lines would end up in the breakage log.
    if (srv->errorlog_mode == ERRORLOG_STDERR && srv->errorlog_fd == STDERR_FILENO) {
      srv->errorlog_fd = dup(STDERR_FILENO);
      set_cloexec(srv->errorlog_fd);
    }
    int fd = log_open_target(srv, srv->server_options.breakagelog_file->ptr);
    if (fd == -1) return -1;
    if (fd != STDERR_FILENO) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  } else if (!srv->dont_daemonize) {
    fd_to_dev_null(STDERR_FILENO);
  }
  return 0;
}

// Opens the path again, which creates a new file if the old one was renamed away. The new file is
// opened before the old is closed, so a failure can still be written to the old log before the
// switch to syslog. The result is 0 in both cases.
int errorlog_cycle(server* srv) {
  if (srv->errorlog_mode != ERRORLOG_FILE || buf_is_empty(srv->server_options.errorlog_file)) return 0;
  const char* path = srv->server_options.errorlog_file->ptr;
  int fd = log_open_target(srv, path);
  if (fd != -1) {
    close(srv->errorlog_fd);
    srv->errorlog_fd = fd;
    srv->errorlog_size = log_file_size(fd);
    return 0;
  }
  int err = errno;
  errorlog_write(srv, kSrc, __LINE__, "SSSSS", "cycling errorlog '", path, "' failed: ", strerror(err),
                 ", falling back to syslog()");
  close(srv->errorlog_fd);
  srv->errorlog_fd = -1;
  srv->errorlog_mode = ERRORLOG_SYSLOG;
  return 0;
}

int errorlog_close(server* srv) {
  if (srv->errorlog_mode == ERRORLOG_SYSLOG) {
    closelog();
  } else {
    // Descriptor 2 belongs to the process and stays open; a copy or an opened log is closed.
    if (srv->errorlog_fd != -1 && srv->errorlog_fd != STDERR_FILENO) close(srv->errorlog_fd);
    srv->errorlog_fd = -1;
  }
  return 0;
}

namespace {

// Reads a pipe to its end into b, with at least 1024 bytes of room before each read.
void read_all(int fd, buffer* b) {
  for (;;) {
    char* p = buf_prepare_append(b, 1024);
    ssize_t r = read(fd, p, b->size - b->used);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    buf_commit(b, static_cast<size_t>(r));
  }
}

}  // namespace

// Runs a shell command with in as its input, and appends its output and errors to the buffers
// given. Without err, the command's errors are passed on to this process's stderr. The result is 0
// or -1 for the plumbing only: the command's exit status is not reported.
int proc_run_buffers(const char* command, const buffer* in, buffer* out, buffer* err) {
  int p_in[2], p_out[2], p_err[2];
  if (pipe2(p_in, O_CLOEXEC) != 0) {
    fputs("can't open pipe\n", stderr);
    return -1;
  }
  if (pipe2(p_out, O_CLOEXEC) != 0) {
    close(p_in[0]), close(p_in[1]);
    fputs("can't open pipe\n", stderr);
    return -1;
  }
  if (pipe2(p_err, O_CLOEXEC) != 0) {
    close(p_in[0]), close(p_in[1]), close(p_out[0]), close(p_out[1]);
    fputs("can't open pipe\n", stderr);
    return -1;
  }
  pid_t pid = spawn_shell(command, p_in[0], p_out[1], p_err[1], nullptr, 0);
  // The child's ends must be closed here, since read_all sees the end of a pipe only when no write
  // end is left open in this process.
  close(p_in[0]);
  close(p_out[1]);
  close(p_err[1]);
  if (pid < 0) {
    fputs("failed to forking\n", stderr);
    close(p_in[1]);
    close(p_out[0]);
    close(p_err[0]);
    return -1;
  }
  int rc = 0;
  if (in && !buf_is_empty(in)) {
    // The child may not read its input at all. SIGPIPE is blocked on this thread only and
    // a pending one is consumed, so neither the server nor the host program is ended.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t w = write(p_in[1], in->ptr, in->used - 1);
    // Kept before the signal calls below, which may overwrite errno.
    int werr = errno;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    if (w < 0 || static_cast<size_t>(w) != in->used - 1) {
      fprintf(stderr, "error writing pipe: %s\n", strerror(w < 0 ? werr : EIO));
      rc = -1;
    }
  }
  // Gives the command the end of its input. If it came after the reads, a command that reads its
  // input to the end would wait for more while this side waits for its output.
  close(p_in[1]);
  if (out) read_all(p_out[0], out);
  close(p_out[0]);
  if (err) {
    read_all(p_err[0], err);
  } else {
    buffer* tmp = buf_new();
    read_all(p_err[0], tmp);
    if (!buf_is_empty(tmp) && log_write_all(STDERR_FILENO, tmp->ptr, tmp->used - 1) < 0) {
      fprintf(stderr, "error writing pipe: %s\n", strerror(errno));
      rc = -1;
    }
    buf_delete(tmp);
  }
  close(p_err[0]);
  int status;
  // Reached after a failed write too, so the child is collected and does not stay behind as a
  // zombie.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return rc;
}

// A spawned program inherits the calling thread's signal mask, so SIGPIPE blocked here would stay
// blocked there. The child gets a copy of the mask without it, and this thread's own mask is
// unchanged. The caller destroys attr after a 0 result only; on an error it is already destroyed
// or was never set up.
int spawn_attr_pipe_unblocked(posix_spawnattr_t* attr) {
  int rc = posix_spawnattr_init(attr);
  if (rc != 0) return rc;
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, SIGPIPE);
  rc = posix_spawnattr_setsigmask(attr, &mask);
  if (rc == 0) rc = posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) posix_spawnattr_destroy(attr);
  return rc;
}

}  // namespace httpd
