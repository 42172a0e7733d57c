#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>

#include "public/kyui/httpd/httpd.h"
#include "public/kyui/httpd/plugin.h"
#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TestPaths.h"

// Traffic statistics through Debian's rrdtool, with the module's clock faked a minute at a time.
namespace {

using namespace httpd_test;

std::atomic<long> fake_minute{0};  // the next whole minute to report once, 0: none

time_t fake_clock() {
  const long m = fake_minute.exchange(0);
  return m ? static_cast<time_t>(m * 60) : static_cast<time_t>(61);
}

std::string rrd(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"rrdtool"};
  full.insert(full.end(), args.begin(), args.end());
  std::string out;
  run_program(full, &out);
  return out;
}

// The time (whole seconds) of the database's last update that carried values; 0 when it
// has none, is empty or does not exist.
long last_values_time(const std::string& db) {
  struct stat st;
  if (stat(db.c_str(), &st) != 0 || st.st_size == 0) return 0;
  const std::string out = rrd({"lastupdate", db});
  const size_t colon = out.rfind(": ");
  if (colon == std::string::npos || out.find(" U", colon) != std::string::npos) return 0;
  const size_t line = out.rfind('\n', colon);
  return atol(out.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// Polls every few milliseconds until done() holds or ten seconds have passed.
template <class F>
bool within_ten_seconds(F done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reports the minute and waits until the trigger has taken it (the module has then sent
// its command) and, given a database, until the minute's round has ended and the database
// holds a newer update. The database is read only between rounds: a reader's lock while the
// program updates it makes that update fail, which switches the statistics off.
bool pass_minute(long m, const std::string& db = "") {
  const unsigned long rounds = httpd::TEST_rrd_rounds_ended();
  const long before = db.empty() ? 0 : last_values_time(db);
  fake_minute = m;
  if (!within_ten_seconds([] { return fake_minute == 0; })) return false;
  if (db.empty()) return true;
  return within_ten_seconds([&] { return httpd::TEST_rrd_rounds_ended() > rounds; }) && last_values_time(db) > before;
}

// Waits until the wall clock is past the second of the database's last update, so that the
// next update is a later one.
bool next_second(const std::string& db) {
  const long last = last_values_time(db);
  return last > 0 && within_ten_seconds([&] { return time(nullptr) > last; });
}

struct ClockScope {
  ClockScope() { httpd::rrd_test_clock = fake_clock; }
  ~ClockScope() { httpd::rrd_test_clock = nullptr; }
};

}  // namespace

TEST(HttpdRrdtool, TwoMinutesOfCounts) {
  ClockScope clock;
  Site site;
  const std::string db = site.dir.file("traffic.rrd");
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"/usr/bin/rrdtool\"\n"
                  "rrdtool.db-name = \"" + db + "\"\n");
  Embedded server(site);
  for (int i = 0; i < 3; ++i) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  ASSERT_TRUE(pass_minute(1, db)) << site.error_log();
  std::string info = rrd({"info", db});
  EXPECT_NE(std::string::npos, info.find("step = 60")) << info << site.error_log();
  EXPECT_NE(std::string::npos, info.find("ds[Requests].last_ds = \"3\"")) << info;
  for (int i = 0; i < 2; ++i) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  ASSERT_TRUE(next_second(db));  // rrdtool takes one update a second
  ASSERT_TRUE(pass_minute(2, db)) << site.error_log();
  info = rrd({"info", db});
  EXPECT_NE(std::string::npos, info.find("ds[Requests].last_ds = \"2\"")) << info << site.error_log();
  const size_t out = info.find("ds[OutOctets].last_ds = \"");
  ASSERT_NE(std::string::npos, out);
  EXPECT_GT(atol(info.c_str() + out + 25), 2 * static_cast<long>(site.page.size()));
  EXPECT_NE(std::string::npos, rrd({"fetch", db, "AVERAGE"}).find("InOctets"));
  EXPECT_EQ(std::string::npos, site.error_log().find("DEPRECATED")) << site.error_log();  // the global program path
}

TEST(HttpdRrdtool, ConfigurationErrors) {
  Site site;
  struct Case {
    std::string conf;
    const char* message;
  };
  const Case cases[] = {
      {"", "rrdtool.binary has to be set"},
      {"$HTTP[\"host\"] == \"x\" { rrdtool.binary = \"/usr/bin/rrdtool\" }\n",
       "rrdtool.binary can only be set as a global option."},
  };
  for (const Case& k : cases) {
    site.write_conf("server.modules = ( \"mod_rrdtool\" )\n" + k.conf);
    remove(site.dir.file("error.log").c_str());
    std::string out;
    EXPECT_NE(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-f", site.conf_path}, &out));
    EXPECT_NE(std::string::npos, site.error_log().find(k.message)) << site.error_log();
  }
}

TEST(HttpdRrdtool, SilentProgramSwitchesStatisticsOff) {
  ClockScope clock;
  Site site;
  const std::string prog = site.dir.file("silent.sh");
  zxtest::writeFile(prog, "#!/bin/sh\nexec sleep 30\n");
  chmod(prog.c_str(), 0755);
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"" + prog + "\"\n"
                  "rrdtool.db-name = \"" + site.dir.file("x.rrd") + "\"\n");
  Embedded server(site);
  ASSERT_TRUE(pass_minute(1));
  // the program holds the command unanswered: clients are served meanwhile, before the
  // server gives up on it
  for (int i = 0; i < 3; ++i) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  EXPECT_EQ(std::string::npos, site.error_log().find("statistics are off"));
  within_ten_seconds([&] { return site.error_log().find("statistics are off") != std::string::npos; });
  EXPECT_NE(std::string::npos, site.error_log().find("statistics are off"));
  Client c(site.port);
  c.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
}

TEST(HttpdRrdtool, FetchShowsTheCountedRequestsAndBytes) {
  ClockScope clock;
  Site site;
  const std::string db = site.dir.file("fetch.rrd");
  // A database of the test's own with one-second steps: its intervals close within seconds,
  // not at the next whole minute.
  const long start = static_cast<long>(time(nullptr)) - 120;
  rrd({"create", db, "--start", std::to_string(start), "--step", "1", "DS:InOctets:ABSOLUTE:600:U:U",
       "DS:OutOctets:ABSOLUTE:600:U:U", "DS:Requests:ABSOLUTE:600:U:U", "RRA:AVERAGE:0.5:1:600"});
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"/usr/bin/rrdtool\"\n"
                  "rrdtool.db-name = \"" + db + "\"\n");
  Embedded server(site);
  const std::string request = "GET /index.html HTTP/1.0\r\n\r\n";
  long out_bytes = 0;
  for (int i = 0; i < 4; ++i) {
    Client c(site.port);
    c.send(request);
    Response r = c.next();
    EXPECT_EQ(200, r.status);
    out_bytes += static_cast<long>(r.body.size());
  }
  ASSERT_TRUE(pass_minute(1, db)) << site.error_log();
  // a later update past the next step boundary closes the interval of the counts
  const long boundary = last_values_time(db) + 1;
  ASSERT_TRUE(within_ten_seconds([&] { return time(nullptr) >= boundary + 1; }));
  ASSERT_TRUE(pass_minute(2, db)) << site.error_log();
  const std::string rows = rrd({"fetch", db, "AVERAGE", "-s", std::to_string(start), "-e", std::to_string(boundary)});
  double in = 0, out = 0, requests = 0, in_row = 0, requests_row = 0;
  size_t pos = 0;
  while ((pos = rows.find(": ", pos)) != std::string::npos) {
    pos += 2;
    double v[3];
    if (sscanf(rows.c_str() + pos, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3 && v[0] == v[0]) {
      in += v[0];  // rates per second over one-second rows
      out += v[1];
      requests += v[2];
      in_row = std::max(in_row, v[0]);
      requests_row = std::max(requests_row, v[2]);
    }
  }
  // The counts' update falls within a second: the row it ends in holds only its share of
  // that second, the rest going with the next update's zero counts. Up to one row's worth
  // is missing from the sum.
  EXPECT_NEAR(4.0, requests, 0.01 + requests_row) << rows << site.error_log();
  EXPECT_LE(requests, 4.0 + 0.01) << rows;
  EXPECT_NEAR(4.0 * static_cast<double>(request.size()), in, 0.5 + in_row) << rows;
  EXPECT_GT(out, static_cast<double>(out_bytes));  // the bodies and their headers
}

// Two databases: a conditional block's requests count only into its own, and both are
// created and updated in one minute's round.
TEST(HttpdRrdtool, ConditionalBlockCountsIntoItsOwnDatabase) {
  ClockScope clock;
  Site site;
  const std::string all = site.dir.file("all.rrd"), sub = site.dir.file("sub.rrd");
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"/usr/bin/rrdtool\"\n"
                  "rrdtool.db-name = \"" + all + "\"\n"
                  "$HTTP[\"url\"] == \"/sub/a.txt\" { rrdtool.db-name = \"" + sub + "\" }\n");
  Embedded server(site);
  const char* targets[] = {"/index.html", "/sub/a.txt", "/sub/a.txt", "/sub/a.txt", "/index.html"};
  for (const char* t : targets) {
    Client c(site.port);
    c.send(std::string("GET ") + t + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status) << t;
  }
  // the module updates the databases in the order of their blocks: the conditional one last
  ASSERT_TRUE(pass_minute(1, sub)) << site.error_log();
  const std::string info_all = rrd({"info", all});
  const std::string info_sub = rrd({"info", sub});
  EXPECT_NE(std::string::npos, info_all.find("ds[Requests].last_ds = \"2\"")) << info_all << site.error_log();
  EXPECT_NE(std::string::npos, info_sub.find("ds[Requests].last_ds = \"3\"")) << info_sub << site.error_log();
}

// A program that has closed its input and ended, or one that cannot be run: the server
// starts and serves all the same, the minute's command fails in the log, the round ends
// the trigger with an error, and no SIGPIPE ends the process the server is embedded in.
TEST(HttpdRrdtool, ProgramThatIsGoneFailsOnlyItsCommands) {
  ClockScope clock;
  Site site;
  const std::string prog = site.dir.file("gone.sh"), ended = site.dir.file("ended");
  zxtest::writeFile(prog, "#!/bin/sh\nexec 0<&-\ntouch " + ended + "\nexit 0\n");
  chmod(prog.c_str(), 0755);
  for (const std::string& binary : {prog, site.dir.file("no-such-program")}) {
    site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"" + binary + "\"\n"
                    "rrdtool.db-name = \"" + site.dir.file("x.rrd") + "\"\n");
    remove(site.dir.file("error.log").c_str());
    Embedded server(site);
    if (binary == prog) {
      // its end of the pipe is closed before the minute comes
      ASSERT_TRUE(within_ten_seconds([&] { return access(ended.c_str(), F_OK) == 0; }));
    }
    ASSERT_TRUE(pass_minute(1)) << binary;
    EXPECT_TRUE(within_ten_seconds([&] {
      const std::string log = site.error_log();
      // the command's write fails, or it went before the program ended: an empty reply
      return log.find("rrdtool-write: failed") != std::string::npos ||
             log.find("rrdtool-response: create ") != std::string::npos;
    })) << binary << "\n" << site.error_log();
    // the failed round ends the next trigger with an error
    EXPECT_TRUE(within_ten_seconds([&] { return site.error_log().find("one of the triggers failed") != std::string::npos; }))
        << binary << "\n" << site.error_log();
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status) << binary;
  }
}

