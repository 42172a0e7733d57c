// The remote view's server thread with the real page archive and configuration template,
// the "/query.cgi" answers and the captures kept in the web root, through curl on loopback.
#include "application/remoteview/httpServerNode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <mutex>
#include <thread>

#include "engine/base/LogSink.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/httpd.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "0123456789abcdef0123456789abcdef";

std::string md5Hex(const std::string& text) {
  httpd::md5_context ctx;
  httpd::md5_init(&ctx);
  httpd::md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char d[16];
  httpd::md5_final(d, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The server thread's parameters as start makes them, on a port, with the test's password.
std::string parametersFor(const std::string& home, const std::string& port, bool lan = false) {
  std::string p;
  KyUI::UIJson::setJsonValue(p, "errorlog", home + "/elog.log", true);
  KyUI::UIJson::setJsonValue(p, "accessLog", home + "/alog.log", true);
  KyUI::UIJson::setJsonValue(p, "port", port, true);
  KyUI::UIJson::setJsonValue(p, "root", home + "/Documents/dr/http/www/", true);
  KyUI::UIJson::setJsonValue(p, "config", zxtest::binaryPath(ZX_HTTPD_CONF), true);
  KyUI::UIJson::setJsonValue(p, "www", zxtest::binaryPath(ZX_WWW_ZIP), true);
  KyUI::UIJson::setJsonValue(p, "width", "64", true);
  KyUI::UIJson::setJsonValue(p, "height", "48", true);
  KyUI::UIJson::setJsonValue(p, "htdigest", home + "/Documents/dr/http/htdigest", true);
  KyUI::UIJson::setJsonValue(p, "ha1", md5Hex(std::string("viewer:Zerbanix remote view:") + kPassword), true);
  KyUI::UIJson::setJsonValue(p, "lan", lan ? "1" : "0", true);
  return p;
}

// Whether two "r,g,b" texts differ by at most 16 in every channel (the browser's colour
// handling moves a channel by a few steps).
bool nearColour(const std::string& a, const std::string& b) {
  int x[3] = {-999, -999, -999}, y[3] = {999, 999, 999};
  if (std::sscanf(a.c_str(), "%d,%d,%d", &x[0], &x[1], &x[2]) != 3 ||
      std::sscanf(b.c_str(), "%d,%d,%d", &y[0], &y[1], &y[2]) != 3)
    return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(x[i] - y[i]) > 16) return false;
  return true;
}

// The engine's log lines (the engine prints none itself).
std::mutex s_logMutex;
std::vector<std::string> s_logLines;
void keepLogLine(const char* line) {
  std::lock_guard<std::mutex> lock(s_logMutex);
  s_logLines.push_back(line);
}
bool logged(const std::string& line) {
  std::lock_guard<std::mutex> lock(s_logMutex);
  return std::find(s_logLines.begin(), s_logLines.end(), line) != s_logLines.end();
}

int modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class RemoteViewPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
    ge::PoolManager::getInstance();
    ge::FileUtils::getInstance()->setWritablePath(home_.path() + "/Documents/");
    port_ = zxtest::freeLoopbackPort();
    root_ = home_.path() + "/Documents/dr/http/www/";
    const std::string p = parametersFor(home_.path(), std::to_string(port_));
    httpServerNode::TEST_resetNames();
    {
      std::lock_guard<std::mutex> lock(s_logMutex);
      s_logLines.clear();
    }
    ge::TEST_setLogSink(keepLogLine);
    server_ = std::thread([p] { httpServerNode::startHttpServer(p); });
    ASSERT_TRUE(zxtest::waitForLoopbackPort(port_, 20));
  }
  void TearDown() override {
    if (server_.joinable()) {
      httpd::httpd_stop(false);
      server_.join();
    }
    ge::FileUtils::getInstance()->setWritablePath("");
    ge::TEST_setLogSink(nullptr);
  }
  // The body (and status) of a GET with the viewer's login, or with the given curl options.
  std::string get(const std::string& path, int* status = nullptr,
                  std::vector<std::string> login = {"--digest", "-u", std::string("viewer:") + kPassword}) {
    std::vector<std::string> args{"curl", "-s", "-w", "\n%{http_code}"};
    args.insert(args.end(), login.begin(), login.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    const zxtest::RunResult r = zxtest::run(args, 20);
    const size_t end = r.output.rfind('\n');
    if (status) *status = std::atoi(r.output.c_str() + end + 1);
    return r.output.substr(0, end);
  }

  zxtest::TempHome home_;
  int port_ = 0;
  std::string root_;
  std::thread server_;
};

