/*
 * Drives the error log and the child-process helpers with real files, pipes and shell commands,
 * then compares the text that comes out. FileLog gives a test a server that logs to a chosen path
 * under a fixed clock, and its destructor closes the log, so several checks depend on where a
 * scope ends. Syslog output is diverted through sink into g_syslog, which is shared between tests
 * and has to be cleared before entries are counted.
 */
#include "public/kyui/httpd/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/server.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

std::vector<std::string> g_syslog;
void sink(int priority, const char* text) {
  EXPECT_EQ(LOG_ERR, priority);
  g_syslog.push_back(text);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct FileLog {
  server* srv = server_init();
  std::string path;
  explicit FileLog(const std::string& p) : path(p) {
    // The expected lines hold UTC times, and tzset makes the C library take up the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    buf_assign_cstr(srv->server_options.errorlog_file, path.c_str());
    srv->loop_time = 1765846800;  // 2025-12-16 01:00:00 UTC
    srv->dont_daemonize = 1;
  }
  ~FileLog() {
    // Closing needs the server object, so it comes before server_free.
    errorlog_close(srv);
    server_free(srv);
  }
};

}  // namespace

TEST(HttpdErrorLog, GoldenLinesWithInjectedClock) {
  zxtest::TempDir dir;
  FileLog log(dir.path() + "/elog.log");
  ASSERT_EQ(0, errorlog_open(log.srv));
  EXPECT_EQ(ERRORLOG_FILE, log.srv->errorlog_mode);
  buffer* b = buf_new_cstr("a\tb\"c");
  // Lower-case letters add a space after their value and upper-case ones do not, so the last three
  // numbers run together as 0-10x00. The null string prints as empty but keeps its space, hex is
  // padded to an even number of digits (0x1ff gives 0x01ff), and the unknown letter q prints
  // nothing.
  errorlog_write(log.srv, "public/kyui/httpd/network", 42, "sbdoxSBDOX ,()<>q", nullptr, b, -7,
                 static_cast<long long>(1) << 40, 0x1ff, "x\ny", b, 0, static_cast<long long>(-1), 0);
  log.srv->loop_time += 1;
  errorlog_write(log.srv, "public/kyui/httpd/server", 7, "ss", "two", "\x01\xfe");
  // Empty pieces between line ends are dropped, so this gives two log lines, a and b, each with
  // the full prefix.
  buffer* text = buf_new_cstr("a\n\nb\r");
  errorlog_write_multiline(log.srv, "public/kyui/httpd/mod_fastcgi", 9, text, "s", "stderr:");
  buf_delete(text);
  buf_delete(b);
  std::string all = slurp(log.path);
  // The first line comes from errorlog_open and holds a source line number of the log code, so it
  // is matched by pattern and the rest exactly.
  size_t eol = all.find('\n');
  ASSERT_NE(std::string::npos, eol);
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      all.substr(0, eol), "2025-12-16 01:00:00: \\(public/kyui/httpd/log\\.[0-9]+\\) server started "))
      << all;
  EXPECT_EQ(
      "2025-12-16 01:00:00: (public/kyui/httpd/network.42)  a\\tb\"c -7 1099511627776 0x01ff "
      "x\\nya\\tb\"c0-10x00 ,()<>\n"
      "2025-12-16 01:00:01: (public/kyui/httpd/server.7) two \\x01\\xfe \n"
      "2025-12-16 01:00:01: (public/kyui/httpd/mod_fastcgi.9) stderr: a\n"
      "2025-12-16 01:00:01: (public/kyui/httpd/mod_fastcgi.9) stderr: b\n",
      all.substr(eol + 1));
  struct stat st;
  ASSERT_EQ(0, stat(log.path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(HttpdErrorLog, SyslogFormAndCyclingFallsBack) {
  zxtest::TempDir dir;
  g_syslog.clear();
  TEST_set_syslog_sink(sink);
  {
    FileLog log(dir.path() + "/sys.log");
    log.srv->server_options.errorlog_use_syslog = 1;
    ASSERT_EQ(0, errorlog_open(log.srv));
    errorlog_write(log.srv, "public/kyui/httpd/request", 3, "sd", "bad", 400);
    // Opening the log already sent one entry, so the message under test is at index 1. It has
    // neither timestamp nor newline.
    ASSERT_EQ(2u, g_syslog.size());
    EXPECT_EQ("(public/kyui/httpd/request.3) bad 400 ", g_syslog[1]);
  }
  g_syslog.clear();
  {
    std::string sub = dir.path() + "/sub";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    FileLog log(sub + "/elog.log");
    ASSERT_EQ(0, errorlog_open(log.srv));
    ASSERT_EQ(0, errorlog_cycle(log.srv));  // reopens
    EXPECT_EQ(ERRORLOG_FILE, log.srv->errorlog_mode);
    // Moving the directory makes the configured path unreachable, while the open descriptor still
    // refers to the moved file. That is why the failure notice is looked for under /moved.
    ASSERT_EQ(0, rename(sub.c_str(), (dir.path() + "/moved").c_str()));
    ASSERT_EQ(0, errorlog_cycle(log.srv));
    EXPECT_EQ(ERRORLOG_SYSLOG, log.srv->errorlog_mode);
    EXPECT_EQ(-1, log.srv->errorlog_fd);
    errorlog_write(log.srv, "public/kyui/httpd/server", 5, "s", "after");
    ASSERT_EQ(1u, g_syslog.size());
    EXPECT_EQ("(public/kyui/httpd/server.5) after ", g_syslog[0]);
    std::string old = slurp(dir.path() + "/moved/elog.log");
    EXPECT_NE(std::string::npos,
              old.find("cycling errorlog '" + sub + "/elog.log' failed: No such file or directory, falling back to syslog()\n"))
        << old;
  }
  TEST_set_syslog_sink(nullptr);
}

// A log "file" that is a named pipe (as /dev/null or /dev/stderr are devices) is never
// renamed at the size cap: only regular files are rotated.
TEST(HttpdErrorLog, OnlyRegularFilesAreRotated) {
  zxtest::TempDir dir;
  const std::string fifo = dir.path() + "/elog.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The read end is opened first, without blocking, because opening a pipe for writing needs a
  // reader to be present.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  size_t drained = 0;
  std::thread drain([&] {
    fcntl(reader, F_SETFL, 0);
    char buf[65536];
    ssize_t r;
    while ((r = read(reader, buf, sizeof buf)) > 0) drained += static_cast<size_t>(r);
  });
  {
    FileLog log(fifo);
    ASSERT_EQ(0, errorlog_open(log.srv));
    EXPECT_EQ(ERRORLOG_FILE, log.srv->errorlog_mode);
    const std::string piece(kLogMaxLine, 'x');
    // The volume has to exceed kLogMaxBytes, or the size cap would not come into play; the drained
    // count confirms it.
    for (int i = 0; i < 1200; ++i) errorlog_write(log.srv, "public/kyui/httpd/server", 1, "s", piece.c_str());
  }  // closed: the reader sees the end
  drain.join();
  close(reader);
  EXPECT_GT(drained, static_cast<size_t>(kLogMaxBytes));
  struct stat st;
  ASSERT_EQ(0, stat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(0, stat((fifo + ".1").c_str(), &st));
}

TEST(HttpdErrorLog, TargetsAndOffMode) {
  zxtest::TempDir dir;
  server* srv = server_init();
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_NONBLOCK));
  // The pipe stands in for the current log, so the failure message can be read back.
  srv->errorlog_fd = p[1];
  EXPECT_EQ(-1, log_open_target(srv, (dir.path() + "/no/such/dir/x.log").c_str()));
  char buf[512] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_NE(nullptr, strstr(buf, "x.log' failed: No such file or directory\n")) << buf;
  srv->errorlog_fd = -1;
  errorlog_write(srv, "f", 1, "s", "dropped");
  // The pipe is non-blocking, so an empty one gives -1 at once instead of hanging the test.
  EXPECT_EQ(-1, read(p[0], buf, sizeof buf));
  close(p[0]);
  close(p[1]);

  // A piped logger reads the lines on its input.
  std::string out = dir.path() + "/piped.txt";
  int fd = log_open_target(srv, ("|cat > '" + out + "'").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(6, log_write_all(fd, "line1\n", 6));
  close(fd);
  // cat runs in its own process, so its output may come late; this waits up to 200 times 10 ms.
  for (int i = 0; i < 200 && slurp(out) != "line1\n"; ++i) usleep(10000);
  EXPECT_EQ("line1\n", slurp(out));
  server_free(srv);
}

TEST(HttpdChildProcess, RunBuffers) {
  buffer* in = buf_new_cstr("hello\n");
  buffer* out = buf_new();
  buffer* err = buf_new();
  // The result is 0 although the command exits with 3: a child's exit status is not treated as a
  // failure to run it.
  ASSERT_EQ(0, proc_run_buffers("tr a-z A-Z; echo oops >&2; exit 3", in, out, err));
  EXPECT_STREQ("HELLO\n", out->ptr);
  EXPECT_STREQ("oops\n", err->ptr);
  buf_clear(out);
  std::string big(200000, 'z');
  // This is more than a Linux pipe holds by default (64 KiB), so the output must be read while the
  // child is still running.
  ASSERT_EQ(0, proc_run_buffers("head -c 200000 /dev/zero | tr '\\0' z", nullptr, out, nullptr));
  EXPECT_EQ(big, std::string(out->ptr, buf_length(out)));
  EXPECT_EQ(big.size(), buf_length(out));
  // A child that does not read its input does not stop the caller.
  buffer* large = buf_new();
  buf_assign(large, big.data(), big.size());
  buf_clear(out);
  EXPECT_EQ(-1, proc_run_buffers("exit 0", large, out, err));
  buf_delete(large);
  buf_delete(in);
  buf_delete(out);
  buf_delete(err);
  time_t sec;
  long nsec;
  EXPECT_EQ(0, log_clock_realtime(&sec, &nsec));
  EXPECT_EQ(0, nsec % 1000);
}

TEST(HttpdChildProcess, WriteAllAndDevNull) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  EXPECT_EQ(3, log_write_all(p[1], "abc", 3));
  // The descriptor keeps its number but leaves the pipe, where abc is still unread; otherwise the
  // read below would return 1.
  ASSERT_EQ(0, fd_to_dev_null(p[0]));
  char c;
  EXPECT_EQ(0, read(p[0], &c, 1));  // /dev/null now
  close(p[0]);
  close(p[1]);
}