// The program gets its two pipes as standard input and output and none of the
// descriptors of the process the server runs in.
TEST(HttpdRrdtool, ProgramGetsOnlyItsPipes) {
  Site site;
  const std::string prog = site.dir.file("list.sh"), listing = site.dir.file("fds");
  zxtest::writeFile(prog, "#!/bin/sh\nls /proc/self/fd > " + listing + ".tmp\nmv " + listing + ".tmp " + listing +
                              "\nexec /usr/bin/rrdtool -\n");
  chmod(prog.c_str(), 0755);
  const int kept = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_EQ(200, dup2(kept, 200));
  close(kept);
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"" + prog + "\"\n");
  {
    Embedded server(site);
    std::string fds;
    EXPECT_TRUE(within_ten_seconds([&] { return zxtest::readFile(listing, &fds); }));
    std::set<std::string> open_fds;
    std::istringstream lines(fds);
    for (std::string l; std::getline(lines, l);) open_fds.insert(l);
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(1u, open_fds.count(fd)) << fds;
    EXPECT_EQ(0u, open_fds.count("200")) << fds;
  }
  close(200);
}

// The database check of a minute: an empty file is created again, a directory is refused
// and ends the minute's round.
TEST(HttpdRrdtool, EmptyDatabaseIsCreatedAndADirectoryRefused) {
  ClockScope clock;
  Site site;
  const std::string empty = site.dir.file("empty.rrd"), dir = site.dir.file("dir.rrd");
  zxtest::writeFile(empty, "");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"/usr/bin/rrdtool\"\n"
                  "rrdtool.db-name = \"" + empty + "\"\n"
                  "$HTTP[\"url\"] == \"/sub/a.txt\" { rrdtool.db-name = \"" + dir + "\" }\n");
  Embedded server(site);
  ASSERT_TRUE(pass_minute(1, empty)) << site.error_log();
  EXPECT_NE(std::string::npos, rrd({"info", empty}).find("step = 60"));
  EXPECT_TRUE(within_ten_seconds(
      [&] { return site.error_log().find("not a regular file: " + dir) != std::string::npos; }))
      << site.error_log();
  EXPECT_TRUE(within_ten_seconds([&] { return site.error_log().find("one of the triggers failed") != std::string::npos; }))
      << site.error_log();
}