TEST_F(RemoteViewPeer, ThePageTheBackgroundAndTheNewestCapture) {
  EXPECT_TRUE(logged("HTTP Service is ready"));
  int status = 0;
  EXPECT_EQ("", get("/query.cgi", &status));  // before any capture
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, get("/").find("query.cgi"));
  EXPECT_EQ("PNG 64x48", zxtest::run({"identify", "-format", "%m %wx%h", root_ + "bk.png"}).output);
  EXPECT_TRUE(fs::exists(root_ + "../1.tmp"));

  // The archive is found through the search paths, as the program's "http" one.
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::vector<std::string> paths = files->getSearchPaths();
  files->addSearchPath(fs::path(zxtest::binaryPath(ZX_WWW_ZIP)).parent_path().string() + "/");
  httpServerNode* node = httpServerNode::create();
  files->setSearchPaths(paths);
  ASSERT_NE(nullptr, node);
  node->retain();
  EXPECT_EQ(httpServerNode::kName, node->getName());
  EXPECT_EQ(root_, node->documentRoot()) << node->parameters();
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    const std::string name = std::to_string(1000 + i) + ".png";
    ASSERT_TRUE(zxtest::writeFile(root_ + name, "png " + std::to_string(i)));
    node->addSavedCapture(root_ + name);
    names.push_back(name);
  }
  // Two answers after one capture name the same file.
  EXPECT_EQ("/1016.png", get("/query.cgi"));
  EXPECT_EQ("/1016.png", get("/query.cgi"));
  EXPECT_EQ("png 16", get("/1016.png"));
  // Every path asks for the login: none, a wrong password, Basic or another user give 401
  // and no byte of the capture.
  const std::vector<std::vector<std::string>> refused{
      {}, {"--digest", "-u", "viewer:wrong"}, {"--basic", "-u", std::string("viewer:") + kPassword},
      {"--digest", "-u", std::string("admin:") + kPassword}};
  for (const std::string path : {"/1016.png", "/query.cgi", "/", "/bk.png"})
    for (const auto& login : refused) {
      const std::string body = get(path, &status, login);
      EXPECT_EQ(401, status) << path << " " << login.size();
      EXPECT_EQ(std::string::npos, body.find("png 16")) << path;
    }
  // A login seen on the wire does not open the door a second time.
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/1016.png";
  const std::string seen =
      zxtest::run({"curl", "-s", "-v", "-o", "/dev/null", "--digest", "-u", std::string("viewer:") + kPassword, url}, 20)
          .output;
  const size_t at = seen.rfind("> Authorization: Digest ");
  ASSERT_NE(std::string::npos, at) << seen;
  const std::string header = seen.substr(at + 2, seen.find('\r', at) - at - 2);
  const zxtest::RunResult replayed = zxtest::run({"curl", "-s", "-w", "\n%{http_code}", "-H", header, url}, 20);
  EXPECT_EQ("401", replayed.output.substr(replayed.output.rfind('\n') + 1)) << header;
  EXPECT_EQ(std::string::npos, replayed.output.find("png 16"));
  for (int i = 0; i < 17; ++i) EXPECT_EQ(i >= 2, fs::exists(root_ + names[i])) << names[i];
  // Another script that reaches the hook answers nothing.
  ASSERT_TRUE(zxtest::writeFile(root_ + "other.cgi", ""));
  EXPECT_EQ("", get("/other.cgi", &status));
  EXPECT_EQ(200, status);
  EXPECT_FALSE(logged("HTTP Service closed"));
  node->cleanup();  // the capture loop never ran: returns at once
  EXPECT_TRUE(logged("HTTP Service closed"));
  node->release();
  httpd::httpd_stop(false);
  server_.join();
  std::string log;
  zxtest::readFile(home_.path() + "/alog.log", &log);
  EXPECT_NE(std::string::npos, log.find("\"GET /query.cgi HTTP/1.1\" 200")) << log;
}

