#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/public/kyui/httpd/peer.h"

// The status module's pages against a loopback server.
namespace {

using namespace httpd_test;

const char kStatusConf[] =
    "server.modules = ( \"mod_status\" )\n"
    "status.status-url = \"/server-status\"\n"
    "status.config-url = \"/server-config\"\n"
    "status.statistics-url = \"/server-statistics\"\n";

Response get(int port, const std::string& target) {
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: status.test\r\nConnection: close\r\n\r\n");
  return c.next();
}

// The uptime is whatever second the server is in; the rest is fixed.
std::string without_uptime(std::string s) {
  for (const char* key : {"Uptime: ", "\"Uptime\": "}) {
    const size_t at = s.find(key);
    if (at == std::string::npos) continue;
    const size_t start = at + strlen(key);
    s.replace(start, s.find_first_not_of("0123456789", start) - start, "U");
  }
  return s;
}

// One keep-alive connection after a request and one silent one beside the status request.
// In that order, so that the scoreboard lists them so.
struct TwoPeers {
  Client kept;
  std::unique_ptr<Client> silent;
  explicit TwoPeers(int port) : kept(port) {
    kept.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(200, kept.next().status);
    silent.reset(new Client(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

}  // namespace

TEST(HttpdStatus, AutoAndJsonGoldenOutputs) {
  Site site;
  site.write_conf(kStatusConf);
  Embedded server(site);
  TwoPeers peers(site.port);
  // both pages down one connection, so that no closing record is counted
  Client status(site.port);
  status.send("GET /server-status?auto HTTP/1.1\r\nHost: status.test\r\n\r\n");
  Response r = status.next();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/plain", r.header("content-type"));
  EXPECT_EQ("Total Accesses: 1\nTotal kBytes: 0\nUptime: U\nBusyServers: 3\nIdleServers: 125\nScoreboard: krh" +
                std::string(125, '_') + "\n",
            without_uptime(r.body));

  // Traffic is in rounded kilobytes, and the server adds the bytes sent to it once a second,
  // so the first status page may or may not be in it yet: 0 or 1 of the under 1.5 kB sent.
  const std::string json =
      "{\n\t\"RequestsTotal\": 2,\n\t\"TrafficTotal\": T,\n\t\"Uptime\": U,\n\t\"BusyServers\": 3,\n"
      "\t\"IdleServers\": 125,\n\t\"RequestAverage5s\":0,\n\t\"TrafficAverage5s\":0\n}";
  status.send("GET /server-status?json HTTP/1.1\r\nHost: status.test\r\n\r\n");
  r = status.next();
  EXPECT_EQ("application/javascript", r.header("content-type"));
  std::string body = without_uptime(r.body);
  const std::string traffic = "\"TrafficTotal\": ";
  const size_t at = body.find(traffic);
  ASSERT_NE(std::string::npos, at) << body;
  const char kilobytes = body[at + traffic.size()];
  EXPECT_TRUE(kilobytes == '0' || kilobytes == '1') << body;
  body[at + traffic.size()] = 'T';
  EXPECT_EQ(json, body);
  const struct {
    const char* query;
    bool wrapped;
  } cases[] = {{"jsonp=cb", true}, {"jsonp=cb_2", true}, {"jsonp=1cb", false}, {"jsonp=c-b", false},
               {"jsonp=", false}, {"jsonx", false}};
  for (const auto& k : cases) {
    const std::string body = without_uptime(get(site.port, std::string("/server-status?") + k.query).body);
    const std::string name = k.wrapped ? std::string(k.query).substr(6) : "";
    const size_t start = k.wrapped ? name.size() + 1 : 0;
    EXPECT_EQ(k.wrapped, body.compare(0, start, name + "(") == 0 && body.compare(body.size() - 2, 2, ");") == 0)
        << k.query << "\n" << body;
    EXPECT_EQ(0, body.compare(start, 18, "{\n\t\"RequestsTotal\"")) << k.query;
  }
}

TEST(HttpdStatus, HtmlPageRefreshScalingAndConnectionTable) {
  Site site;
  site.write_conf(std::string(kStatusConf) + "status.enable-sort = \"disable\"\nserver.max-keep-alive-requests = 1000\n");
  Embedded server(site);
  // 999 requests down one connection, then the status page is the 1000th and later the 1001st
  {
    Client c(site.port);
    std::string many;
    for (int i = 0; i < 999; ++i) many += "HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\n";
    c.send(many);
    for (int i = 0; i < 999; ++i) ASSERT_EQ(200, c.next(true).status) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Response r = get(site.port, "/server-status");
  EXPECT_EQ("text/html", r.header("content-type"));
  EXPECT_NE(std::string::npos, r.body.find("<tr><td>Requests</td><td class=\"string\">999  req</td></tr>\n"))
      << r.body;
  EXPECT_EQ(std::string::npos, r.body.find("resort"));
  EXPECT_EQ(std::string::npos, r.body.find("http-equiv"));
  EXPECT_NE(std::string::npos, r.body.find("<h1>Server-Status (httpd/1.0.0)</h1>"));
  EXPECT_NE(std::string::npos, r.body.find("<tr><td>Hostname</td><td class=\"string\">status.test ("));
  EXPECT_NE(std::string::npos, r.body.find("<b>1 connections</b>\nh\n"));
  // the status request's own row: nothing read of a body it does not have, path, query and
  // the URI as received, encoded
  r = get(site.port, "/server-status?refresh=9999999&a=%3Cb%3E");
  EXPECT_NE(std::string::npos, r.body.find("<tr><td class=\"string\">127.0.0.1</td><td class=\"int\">0/0</td>"))
      << r.body;
  EXPECT_NE(std::string::npos, r.body.find("<tr><td>Requests</td><td class=\"string\">1000  req</td></tr>\n"));
  EXPECT_NE(std::string::npos, r.body.find("<meta http-equiv=\"refresh\" content=\"604800\">\n"));
  EXPECT_NE(std::string::npos,
            r.body.find("<td class=\"string\">/server-status?refresh=9999999&#x26;a=%3Cb%3E "
                        "(/server-status?refresh=9999999&#x26;a=%3Cb%3E)</td>"))
      << r.body;
  r = get(site.port, "/server-status?refresh=0");
  EXPECT_EQ(std::string::npos, r.body.find("http-equiv"));
  EXPECT_NE(std::string::npos, r.body.find("<tr><td>Requests</td><td class=\"string\">1 kreq</td></tr>\n"));
}

TEST(HttpdStatus, SortScriptConfigPageAndStatistics) {
  Site site;
  site.write_conf(std::string(kStatusConf) + "server.modules += ( \"mod_expire\" )\n");
  Embedded server(site);
  Response r = get(site.port, "/server-status");
  EXPECT_NE(std::string::npos, r.body.find("function resort(lnk)"));
  EXPECT_NE(std::string::npos, r.body.find("<th class=\"status\"><a href=\"#\" class=\"sortheader\" "
                                           "onclick=\"resort(this);return false;\">Client IP<span "
                                           "class=\"sortarrow\">:</span></a></th>\n"));
  r = get(site.port, "/server-config");
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.body.find("    <td><b>fd-Event-Handler</b></td>\n    <td>poll</td>\n"));
  EXPECT_NE(std::string::npos, r.body.find("<td>indexfile<br />status<br />expire<br />dirlisting<br />staticfile"
                                           "</td>"))
      << r.body;
  r = get(site.port, "/server-statistics");
  EXPECT_EQ(204, r.status);
  EXPECT_EQ("", r.body);
  // a path that only starts like a status URL is an ordinary one
  EXPECT_EQ(404, get(site.port, "/server-status/x").status);
}

// A client's path reaches the connection table as text, never as markup: a download held
// open (the client reads nothing) of a file whose name holds '<' shows the name escaped.
TEST(HttpdStatus, PathsOfOtherConnectionsAreEscaped) {
  Site site;
  zxtest::writeFile(site.root + "/a<b>.bin", std::string(8 << 20, 'z'));
  site.write_conf(std::string(kStatusConf) + "server.http-parseopt-host-strict = \"disable\"\n"
                  "server.http-parseopt-host-normalize = \"disable\"\n");
  Embedded server(site);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // before connect: a small window
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(site.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  Client held(fd, true);
  held.send("GET /a%3Cb%3E.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(held.fill());  // the answer has begun: the download is in progress
  const Response r = get(site.port, "/server-status");
  EXPECT_EQ(std::string::npos, r.body.find("a<b>")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("/a&#x3c;b&#x3e;.bin (/a%3Cb%3E.bin)</td><td class=\"string\">" +
                                           site.root + "/a&#x3c;b&#x3e;.bin</td></tr>"))
      << r.body;
  // and a host name that is not one, which the parser was told to let through
  Client c(site.port);
  c.send("GET /server-status HTTP/1.1\r\nHost: a<i>\r\nConnection: close\r\n\r\n");
  const Response own = c.next();
  ASSERT_EQ(200, own.status);
  EXPECT_NE(std::string::npos, own.body.find("<td>Hostname</td><td class=\"string\">a&#x3c;i&#x3e; (")) << own.body;
  EXPECT_EQ(std::string::npos, own.body.find("a<i>"));
}

TEST(HttpdStatus, NothingAnsweredWithoutUrls) {
  Site site;
  site.write_conf("server.modules = ( \"mod_status\" )\n");
  Embedded server(site);
  EXPECT_EQ(404, get(site.port, "/server-status").status);
  EXPECT_EQ(200, get(site.port, "/").status);
}
