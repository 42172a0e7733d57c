// The access log against real requests to the embedded server: the default line, the
// fields, escaping, cookies, buffering, piped and system-log targets and format errors.
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "public/kyui/httpd/log.h"
#include "tests/public/kyui/httpd/peer.h"

using namespace httpd_test;

namespace {

std::string read_text(const std::string& path) {
  std::string s;
  zxtest::readFile(path, &s);
  return s;
}

// The text in extra has to make the start fail, since a result other than -1 is reported as a test
// failure. The returned error log lets the caller look for the reason.
std::string start_error(const std::string& extra) {
  Site site(extra);
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result()) << extra;
  return site.error_log();
}

std::string modules() { return "server.modules = ( \"mod_accesslog\" )\n"; }

// A newline at the end of the text adds no empty last element, so the size of the result is the
// number of log lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(HttpdAccesslog, DefaultLineOfEveryRequest) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\n");
  {
    Embedded server(site);
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: example.org\r\nReferer: http://r/\r\nUser-Agent: t/1\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
    c.send("GET /missing?\"q\" HTTP/1.1\r\nHost: example.org\r\n\r\n");
    EXPECT_EQ(404, c.next().status);
  }
  // The log is read after the inner scope has ended the server, because lines may stay in its
  // buffer until then.
  const std::vector<std::string> lines = lines_of(read_text(log));
  ASSERT_EQ(2u, lines.size()) << read_text(log);
  // The pattern has to match the whole line, so extra text at either end fails too. The time stamp
  // is checked by shape alone; 200 is the status and 19 the body size.
  const std::regex line(
      R"(127\.0\.0\.1 example\.org - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /index\.html HTTP/1\.1" 200 19 "http://r/" "t/1")");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  // A quote inside the request is written with a backslash, so it cannot be taken for the end of
  // the quoted field. The second request sent neither Referer nor User-Agent, hence the two "-"
  // fields below.
  EXPECT_NE(std::string::npos, lines[1].find(R"("GET /missing?\"q\" HTTP/1.1" 404 )")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(R"( "-" "-")")) << lines[1];
}

TEST(HttpdAccesslog, FieldsOfTheFormat) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  site.write_conf(modules() +
                  "accesslog.filename = \"" + log + "\"\n"
                  "accesslog.format = \"%s|%b|%{Referer}i|%q|%{a}C|%{b}C|%{c}C|%m|%H|%U|%X|%k|%>s|%%|%f|%p|%{Content-Type}o|%{x}e|%l|%n\"\n");
  {
    Embedded server(site);
    Client c(site.port);
    // The blank after b=2 tests that a cookie value is trimmed at its end. Cookie c is absent here
    // and present but empty in the next request; both print as nothing.
    c.send("GET /sub/a.txt?x=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2 \r\n\r\n");
    EXPECT_EQ(200, c.next().status);
    c.send("HEAD /index.html HTTP/1.0\r\nCookie: a=1;b=2 ;c=\r\n\r\n");
    c.next(true);
  }
  const std::vector<std::string> lines = lines_of(read_text(log));
  ASSERT_EQ(2u, lines.size()) << read_text(log);
  // The query prints without its question mark and is left out of %U. "+" stands for a connection
  // that stays open, and %k is 0 for the first request on it.
  EXPECT_EQ("200|5|-|x=1|1|2||GET|HTTP/1.1|/sub/a.txt|+|0|200|%|" + site.root + "/sub/a.txt|" +
                std::to_string(site.port) + "|text/plain|-|-|",
            lines[0]);
  // The same connection makes %k 1 here. HTTP/1.0 without a keep-alive header gives "-" for %X,
  // the HEAD answer counts 0 body bytes, and the missing query is empty while the missing Referer
  // is "-".
  EXPECT_EQ("200|0|-||1|2||HEAD|HTTP/1.0|/index.html|-|1|200|%|" + site.root + "/index.html|" +
                std::to_string(site.port) + "|text/html|-|-|",
            lines[1]);
}

