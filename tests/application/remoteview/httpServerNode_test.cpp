// The remote view's server thread with the real page archive and configuration template,
// the "/query.cgi" answers and the captures kept in the web root, through curl on loopback.
#include "application/remoteview/httpServerNode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/base/PoolManager.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/httpd/httpd.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class RemoteViewPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
    ge::PoolManager::getInstance();
    ge::FileUtils::getInstance()->setWritablePath(home_.path() + "/Documents/");
    port_ = zxtest::freeLoopbackPort();
    root_ = home_.path() + "/Documents/dr/http/www/";
    std::string p;
    KyUI::UIJson::setJsonValue(p, "errorlog", home_.path() + "/elog.log", true);
    KyUI::UIJson::setJsonValue(p, "accessLog", home_.path() + "/alog.log", true);
    KyUI::UIJson::setJsonValue(p, "port", std::to_string(port_), true);
    KyUI::UIJson::setJsonValue(p, "root", root_, true);
    KyUI::UIJson::setJsonValue(p, "config", ZX_HTTPD_CONF, true);
    KyUI::UIJson::setJsonValue(p, "www", ZX_WWW_ZIP, true);
    KyUI::UIJson::setJsonValue(p, "width", "64", true);
    KyUI::UIJson::setJsonValue(p, "height", "48", true);
    httpServerNode::TEST_resetNames();
    server_ = std::thread([p] { httpServerNode::startHttpServer(p); });
    ASSERT_TRUE(zxtest::waitForLoopbackPort(port_, 20));
  }
  void TearDown() override {
    if (server_.joinable()) {
      httpd::httpd_stop(false);
      server_.join();
    }
    ge::FileUtils::getInstance()->setWritablePath("");
  }
  std::string get(const std::string& path, int* status = nullptr) {
    const zxtest::RunResult r = zxtest::run(
        {"curl", "-s", "-w", "\n%{http_code}", "http://127.0.0.1:" + std::to_string(port_) + path}, 20);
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
  int status = 0;
  EXPECT_EQ("", get("/query.cgi", &status));  // before any capture
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, get("/").find("query.cgi"));
  EXPECT_EQ("PNG 64x48", zxtest::run({"identify", "-format", "%m %wx%h", root_ + "bk.png"}).output);
  EXPECT_TRUE(fs::exists(root_ + "../1.tmp"));

  // The archive is found through the search paths, as the program's "http" one.
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::vector<std::string> paths = files->getSearchPaths();
  files->addSearchPath(fs::path(ZX_WWW_ZIP).parent_path().string() + "/");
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
  for (int i = 0; i < 17; ++i) EXPECT_EQ(i >= 2, fs::exists(root_ + names[i])) << names[i];
  // Another script that reaches the hook answers nothing.
  ASSERT_TRUE(zxtest::writeFile(root_ + "other.cgi", ""));
  EXPECT_EQ("", get("/other.cgi", &status));
  EXPECT_EQ(200, status);
  node->cleanup();  // the capture loop never ran: returns at once
  node->release();
  httpd::httpd_stop(false);
  server_.join();
  std::string log;
  zxtest::readFile(home_.path() + "/alog.log", &log);
  EXPECT_NE(std::string::npos, log.find("\"GET /query.cgi HTTP/1.1\" 200")) << log;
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
    std::string p;
    KyUI::UIJson::setJsonValue(p, "errorlog", home.path() + "/elog.log", true);
    KyUI::UIJson::setJsonValue(p, "accessLog", home.path() + "/alog.log", true);
    KyUI::UIJson::setJsonValue(p, "port", port, true);
    KyUI::UIJson::setJsonValue(p, "root", root, true);
    KyUI::UIJson::setJsonValue(p, "config", ZX_HTTPD_CONF, true);
    KyUI::UIJson::setJsonValue(p, "www", ZX_WWW_ZIP, true);
    KyUI::UIJson::setJsonValue(p, "width", "64", true);
    KyUI::UIJson::setJsonValue(p, "height", "48", true);
    httpServerNode::startHttpServer(p);  // returns at once: nothing started
    EXPECT_FALSE(fs::exists(root + "../httpd.conf")) << port;
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
