#pragma once
#include <atomic>
#include <list>
#include <string>

#include "engine/2d/Node.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace httpd {
struct httpd_cgi_request;
}

/// Remote viewing: an invisible node that unpacks the web page archive "www.zip" into
/// `<writable>dr/http/www/`, writes the server's configuration and runs the embedded HTTP
/// server on a thread of its own, saves the director's captures of the window into that
/// web root as PNG files (the newest 15 kept), and answers "/query.cgi" with the name of
/// the newest capture, so that a browser on the local network shows the screen.
///
/// Every path asks for a Digest login (realm kRealm, user kUser, the password of
/// viewerPassword). The server answers this machine only, unless the setting "http_lan" is
/// on; then it binds every address.
///
/// Threads: create, start, cleanup, destruction, viewerPassword and stopServer on the main
/// thread. One server thread per process runs the server and answers CGI requests inside
/// the hook; the capture thread saves files. The newest name and its flag are process-wide,
/// under one mutex. cleanup ends the capture thread and the server.
class httpServerNode : public ge::Node, public KyUI::KyThreadSafeDestroy {
 public:
  static constexpr const char* kName = "http_service";
  static constexpr size_t kKeptCaptures = 15;
  static constexpr const char* kRealm = "Zerbanix remote view";
  static constexpr const char* kUser = "viewer";

  /// A new autoreleased node, or null.
  static httpServerNode* create();
  bool init() override;
  /// Starts the server thread (on the port) and the capture thread. Once, after create.
  void start(const std::string& port);
  void cleanup() override;

  /// The remote view's password: 128 random bits in hexadecimal, made at the first call and
  /// kept in the settings (the setting "http_password").
  static std::string viewerPassword();
  /// Stops the process's server, if one runs, and waits for its thread.
  static void stopServer();

  /// The start parameters (JSON text): errorlog, accessLog, port, root, config, www; from
  /// start also width and height (of "bk.png"), lan ("1" binds every address), htdigest
  /// (the password file, outside the root) and ha1 (the login's digest written there).
  const std::string& parameters() const { return parameters_; }
  const std::string& documentRoot() const { return root_; }

  /// Body of the server thread: web root, "bk.png", password file, configuration, then the
  /// server.
  static void startHttpServer(std::string parameters);
  /// The CGI hook: answers in place.
  static void onCgiRequest(httpd::httpd_cgi_request* request);
  static void answerCgiRequest(httpd::httpd_cgi_request* request);

  /// A capture saved at the full path: it becomes the newest name answered to browsers
  /// ("/" and the file name), and the oldest file beyond the 15 kept is deleted.
  void addSavedCapture(const std::string& path);
  /// Forgets the newest and the last answered names. For tests.
  static void TEST_resetNames();
  /// Makes every allocation of a CGI answer fail (on) or succeed again (off). For tests.
  static void TEST_failAllocations(bool fail);

 private:
  httpServerNode() = default;
  ~httpServerNode() override = default;
  void captureLoop(void* unused);
  bool saveCapture(const unsigned char* rgba, int width, int height, std::string* path);

  std::string parameters_;
  std::string root_;
  std::list<std::string> saved_;  // oldest first; the capture thread's
  std::atomic<bool> stop_{false};  // set on the main thread, polled by the capture thread
  float interval_ = 100.0f;
  unsigned int lastCapture_ = 0;  // the director's capture count at the last save
};