// An answer that cannot be allocated is an empty one; the server goes on serving.
TEST_F(RemoteViewPeer, AnAnswerWithoutMemoryIsEmpty) {
  httpServerNode* node = httpServerNode::create();
  ASSERT_NE(nullptr, node);
  node->retain();
  ASSERT_TRUE(zxtest::writeFile(root_ + "3000.png", "png"));
  node->addSavedCapture(root_ + "3000.png");
  httpServerNode::TEST_failAllocations(true);
  int status = 0;
  EXPECT_EQ("", get("/query.cgi", &status));
  EXPECT_EQ(200, status);
  httpServerNode::TEST_failAllocations(false);
  EXPECT_EQ("/3000.png", get("/query.cgi", &status));
  EXPECT_EQ(200, status);
  node->release();
}

// A real browser with the login shows the newest capture over the page, and the next one
// after a change (the refusals without the login are curl's above).
TEST_F(RemoteViewPeer, ABrowserWithTheLoginShowsTheNewestCapture) {
  if (!zxtest::haveProgram("chromium") || !zxtest::haveProgram("convert")) GTEST_SKIP() << "chromium, convert";
  httpServerNode* node = httpServerNode::create();
  ASSERT_NE(nullptr, node);
  node->retain();
  const std::string shot = home_.path() + "/shot.png";
  // The screenshot's centre as "r,g,b".
  // A profile of its own for each run: a browser still closing holds its profile, and
  // the next one started on it hands the address over and shoots nothing.
  int runs = 0;
  auto browse = [&](const std::string& userinfo) {
    std::remove(shot.c_str());
    const std::string profile = home_.path() + "/chromium-" + std::to_string(++runs);
    zxtest::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--user-data-dir=" + profile,
                 "--window-size=320,240", "--virtual-time-budget=4000", "--screenshot=" + shot,
                 "http://" + userinfo + "127.0.0.1:" + std::to_string(port_) + "/"},
                90);
    return zxtest::run({"convert", shot, "-gravity", "center", "-crop", "1x1+0+0", "-depth", "8", "-format",
                        "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"},
                       20)
        .output;
  };
  const std::string login = std::string("viewer:") + kPassword + "@";
  for (const auto& [name, colour, rgb] : {std::tuple{"2000.png", "#d02030", "208,32,48"},
                                          std::tuple{"2001.png", "#2040c0", "32,64,192"}}) {
    ASSERT_EQ(0, zxtest::run({"convert", "-size", "64x48", std::string("xc:") + colour, root_ + name}).exitCode);
    node->addSavedCapture(root_ + name);
    std::string log;
    const std::string seen = browse(login);
    EXPECT_TRUE(nearColour(rgb, seen)) << name << " " << seen << "\n"
                                       << (zxtest::readFile(home_.path() + "/alog.log", &log), log);
  }
  node->cleanup();
  node->release();
}

// A home folder reached through a symbolic link (as many are) is served: the rule against
// links holds below the web root only, where a planted link still gets 403.
TEST(RemoteViewConfig, AHomeBehindASymbolicLinkIsServed) {
  if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
  zxtest::TempHome home;
  zxtest::TempDir elsewhere;
  ge::PoolManager::getInstance();
  const std::string linked = elsewhere.file("home");
  ASSERT_EQ(0, symlink(home.path().c_str(), linked.c_str()));
  ge::FileUtils::getInstance()->setWritablePath(linked + "/Documents/");
  const int port = zxtest::freeLoopbackPort();
  httpServerNode::TEST_resetNames();
  std::thread server([&] { httpServerNode::startHttpServer(parametersFor(linked, std::to_string(port))); });
  ASSERT_TRUE(zxtest::waitForLoopbackPort(port, 20));
  ASSERT_TRUE(zxtest::writeFile(elsewhere.file("secret.txt"), "secret"));
  const std::string root = linked + "/Documents/dr/http/www/";
  ASSERT_EQ(0, symlink(elsewhere.file("secret.txt").c_str(), (root + "planted.txt").c_str()));
  auto get = [&](const std::string& path, int* status) {
    const zxtest::RunResult r = zxtest::run({"curl", "-s", "-w", "\n%{http_code}", "--digest", "-u",
                                             std::string("viewer:") + kPassword,
                                             "http://127.0.0.1:" + std::to_string(port) + path},
                                            20);
    const size_t end = r.output.rfind('\n');
    *status = std::atoi(r.output.c_str() + end + 1);
    return r.output.substr(0, end);
  };
  int status = 0;
  EXPECT_NE(std::string::npos, get("/", &status).find("query.cgi"));
  EXPECT_EQ(200, status);
  get("/bk.png", &status);
  EXPECT_EQ(200, status);
  EXPECT_EQ("", get("/query.cgi", &status));
  EXPECT_EQ(200, status);
  EXPECT_EQ(std::string::npos, get("/planted.txt", &status).find("secret"));
  EXPECT_EQ(403, status);
  httpd::httpd_stop(false);
  server.join();
  ge::FileUtils::getInstance()->setWritablePath("");
}

