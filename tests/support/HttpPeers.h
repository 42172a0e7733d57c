#pragma once
#include <string>
#include <vector>

#include "tests/support/Processes.h"

namespace zxtest {

/// A loopback HTTP server of the test, serving the files under a root folder, with its
/// request log: one line per request, "METHOD PATH RANGE" (RANGE is "-" when absent).
class HttpPeer {
 public:
  virtual ~HttpPeer() = default;
  /// Stops the server; start may be called again (the port stays).
  void stop() { process_.stop(); }
  bool running() const { return process_.running(); }
  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  /// The request lines logged so far.
  std::vector<std::string> requests() const;

 protected:
  bool launch(const std::vector<std::string>& argv);
  Background process_;
  int port_ = 0;
  std::string logPath_;
};

/// Debian's nginx (ranges, 206), one process, files under root at "/", and the same
/// files sent at bytesPerSecond under "/slow/" when it is not 0.
class NginxPeer : public HttpPeer {
 public:
  /// @param workDir [in] folder for the configuration, logs and temporary files.
  bool start(const std::string& root, const std::string& workDir, int bytesPerSecond = 0);
};

/// Python's http.server (tests/support/http_peer.py): "/plain/NAME" with a length,
/// "/nolength/NAME" without one, "/stall/NAME" sends 10 bytes then nothing,
/// "/slow/NAME" 4 bytes per second, "/redirect/N/NAME" N redirects to "/plain/NAME";
/// anything else is 404. No ranges.
class PythonHttpPeer : public HttpPeer {
 public:
  bool start(const std::string& root, const std::string& workDir);
};

}  // namespace zxtest
