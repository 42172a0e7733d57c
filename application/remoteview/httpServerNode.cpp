#include "application/remoteview/httpServerNode.h"

#include <fcntl.h>
#include <png.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/httpd.h"
#include "public/kyui/httpd/md5.h"

namespace {

std::mutex s_mutex;
bool s_newCapture = false;   // guarded by s_mutex
std::string s_newest;        // guarded by s_mutex
std::string s_lastAnswered;  // guarded by s_mutex
std::atomic<bool> s_failAllocations{false};

// "/" and the file name: the capture's path below the document root.
std::string publishedName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash);
}

// The process's one server thread; s_serving is true from its start to its end.
std::mutex s_serverMutex;
std::thread s_server;           // guarded by s_serverMutex
std::atomic<bool> s_serving{false};

std::string md5Hex(const std::string& text) {
  httpd::md5_context ctx;
  httpd::md5_init(&ctx);
  httpd::md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char digest[16];
  httpd::md5_final(digest, &ctx);
  char hex[33];
  httpd::bytes_to_hex(hex, sizeof hex, reinterpret_cast<const char*>(digest), sizeof digest);
  return std::string(hex, 32);
}

bool isHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Writes the text to a new file that only the owner may read.
bool writePrivateFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  FILE* out = nullptr;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) out = fdopen(fd, "w");
  if (!out) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0 && fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = (fclose(out) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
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
  chmod(base.c_str(), 0700);  // logs, password file and captures: the owner's only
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

std::string httpServerNode::viewerPassword() {
  std::string password = KyUI::UILocalConfig::getStringForKey("http_password", "", false);
  if (isHex32(password)) return password;
  unsigned char random[16];
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) return std::string();  // no password: nothing is served
  }
  char hex[33];
  httpd::bytes_to_hex(hex, sizeof hex, reinterpret_cast<const char*>(random), sizeof random);
  password.assign(hex, 32);
  KyUI::UILocalConfig::setStringForKey("http_password", password, false);
  return password;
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
  const std::string password = viewerPassword();
  if (!password.empty())
    KyUI::UIJson::setJsonValue(parameters_, "ha1", md5Hex(std::string(kUser) + ":" + kRealm + ":" + password), true);
  KyUI::UIJson::setJsonValue(parameters_, "htdigest", ge::FileUtils::getInstance()->getWritablePath() + "dr/http/htdigest",
                             true);
  KyUI::UIJson::setJsonValue(parameters_, "lan",
                             KyUI::UILocalConfig::getBoolForKey("http_lan", false, false) ? "1" : "0", true);
  {
    std::lock_guard<std::mutex> lock(s_serverMutex);
    if (s_server.joinable() && !s_serving) s_server.join();  // an earlier run that ended
    if (!s_server.joinable() && !root_.empty()) {
      s_serving = true;
      s_server = std::thread([parameters = parameters_] {
        startHttpServer(parameters);
        s_serving = false;
      });
    }
  }
  director->setCaptureInterval(interval_);
  lastCapture_ = director->getCaptureCount();
  stop_ = false;
  KyUI::KyRunableThread::create([this](void* unused) { captureLoop(unused); }, nullptr,
                                static_cast<KyUI::KyThreadSafeDestroy*>(this));
}

void httpServerNode::stopServer() {
  std::lock_guard<std::mutex> lock(s_serverMutex);
  if (!s_server.joinable()) return;
  // A stop asked before the server listens is lost: ask until the thread has ended.
  while (s_serving) {
    httpd::httpd_stop(false);
    KyUI::sleepMilliseconds(10);
  }
  s_server.join();
}

void httpServerNode::cleanup() {
  ge::Node::cleanup();
  stop_ = true;
  waitDone();
  stopServer();
  ge::log("HTTP Service closed");
}