// A value that is there but empty prints as empty; only a missing one is "-" (%u also when empty).
TEST(HttpdAccesslog, EmptyValuesAreNotMissingOnes) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  site.write_conf("server.modules = ( \"mod_setenv\", \"mod_accesslog\" )\n"
                  "setenv.add-environment = ( \"E\" => \"\", \"REMOTE_USER\" => \"\" )\n"
                  "accesslog.filename = \"" + log + "\"\naccesslog.format = \"[%{E}e|%{None}e|%u]\"\n");
  {
    Embedded server(site);
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  // E is set but empty and leaves nothing before the first bar. None is not set, and REMOTE_USER
  // is set but empty; both give "-".
  EXPECT_EQ("[|-|-]\n", read_text(log));
}

TEST(HttpdAccesslog, TimesAndDurations) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\n" +
                  "accesslog.format = \"%{%s}t %{msec}t %{begin:usec}t %{msec_frac}t %D %{ms}T %T\"\n");
  // Taken before the start and again after the stop, so the two whole seconds enclose the times
  // the server can log.
  const time_t before = time(nullptr);
  {
    Embedded server(site);
    Client c(site.port);
    c.send("GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  const time_t after = time(nullptr);
  std::istringstream fields(read_text(log));
  long long sec = 0, msec = 0, begin_us = 0, us = 0, ms = 0, s = 0;
  // Read as text to keep leading zeros: a fraction of 7 ms has to appear as "007", which a number
  // would turn into 7.
  std::string frac;
  fields >> sec >> msec >> begin_us >> frac >> us >> ms >> s;
  EXPECT_GE(sec, before);
  EXPECT_LE(sec, after);
  EXPECT_GE(msec / 1000, before);
  // Both sides are in microseconds: a stamp of 5 ms allows a start of at most 5000 us.
  EXPECT_LE(begin_us, msec * 1000);
  EXPECT_GE(begin_us / 1000000, before);
  EXPECT_EQ(3u, frac.size()) << frac;
  // Even a very quick request has to show at least 1 in microseconds and in milliseconds, while
  // whole seconds may be 0.
  EXPECT_GE(us, 1);
  EXPECT_GE(ms, 1);
  EXPECT_GE(s, 0);
}

TEST(HttpdAccesslog, LinesWithoutTimeWaitForTheEndAndPipesGetEachLine) {
  Site site;
  const std::string log = site.dir.file("alog.log"), piped = site.dir.file("piped.log");
  // The condition gives one path its own target, while the format set outside it still applies
  // there. One connection can thus feed both the buffered file and the pipe.
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\naccesslog.format = \"%r\"\n" +
                  "$HTTP[\"url\"] == \"/sub/a.txt\" { accesslog.filename = \"|cat >> " + piped + "\" }\n");
  {
    Embedded server(site);
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
    c.send("GET /sub/a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
    bool arrived = false;
    // cat writes in a process of its own, so the line may arrive after the answer. The loop allows
    // 100 waits of 20 ms, about 2 seconds, while the server is still running.
    for (int i = 0; i < 100 && !arrived; ++i) {
      arrived = read_text(piped) == "GET /sub/a.txt HTTP/1.1\n";
      if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(arrived) << read_text(piped);
    EXPECT_EQ("", read_text(log));  // buffered: no time stamp, far below 4096 bytes
  }
  // Stopping the server wrote out the buffer. The line that went to the pipe must not appear here
  // as well.
  EXPECT_EQ("GET /index.html HTTP/1.1\n", read_text(log));
}

// Lines are cut and the file is rotated as the error log is: 60 KB request paths cost one
// cut line each, and a log left near its cap by an earlier run moves to "alog.log.1".
TEST(HttpdAccesslog, LinesAreCutAndTheFileRotatedAtItsCap) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  // The parts add up to 12 + (kLogMaxBytes - 1012) + 1, which is 999 bytes below the cap. The
  // first cut line no longer fits, so the rotation has to come before it is written.
  const std::string earlier = "earlier run\n" + std::string(static_cast<size_t>(httpd::kLogMaxBytes) - 1012, 'e') + "\n";
  zxtest::writeFile(log, earlier);
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\n");
  const std::string path = "/" + std::string(60000, 'p');
  {
    Embedded server(site);
    Client c(site.port);
    for (int i = 0; i < 3; ++i) {
      c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(404, c.next().status);
    }
  }
  // The whole earlier text must be in the rotated file, with nothing of the new run added to it.
  EXPECT_TRUE(earlier == read_text(log + ".1"));  // (not printed: 2 MB)
  const std::vector<std::string> lines = lines_of(read_text(log));
  ASSERT_EQ(3u, lines.size()) << read_text(log).size();
  for (const std::string& line : lines) {
    // getline has removed the newline, so kLogMaxLine counts the text with its closing "..." but
    // not the line end.
    EXPECT_EQ(httpd::kLogMaxLine, line.size()) << line.substr(0, 80);
    EXPECT_EQ(0u, line.find("127.0.0.1 x - [")) << line.substr(0, 80);
    EXPECT_EQ("...", line.substr(line.size() - 3));
  }
  struct stat st;
  // One rotation was enough: the three new lines share the fresh file and no second old file
  // exists.
  EXPECT_NE(0, stat((log + ".2").c_str(), &st));
}

// %X: "X" for a request whose client went away before its answer was out. (A piped logger
// gets each line at once.)
TEST(HttpdAccesslog, AnAbortedAnswerIsMarked) {
  Site site;
  const std::string log = site.dir.file("alog.log");
  // 8 MiB is far more than the small receive buffer set below can hold, so the answer cannot be
  // complete when the client leaves.
  zxtest::writeFile(site.root + "/large.bin", std::string(8 << 20, 'z'));
  site.write_conf(modules() + "accesslog.filename = \"|cat >> " + log + "\"\naccesslog.format = \"%X %s %U\"\n");
  Embedded server(site);
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    // Set before connect, because the receive window is agreed on while the connection is made.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(site.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    Client reader(fd, true);
    reader.send("GET /large.bin HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(reader.fill());  // the answer has begun
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset instead
    // of an orderly end, which the server sees as an aborted connection.
    const linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }  // closed with a reset
  Client whole(site.port);
  whole.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(200, whole.next().status);
  bool both = false;
  // The two lines may come in either order, so each is searched for by itself. The limit is 250
  // waits of 20 ms, about 5 seconds.
  for (int i = 0; i < 250 && !both; ++i) {
    const std::string text = read_text(log);
    both = text.find("X 200 /large.bin\n") != std::string::npos && text.find("- 200 /index.html\n") != std::string::npos;
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(both) << read_text(log);
}

// A hang-up writes what is buffered to the file as it was, then opens the path afresh
// (made readable by the owner only) for the lines that follow.
TEST(HttpdAccesslog, HangUpFlushesAndReopensTheFile) {
  Site site;
  const std::string log = site.dir.file("alog.log"), moved = site.dir.file("alog.moved");
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\naccesslog.format = \"%r\"\n");
  // The server runs in a child process here, so the signals below reach it and not the test
  // program.
  const pid_t pid = spawn_server(site.conf_path);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_port(site.port, true));
  {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  // Renaming does not disturb an open descriptor: the server still writes to the same file, now
  // under the moved name, until it reopens the path.
  ASSERT_EQ(0, rename(log.c_str(), moved.c_str()));
  kill(pid, SIGHUP);
  struct stat st;
  bool reopened = false;
  for (int i = 0; i < 250 && !reopened; ++i) {
    reopened = stat(log.c_str(), &st) == 0;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(reopened);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // Read without waiting: once the new file exists, the buffered line must already be in the old
  // one. This checks that the flush comes before the reopen.
  EXPECT_EQ("GET /index.html HTTP/1.1\n", read_text(moved));
  {
    Client c(site.port);
    c.send("GET /sub/a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  kill(pid, SIGTERM);
  int status = 0;
  // The last line has no time stamp and may still be buffered, so the file is read after the
  // process has ended.
  ASSERT_TRUE(exited_within(pid, 5000, &status));
  EXPECT_EQ("GET /sub/a.txt HTTP/1.1\n", read_text(log));
}

// A reopen that failed at one hang-up (a folder stood at the path) leaves the block without
// lines; the next hang-up opens the file again.
TEST(HttpdAccesslog, AFailedReopenIsTriedAgainAtTheNextHangUp) {
  Site site;
  const std::string log = site.dir.file("alog.log"), moved = site.dir.file("alog.moved");
  site.write_conf(modules() + "accesslog.filename = \"" + log + "\"\naccesslog.format = \"%r\"\n");
  const pid_t pid = spawn_server(site.conf_path);
  ASSERT_GT(pid, 0);
  // When the child has already been waited for, kill fails and waitpid is skipped.
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } stop{pid};  // also when an assertion ends the test early
  ASSERT_TRUE(wait_for_port(site.port, true));
  auto request = [&](const char* path) {
    Client c(site.port);
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status) << path;
  };
  ASSERT_EQ(0, rename(log.c_str(), moved.c_str()));
  // A folder at the log path cannot be opened for writing, which makes the first reopen fail.
  ASSERT_EQ(0, mkdir(log.c_str(), 0700));
  kill(pid, SIGHUP);
  // One deadline covers both waits below, so together they take about 10 seconds at most.
  const auto until = Clock::now() + std::chrono::seconds(10);
  // The message shows that the first signal has been handled. Removing the folder earlier could
  // let that reopen succeed, and the test would miss the failure case.
  while (site.error_log().find("cycling access-log failed:") == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(std::string::npos, site.error_log().find("cycling access-log failed:")) << site.error_log();
  request("/index.html");  // no file to take it
  ASSERT_EQ(0, rmdir(log.c_str()));
  kill(pid, SIGHUP);
  struct stat st;
  while (stat(log.c_str(), &st) != 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop also ends at the deadline, so this tells a reopened file from a timeout.
  ASSERT_EQ(0, stat(log.c_str(), &st));
  request("/sub/a.txt");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(exited_within(pid, 5000, &status));
  // The request made while no file was open is lost for good: it was answered with 200, but its
  // line is not kept for the later file.
  EXPECT_EQ("GET /sub/a.txt HTTP/1.1\n", read_text(log));
}

// The sink lambda captures nothing, so it needs a global to store its records in. The test clears
// it first.
std::vector<std::pair<int, std::string>> g_syslog;

TEST(HttpdAccesslog, SystemLogTakesTheLineAtItsLevel) {
  Site site;
  site.write_conf(modules() + "accesslog.use-syslog = \"enable\"\naccesslog.syslog-level = 3\n" +
                  "accesslog.format = \"%m %U %s\"\n");
  g_syslog.clear();
  // Set before the server starts and removed after it has stopped, so that it covers the whole run
  // and no later one.
  httpd::TEST_set_syslog_sink([](int priority, const char* text) { g_syslog.push_back({priority, text}); });
  {
    Embedded server(site);
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  httpd::TEST_set_syslog_sink(nullptr);
  // The configured level 3 arrives as the priority, and the text has no newline at its end.
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{3, "GET /index.html 200"}}), g_syslog);
}

TEST(HttpdAccesslog, FormatErrorsStopTheStart) {
  // Each case pairs a format with a part of the message it must cause. The cases cover unknown
  // letters, formats that break off, empty or unclosed braces, and bad time settings.
  const struct {
    const char* format;
    const char* error;
  } cases[] = {
      {"%z", "% has to be followed by a valid format-specifier"},
      {"abc %", "% has to be followed by a format-specifier"},
      {"%{Referer}", "%{...} has to be followed by a format-specifier"},
      {"%{Referer", "%{ has to be terminated by a }"},
      {"%{}i", "%{...} has to be contain a string"},
      {"%{x}z", "%{...} has to be followed by a valid format-specifier"},
      {"%<z", "%< and %> have to be followed by a valid format-specifier"},
      {"%{bogus}t", "constant string for time format (misspelled token? or missing '%'):"},
      {"%{begin:}t", "constant string for time format (misspelled token? or missing '%'):"},
      {"%{end:}t", "constant string for time format (misspelled token? or missing '%'):"},
      {"%t %{%H}t", "you may not use strftime timestamp format %{}t twice in the same access log:"},
      {"%{min}T", "invalid time unit in %{UNIT}T:"},
  };
  for (const auto& c : cases) {
    const std::string log = start_error(modules() + "accesslog.format = \"" + c.format + "\"\n");
    EXPECT_NE(std::string::npos, log.find(c.error)) << c.format << "\n" << log;
    // Messages about time formats and units contain "time" and are not checked for the second
    // message. "%z" has no such word in its error, so both texts are required.
    if (std::string(c.error).find("time") == std::string::npos) {
      EXPECT_NE(std::string::npos, log.find("parsing accesslog-definition failed:")) << c.format;
    }
  }
}
