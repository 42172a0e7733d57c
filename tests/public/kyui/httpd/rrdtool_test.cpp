#include <gtest/gtest.h>

#include <atomic>
#include <string>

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

// Reports the minute and waits until the trigger has taken it.
void pass_minute(long m) {
  fake_minute = m;
  for (int i = 0; i < 100 && fake_minute != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string rrd(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"rrdtool"};
  full.insert(full.end(), args.begin(), args.end());
  std::string out;
  run_program(full, &out);
  return out;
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
  pass_minute(1);
  std::string info = rrd({"info", db});
  EXPECT_NE(std::string::npos, info.find("step = 60")) << info << site.error_log();
  EXPECT_NE(std::string::npos, info.find("ds[Requests].last_ds = \"3\"")) << info;
  for (int i = 0; i < 2; ++i) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // rrdtool takes one update a second
  pass_minute(2);
  info = rrd({"info", db});
  EXPECT_NE(std::string::npos, info.find("ds[Requests].last_ds = \"2\"")) << info << site.error_log();
  const size_t out = info.find("ds[OutOctets].last_ds = \"");
  ASSERT_NE(std::string::npos, out);
  EXPECT_GT(atol(info.c_str() + out + 25), 2 * static_cast<long>(site.page.size()));
  EXPECT_NE(std::string::npos, rrd({"fetch", db, "AVERAGE"}).find("InOctets"));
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
  pass_minute(1);
  // the program holds the command unanswered: clients are served meanwhile
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(std::string::npos, site.error_log().find("statistics are off"));
  for (int i = 0; i < 80 && site.error_log().find("statistics are off") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(std::string::npos, site.error_log().find("statistics are off"));
  Client c(site.port);
  c.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
}

TEST(HttpdRrdtool, FetchShowsTheCountedRequestsAndBytes) {
  ClockScope clock;
  Site site;
  const std::string db = site.dir.file("fetch.rrd");
  const long start = (static_cast<long>(time(nullptr)) / 60) * 60 - 120;
  rrd({"create", db, "--start", std::to_string(start), "--step", "60", "DS:InOctets:ABSOLUTE:600:U:U",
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
  pass_minute(1);
  // a later update past the next step boundary closes the interval of the counts
  const long boundary = (static_cast<long>(time(nullptr)) / 60 + 1) * 60;
  while (time(nullptr) < boundary + 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pass_minute(2);
  const std::string rows = rrd({"fetch", db, "AVERAGE", "-s", std::to_string(start), "-e", std::to_string(boundary)});
  double in = 0, out = 0, requests = 0;
  size_t pos = 0;
  while ((pos = rows.find(": ", pos)) != std::string::npos) {
    pos += 2;
    double v[3];
    if (sscanf(rows.c_str() + pos, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3 && v[0] == v[0]) {
      in += v[0] * 60;
      out += v[1] * 60;
      requests += v[2] * 60;
    }
  }
  EXPECT_NEAR(4.0, requests, 0.01) << rows << site.error_log();
  EXPECT_NEAR(4.0 * static_cast<double>(request.size()), in, 0.5) << rows;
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
  pass_minute(1);
  std::string info_all, info_sub;
  for (int i = 0; i < 20; ++i) {
    info_all = rrd({"info", all});
    info_sub = rrd({"info", sub});
    if (info_sub.find("last_ds") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(std::string::npos, info_all.find("ds[Requests].last_ds = \"2\"")) << info_all << site.error_log();
  EXPECT_NE(std::string::npos, info_sub.find("ds[Requests].last_ds = \"3\"")) << info_sub << site.error_log();
}
