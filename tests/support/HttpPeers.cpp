/*
 * Runs real HTTP servers as child processes on the loopback address and reads back what they
 * logged. Each start() settles the port and the log path, then hands a command line to launch(),
 * which succeeds only once the port accepts connections. url() and requests() rely on that port
 * and path, so they are useful only after a start().
 */
#include "tests/support/HttpPeers.h"

#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace zxtest {

std::string HttpPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpPeer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool HttpPeer::launch(const std::vector<std::string>& argv) {
  // The server's own messages go to a separate ".out" file, so requests() reads nothing but
  // request lines.
  if (!process_.start(argv, logPath_ + ".out")) return false;
  if (waitForLoopbackPort(port_, 20)) return true;
  // A server that never answered must be stopped here, or the next start() would be refused while
  // process_ still holds its pid.
  process_.stop();
  return false;
}

bool NginxPeer::start(const std::string& root, const std::string& workDir, int bytesPerSecond) {
  if (!haveProgram("nginx")) return false;
  // Chosen once: a restarted peer keeps its port, and URLs handed out earlier stay valid.
  if (port_ == 0) port_ = freeLoopbackPort();
  logPath_ = workDir + "/access.log";
  std::ostringstream conf;
  // Staying in the foreground as a single process keeps nginx the very child that process_ started
  // and can stop; a daemon would detach from it.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << workDir << "/nginx.pid;\nerror_log " << workDir << "/error.log;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  log_format requests '$request_method $request_uri $http_range';\n"
       << "  access_log " << logPath_ << " requests;\n"
       << "  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << workDir << "/body;\n"
       << "  proxy_temp_path " << workDir << "/proxy;\n"
       << "  fastcgi_temp_path " << workDir << "/fastcgi;\n"
       << "  uwsgi_temp_path " << workDir << "/uwsgi;\n"
       << "  scgi_temp_path " << workDir << "/scgi;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << "    root " << root << ";\n";
  // alias replaces the matched prefix, so /slow/a.bin is read from root/a.bin, not from
  // root/slow/a.bin.
  if (bytesPerSecond > 0)
    conf << "    location /slow/ { alias " << root << "/; limit_rate " << bytesPerSecond << "; }\n";
  conf << "  }\n}\n";
  const std::string confPath = workDir + "/nginx.conf";
  if (!writeFile(confPath, conf.str())) return false;
  return launch({"nginx", "-e", workDir + "/error.log", "-c", confPath, "-p", workDir});
}

bool PythonHttpPeer::start(const std::string& root, const std::string& workDir) {
  if (!haveProgram("python3")) return false;
  if (port_ == 0) port_ = freeLoopbackPort();
  logPath_ = workDir + "/requests.log";
  return launch({"/usr/bin/python3", sourceDir() + "/tests/support/http_peer.py", root,
                 std::to_string(port_), logPath_});
}

}  // namespace zxtest