// A port that is not a decimal 1..65535 serves nothing and writes no configuration, so no
// text of it can reach the server (an include_shell line would run a command).
TEST(RemoteViewConfig, HostilePortsServeNothing) {
  zxtest::TempHome home;
  ge::PoolManager::getInstance();
  const std::string root = home.path() + "/Documents/dr/http/www/";
  const std::string marker = home.path() + "/ran";
  for (const std::string& port :
       {std::string("80\ninclude_shell \"touch ") + marker + "\"", std::string("0"),
        std::string("70000"), std::string("abc"), std::string(""), std::string("-1")}) {
    httpServerNode::startHttpServer(parametersFor(home.path(), port));  // returns at once: nothing started
    EXPECT_FALSE(fs::exists(root + "../httpd.conf")) << port;
  }
  // Without the login's digest nothing is served either.
  std::string p = parametersFor(home.path(), "1082");
  KyUI::UIJson::setJsonValue(p, "ha1", "", true);
  httpServerNode::startHttpServer(p);
  EXPECT_FALSE(fs::exists(root + "../httpd.conf"));
  EXPECT_FALSE(fs::exists(marker));
}

// The configuration binds this machine's address unless LAN viewing is on, protects every
// path, and it, the password file and the archive copy (outside the web root) are the
// owner's only.
TEST(RemoteViewConfig, LoopbackUnlessLanAndPrivateFiles) {
  if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
  zxtest::TempHome home;
  ge::PoolManager::getInstance();
  const std::string base = home.path() + "/Documents/dr/http/";
  zxtest::writeFile(base + "1.tmp", "an archive copy of an earlier run");
  chmod((base + "1.tmp").c_str(), 0644);
  for (bool lan : {false, true}) {
    const int port = zxtest::freeLoopbackPort();
    std::thread server([&] { httpServerNode::startHttpServer(parametersFor(home.path(), std::to_string(port), lan)); });
    ASSERT_TRUE(zxtest::waitForLoopbackPort(port, 20));
    std::string config;
    zxtest::readFile(base + "httpd.conf", &config);
    EXPECT_NE(std::string::npos, config.find(lan ? "server.bind = \"0.0.0.0\"\n" : "server.bind = \"127.0.0.1\"\n"))
        << config;
    EXPECT_NE(std::string::npos, config.find("auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => "
                                             "\"Zerbanix remote view\", \"require\" => \"user=viewer\" ) )"))
        << config;
    EXPECT_EQ(0600, modeOf(base + "httpd.conf"));
    EXPECT_EQ(0600, modeOf(base + "htdigest"));
    EXPECT_EQ(0600, modeOf(base + "1.tmp"));
    std::string users;
    zxtest::readFile(base + "htdigest", &users);
    EXPECT_EQ("viewer:Zerbanix remote view:" + md5Hex(std::string("viewer:Zerbanix remote view:") + kPassword) + "\n",
              users);
    EXPECT_FALSE(fs::exists(base + "www/htdigest"));
    httpd::httpd_stop(false);
    server.join();
  }
}