// A program that takes the first command and ends without a reply: its closed output is an
// empty reply, and its pipes, which report their end for ever, cost the server no passes:
// it sleeps between seconds as without the module.
TEST(HttpdRrdtool, ProgramThatEndedIsAnEmptyReplyAndCostsNoPasses) {
  ClockScope clock;
  Site site;
  const std::string prog = site.dir.file("once.sh");
  zxtest::writeFile(prog, "#!/bin/sh\nread command\nexit 0\n");
  chmod(prog.c_str(), 0755);
  site.write_conf("server.modules = ( \"mod_rrdtool\" )\nrrdtool.binary = \"" + prog + "\"\n"
                  "rrdtool.db-name = \"" + site.dir.file("x.rrd") + "\"\n");
  Embedded server(site);
  ASSERT_TRUE(pass_minute(1));
  ASSERT_TRUE(within_ten_seconds([&] { return site.error_log().find("rrdtool-response: create ") != std::string::npos; }))
      << site.error_log();
  EXPECT_EQ(std::string::npos, site.error_log().find("rrdtool-read: failed")) << site.error_log();
  const httpd::httpd_loop_counts before = httpd::TEST_httpd_loop_counts();
  ASSERT_TRUE(within_ten_seconds([&] { return httpd::TEST_httpd_loop_counts().seconds >= before.seconds + 3; }));
  const httpd::httpd_loop_counts after = httpd::TEST_httpd_loop_counts();
  EXPECT_LT(after.passes - before.passes, 10 * (after.seconds - before.seconds)) << site.error_log();
  // the next minute's command finds the program gone
  ASSERT_TRUE(pass_minute(2));
  EXPECT_TRUE(within_ten_seconds([&] { return site.error_log().find("rrdtool-write: failed") != std::string::npos; }))
      << site.error_log();
  Client c(site.port);
  c.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
}