void httpServerNode::startHttpServer(std::string parameters) {
  const std::string root = member(parameters, "root");
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->removeDirectory(root);
  const std::string copy = KyUI::getParentPath(root) + "/1.tmp";
  // The archive copy is the owner's only, as every file beside the web root: it is made so
  // (an older copy too) before the bytes go in.
  files->createDirectory(KyUI::getParentPath(root));
  struct stat old {};
  const bool hadCopy = lstat(copy.c_str(), &old) == 0;
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool privateCopy = fd >= 0 && fchmod(fd, 0600) == 0;
  if (fd >= 0) ::close(fd);
  if (!privateCopy || !KyUI::copyFile(member(parameters, "www"), copy, true)) {
    if (!hadCopy) std::remove(copy.c_str());  // nothing left that this run made
    return;
  }
  if (!KyUI::unzipFile(copy, root, "", nullptr)) return;
  const int width = std::atoi(member(parameters, "width").c_str());
  const int height = std::atoi(member(parameters, "height").c_str());
  if (width <= 0 || height <= 0) return;
  std::vector<unsigned char> black(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  if (!KyUI::saveRGBToPNG(width, height, black.data(), root + "bk.png")) return;
  const std::string config = root + "../httpd.conf";
  // Nothing is served from a port or path that could change the configuration, nor without
  // the login's password file.
  const std::string port = member(parameters, "port");
  const std::string ha1 = member(parameters, "ha1");
  std::string accessLog, errorLog, documentRoot, userFile;
  if (!validPort(port) || !isHex32(ha1) || !quoted(member(parameters, "accessLog"), &accessLog) ||
      !quoted(member(parameters, "errorlog"), &errorLog) || !quoted(root, &documentRoot) ||
      !quoted(member(parameters, "htdigest"), &userFile))
    return;
  if (!writePrivateFile(member(parameters, "htdigest"), std::string(kUser) + ":" + kRealm + ":" + ha1 + "\n")) return;
  const bool lan = member(parameters, "lan") == "1";
  const std::string text = "accesslog.filename = " + accessLog + "\n" +
                           "server.errorlog = " + errorLog + "\n" +
                           "server.bind = \"" + (lan ? "0.0.0.0" : "127.0.0.1") + "\"\n" +
                           "server.port = " + port + "\n" +
                           "server.document-root = " + documentRoot + "\n" +
                           "auth.backend = \"htdigest\"\n" +
                           "auth.backend.htdigest.userfile = " + userFile + "\n" +
                           "auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => \"" + kRealm +
                           "\", \"require\" => \"user=" + kUser + "\" ) )\n" +
                           files->getStringFromFile(member(parameters, "config"));
  if (!writePrivateFile(config, text)) return;
  httpd::httpd_set_cgi_hook(&httpServerNode::onCgiRequest);
  ge::log("HTTP Service is ready");
  httpd::httpd_start(config.c_str());
}

void httpServerNode::onCgiRequest(httpd::httpd_cgi_request* request) {
  // A copy of a name under the mutex: no thread of its own is needed.
  answerCgiRequest(request);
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
  char* body = s_failAllocations ? nullptr : static_cast<char*>(std::calloc(answer.size() + 1, 1));
  if (!body) {
    // no memory for the answer: an empty one
    httpd::httpd_cgi_answer(request, nullptr, 0);
    return;
  }
  std::memcpy(body, answer.data(), answer.size());
  httpd::httpd_cgi_answer(request, body, static_cast<int32_t>(answer.size()));
}

void httpServerNode::TEST_failAllocations(bool fail) { s_failAllocations = fail; }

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

namespace {

void remoteViewPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void remoteViewPngWarning(png_structp, png_const_charp) {}

// The capture (RGBA, bottom row first) as an RGB PNG file, top row first. Rows are handed
// to the encoder bottom-up and the alpha byte is stripped while writing, so the frame is
// not copied; the fastest deflate level keeps the encoder's share of the processor small.
bool remoteViewWritePng(const unsigned char* rgba, int width, int height, FILE* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, remoteViewPngError, remoteViewPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the input's fourth byte is dropped
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = height - 1; y >= 0; --y)
    png_write_row(png, const_cast<png_bytep>(rgba + row * static_cast<size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool httpServerNode::saveCapture(const unsigned char* rgba, int width, int height, std::string* path) {
  *path = root_ + KyUI::getTimeStampString() + ".png";
  // Written under a name of its own that only the owner may read, then given its name: a
  // browser never sees a file that is not whole.
  const std::string saving = root_ + ".saving.png";
  const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool saved = fchmod(fd, 0600) == 0 && remoteViewWritePng(rgba, width, height, out);
  saved = (fclose(out) == 0) && saved;
  saved = saved && std::rename(saving.c_str(), path->c_str()) == 0;
  if (!saved) std::remove(saving.c_str());
  return saved;
}

void httpServerNode::captureLoop(void*) {
  stop_ = false;
  // Encoding yields to the frame: this thread runs at a lower priority (on Linux the nice
  // value is the thread's own).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  while (ge::Director::exists()) {
    KyUI::sleepMilliseconds(static_cast<uint64_t>(interval_));
    if (!ge::Director::exists()) break;
    // Only a frame the director captured since the last save is saved.
    ge::Director* director = ge::Director::getInstance();
    const unsigned int count = director->getCaptureCount();
    if (count != lastCapture_) {
      int width = 0, height = 0;
      const unsigned char* frame = director->copyCapturedFrame(&width, &height);
      std::string path;
      if (frame && width > 0 && height > 0 && saveCapture(frame, width, height, &path)) {
        addSavedCapture(path);
        lastCapture_ = count;
      }
    }
    if (stop_) break;
  }
  stop_ = false;
}