// Two network namespaces of the test joined by a veth pair: the server runs in "srv"
// (10.213.11.1), the client in "lan" (10.213.11.2).
class RemoteViewNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zxtest::haveProgram("curl") || !zxtest::haveProgram("ip")) GTEST_SKIP() << "curl, ip";
    if (!ip({"netns", "add", ns("srv")})) GTEST_SKIP() << "ip netns is not permitted here";
    made_.push_back(ns("srv"));
    ASSERT_TRUE(ip({"netns", "add", ns("lan")}));
    made_.push_back(ns("lan"));
    const std::string a = "zxrva" + std::to_string(getpid()), b = "zxrvb" + std::to_string(getpid());
    ASSERT_TRUE(ip({"link", "add", a, "type", "veth", "peer", "name", b}));
    ASSERT_TRUE(ip({"link", "set", a, "netns", ns("srv")}) && ip({"link", "set", b, "netns", ns("lan")}));
    for (const auto& [space, dev, address] : {std::tuple{ns("srv"), a, std::string("10.213.11.1/29")},
                                              std::tuple{ns("lan"), b, std::string("10.213.11.2/29")}}) {
      ASSERT_TRUE(ip({"-n", space, "link", "set", "lo", "up"}));
      ASSERT_TRUE(ip({"-n", space, "addr", "add", address, "dev", dev}));
      ASSERT_TRUE(ip({"-n", space, "link", "set", dev, "up"}));
    }
    ge::PoolManager::getInstance();
  }
  void TearDown() override {
    for (const std::string& space : made_) ip({"netns", "del", space});
  }
  static bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zxtest::run(argv, 20).exitCode == 0;
  }
  static std::string ns(const std::string& name) { return "zxrv" + name + std::to_string(getpid()); }
  // Runs the server thread in the "srv" namespace until stopped.
  std::thread serve(bool lan) {
    return std::thread([this, lan] {
      const int fd = ::open(("/var/run/netns/" + ns("srv")).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      if (entered) httpServerNode::startHttpServer(parametersFor(home_.path(), "1082", lan));
    });
  }
  // curl from the "lan" namespace: the status, or 0 when nothing answered.
  int statusFromLan(const std::string& path, const std::vector<std::string>& login) {
    std::vector<std::string> args{"ip", "netns", "exec", ns("lan"), "curl", "-s", "-o", "/dev/null",
                                  "--max-time", "5", "-w", "%{http_code}"};
    args.insert(args.end(), login.begin(), login.end());
    args.push_back("http://10.213.11.1:1082" + path);
    return std::atoi(zxtest::run(args, 20).output.c_str());
  }
  // Waits until the server in "srv" listens on its loopback.
  bool listening() {
    for (int i = 0; i < 200; ++i) {
      if (zxtest::run({"ip", "netns", "exec", ns("srv"), "curl", "-s", "-o", "/dev/null", "http://127.0.0.1:1082/"}, 10)
              .exitCode == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  void stop(std::thread& server) {
    httpd::httpd_stop(false);
    server.join();
  }

  std::vector<std::string> made_;
  zxtest::TempHome home_;
};

TEST_F(RemoteViewNetns, ClosedToTheLanUnlessLanViewingIsOnAndThenBehindTheLogin) {
  const std::vector<std::string> login{"--digest", "-u", std::string("viewer:") + kPassword};
  std::thread server = serve(false);
  ASSERT_TRUE(listening());
  EXPECT_EQ(0, statusFromLan("/", login));  // refused: nothing listens on that address
  stop(server);

  server = serve(true);
  ASSERT_TRUE(listening());
  EXPECT_EQ(401, statusFromLan("/", {}));
  EXPECT_EQ(401, statusFromLan("/query.cgi", {"--digest", "-u", "viewer:guess"}));
  EXPECT_EQ(200, statusFromLan("/", login));
  EXPECT_EQ(200, statusFromLan("/query.cgi", login));
  stop(server);
}

// The password is made once, 128 random bits, and kept in the settings file (0600).
TEST(RemoteViewConfig, ThePasswordIsMadeOnceAndKept) {
  zxtest::TempHome home;
  const std::string first = httpServerNode::viewerPassword();
  ASSERT_EQ(32u, first.size());
  EXPECT_EQ(std::string::npos, first.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(first, httpServerNode::viewerPassword());
  EXPECT_EQ(first, KyUI::UILocalConfig::getStringForKey("http_password", "", false));
  KyUI::UILocalConfig::setStringForKey("http_password", "short", false);  // not one we made
  const std::string second = httpServerNode::viewerPassword();
  EXPECT_EQ(32u, second.size());
  EXPECT_NE(first, second);
}

}  // namespace
