#include "application/remoteview/httpServerNode.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/httpd.h"

namespace {

std::mutex s_mutex;
bool s_newCapture = false;   // guarded by s_mutex
std::string s_newest;        // guarded by s_mutex
std::string s_lastAnswered;  // guarded by s_mutex

// "/" and the file name: the capture's path below the document root.
std::string publishedName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash);
}

std::string member(const std::string& json, const char* key) { return KyUI::UIJson::getJsonString(json, key, ""); }

// A decimal port of 1..65535, nothing else (the text goes into the server's configuration).
bool validPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const long value = std::strtol(port.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

// A configuration string: quotes and backslashes escaped, control characters refused.
bool quoted(const std::string& text, std::string* out) {
  *out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (c == '"' || c == '\\') *out += '\\';
    *out += c;
  }
  *out += '"';
  return true;
}

}  // namespace

httpServerNode* httpServerNode::create() {
  auto* node = new httpServerNode();
  if (node->init()) {
    node->autorelease();
    return node;
  }
  delete node;
  return nullptr;
}

bool httpServerNode::init() {
  if (!ge::Node::init()) return false;
  setName(kName);
  interval_ = KyUI::isMobileDevice() ? 200.0f : 100.0f;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_newCapture = false;
  }
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string base = files->getWritablePath() + "dr/http/";
  if (!files->directoryExists(base)) files->createDirectory(base);
  if (!files->directoryExists(base)) return true;
  const std::string archive = files->fullPathForFilename("www.zip");
  if (archive.empty() || !files->fileExists(archive)) return true;
  root_ = base + "www/";
  KyUI::UIJson::setJsonValue(parameters_, "errorlog", base + "elog.log", true);
  KyUI::UIJson::setJsonValue(parameters_, "accessLog", base + "alog.log", true);
  KyUI::UIJson::setJsonValue(parameters_, "port", "1082", true);
  KyUI::UIJson::setJsonValue(parameters_, "root", root_, true);
  KyUI::UIJson::setJsonValue(parameters_, "config", "httpd.conf", true);
  KyUI::UIJson::setJsonValue(parameters_, "www", archive, true);
  return true;
}

void httpServerNode::start(const std::string& port) {
  KyUI::UIJson::setJsonValue(parameters_, "port", port, true);
  // The black background picture has the window's size, read here on the main thread.
  ge::Director* director = ge::Director::getInstance();
  if (ge::GLView* view = director->getOpenGLView()) {
    const ge::Size frame = view->getFrameSize();
    KyUI::UIJson::setJsonValue(parameters_, "width", std::to_string(static_cast<int>(frame.width)), true);
    KyUI::UIJson::setJsonValue(parameters_, "height", std::to_string(static_cast<int>(frame.height)), true);
  }
  std::thread(&httpServerNode::startHttpServer, parameters_).detach();
  director->setCaptureInterval(interval_);
  stop_ = false;
  KyUI::KyRunableThread::create([this](void* unused) { captureLoop(unused); }, nullptr,
                                static_cast<KyUI::KyThreadSafeDestroy*>(this));
}

void httpServerNode::cleanup() {
  ge::Node::cleanup();
  stop_ = true;
  waitDone();
}

void httpServerNode::startHttpServer(std::string parameters) {
  const std::string root = member(parameters, "root");
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->removeDirectory(root);
  const std::string copy = KyUI::getParentPath(root) + "/1.tmp";
  if (!KyUI::copyFile(member(parameters, "www"), copy, true)) return;
  if (!KyUI::unzipFile(copy, root, "", nullptr)) return;
  const int width = std::atoi(member(parameters, "width").c_str());
  const int height = std::atoi(member(parameters, "height").c_str());
  if (width <= 0 || height <= 0) return;
  std::vector<unsigned char> black(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  if (!KyUI::saveRGBToPNG(width, height, black.data(), root + "bk.png")) return;
  const std::string config = root + "../httpd.conf";
  // Nothing is served from a port or path that could change the configuration. The pages
  // have no login yet, so the server answers this machine only.
  const std::string port = member(parameters, "port");
  std::string accessLog, errorLog, documentRoot;
  if (!validPort(port) || !quoted(member(parameters, "accessLog"), &accessLog) ||
      !quoted(member(parameters, "errorlog"), &errorLog) || !quoted(root, &documentRoot))
    return;
  const std::string text = "accesslog.filename = " + accessLog + "\n" +
                           "server.errorlog = " + errorLog + "\n" +
                           "server.bind = \"127.0.0.1\"\n" +
                           "server.port = " + port + "\n" +
                           "server.document-root = " + documentRoot + "\n" +
                           files->getStringFromFile(member(parameters, "config"));
  KyUI::writeStringToFile(config.c_str(), text);
  httpd::httpd_set_cgi_hook(&httpServerNode::onCgiRequest);
  httpd::httpd_start(config.c_str());
}

void httpServerNode::onCgiRequest(httpd::httpd_cgi_request* request) {
  std::thread(&httpServerNode::answerCgiRequest, request).detach();
}

void httpServerNode::answerCgiRequest(httpd::httpd_cgi_request* request) {
  std::string query, script;
  bool haveQuery = false, haveScript = false;
  for (int32_t i = 0; i < request->env_count; ++i) {
    const char* entry = request->env[i];
    if (!haveQuery && std::strncmp(entry, "QUERY_STRING=", 13) == 0) {
      query = entry + 13;
      haveQuery = true;
    } else if (!haveScript && std::strncmp(entry, "SCRIPT_NAME=", 12) == 0) {
      script = entry + 12;
      haveScript = true;
    }
  }
  std::string answer;
  if (script == "/query.cgi") {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_newCapture) {
      s_newCapture = false;
      s_lastAnswered = s_newest;
    }
    answer = s_lastAnswered;
  }
  char* body = static_cast<char*>(std::calloc(answer.size() + 1, 1));
  std::memcpy(body, answer.data(), answer.size());
  httpd::httpd_cgi_answer(request, body, static_cast<int32_t>(answer.size()));
}

void httpServerNode::addSavedCapture(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_newCapture = true;
    s_newest = publishedName(path);
    saved_.push_back(path);
  }
  if (saved_.size() > kKeptCaptures) {
    ge::FileUtils::getInstance()->removeFile(saved_.front());
    saved_.pop_front();
  }
}

void httpServerNode::TEST_resetNames() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_newCapture = false;
  s_newest.clear();
  s_lastAnswered.clear();
}

bool httpServerNode::saveCapture(const unsigned char* rgba, int width, int height, std::string* path) {
  *path = root_ + KyUI::getTimeStampString() + ".png";
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> flipped(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)  // the capture's first row is the picture's last
    std::memcpy(flipped.data() + row * static_cast<size_t>(height - 1 - y), rgba + row * static_cast<size_t>(y), row);
  auto* image = new ge::Image();
  const bool saved = image->initWithRawData(flipped.data(), static_cast<ssize_t>(flipped.size()), width, height, 8,
                                            false) &&
                     image->saveToFile(*path, true);
  image->release();
  return saved;
}

void httpServerNode::captureLoop(void*) {
  stop_ = false;
  while (ge::Director::exists()) {
    KyUI::sleepMilliseconds(static_cast<uint64_t>(interval_));
    if (!ge::Director::exists()) break;
    int width = 0, height = 0;
    const unsigned char* frame = ge::Director::getInstance()->copyCapturedFrame(&width, &height);
    std::string path;
    if (frame && width > 0 && height > 0 && saveCapture(frame, width, height, &path)) addSavedCapture(path);
    if (stop_) break;
  }
  stop_ = false;
}
