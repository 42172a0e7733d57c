#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zxtest {

/// Result of a finished child process.
struct RunResult {
  int exitCode = -1;     ///< exit status, or -1 when it did not exit normally or timed out
  bool timedOut = false;
  std::string output;    ///< standard output and standard error together
};

/// Runs argv[0] (looked up in PATH) with the arguments, no shell, and waits at most
/// timeoutSeconds; a child still running then is killed.
RunResult run(const std::vector<std::string>& argv, double timeoutSeconds = 60);

/// A child process that runs in the background until stop() or destruction.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  /// Starts the program; output goes to logPath (or /dev/null when empty).
  bool start(const std::vector<std::string>& argv, const std::string& logPath = "");
  /// Sends SIGTERM, waits up to a few seconds, then SIGKILL. Returns the exit code or -1.
  int stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

/// A TCP port on 127.0.0.1 that nothing used a moment ago (no listener, connection or
/// TIME_WAIT), below the ephemeral range and reserved for this process until it ends, so
/// parallel tests never share one.
int freeLoopbackPort();
/// Waits until something accepts TCP connections on 127.0.0.1:port. The probe connects
/// and closes at once: a server that serves one connection at a time may be held up by it.
bool waitForLoopbackPort(int port, double timeoutSeconds);
/// True when a TCP socket of this network namespace listens on `port` (any address, IPv4
/// or IPv6), as /proc/net/tcp and /proc/net/tcp6 list them. Touches no socket.
bool isListening(int port);
/// Waits until isListening(port), without connecting: the server sees nothing of it.
bool waitForListener(int port, double timeoutSeconds);
/// True when the program is on PATH.
bool haveProgram(const std::string& name);

}  // namespace zxtest
