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
/// Threads: create, start, cleanup and destruction on the main thread. The server thread
/// runs the server and calls onCgiRequest; one short thread answers each request; the
/// capture thread saves files. The newest name and its flag are process-wide, under one
/// mutex. cleanup ends the capture thread; the server goes on until the process ends.
class httpServerNode : public ge::Node, public KyUI::KyThreadSafeDestroy {
 public:
  static constexpr const char* kName = "http_service";
  static constexpr size_t kKeptCaptures = 15;

  /// A new autoreleased node, or null.
  static httpServerNode* create();
  bool init() override;
  /// Starts the server thread (on the port) and the capture thread. Once, after create.
  void start(const std::string& port);
  void cleanup() override;

  /// The start parameters (JSON text): errorlog, accessLog, port, root, config, www.
  const std::string& parameters() const { return parameters_; }
  const std::string& documentRoot() const { return root_; }

  /// Body of the server thread: web root, "bk.png", configuration, then the server.
  static void startHttpServer(std::string parameters);
  /// The CGI hook: answers on a thread of its own and returns at once.
  static void onCgiRequest(httpd::httpd_cgi_request* request);
  static void answerCgiRequest(httpd::httpd_cgi_request* request);

  /// A capture saved at the full path: it becomes the newest name answered to browsers
  /// ("/" and the file name), and the oldest file beyond the 15 kept is deleted.
  void addSavedCapture(const std::string& path);
  /// Forgets the newest and the last answered names. For tests.
  static void TEST_resetNames();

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
};
