#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

class dcmThreadSync;

/// The verification driver: a queue of "ip,port" requests served one at a time by its
/// own worker thread, which verifies each peer with C-ECHO and reports event 4. Callers
/// may queue from any thread; the queues of all echo drivers share one lock.
class dcmEcho {
 public:
  dcmEcho();
  virtual ~dcmEcho();  ///< waits until the worker has left (a verification may end first)
  dcmEcho(const dcmEcho&) = delete;
  dcmEcho& operator=(const dcmEcho&) = delete;

  /// Puts "ip,port" at the front of the queue, so that it is served next.
  void addEcho(const char* ip, const char* port);
  /// Appends `count` complete requests at the back; empties the queue first when asked.
  void setEchoList(const char* const* entries, int count, bool clearFirst);

  /// The worker loop; `self` is the driver.
  static void echoWorker(void* self);

  /// The argument vector for one request: false (request dropped) unless it has exactly
  /// two fields of at most 255 characters.
  static bool makeArguments(const std::string& request, std::vector<std::string>& args);
  /// The event 4 text: a JSON object with "name", "ip", "port", "appid" and "ok".
  static std::string reportText(const std::string& name, const std::string& ip,
                                const std::string& port, bool ok);
  /// The name a peer is listed under, from its responding title and version name.
  static std::string chooseName(const std::string& title, const std::string& version);

  size_t TEST_queueSize();
  std::string TEST_front();

 private:
  std::deque<std::string> queue_;  // guarded by the shared echo lock
  std::atomic<bool> stop_{false};
  std::unique_ptr<dcmThreadSync> sync_;
};

}  // namespace dcmSDK

/// C-ECHO user. `respondingTitle` and `versionName` (256 bytes each) receive the peer's
/// title and implementation version name when the verification succeeded. Returns 0 when
/// the peer answered the echo, -1 when it could not be reached, refused, or accepted the
/// association but failed the echo, 1 when the transport could not be set up.
int dicomEcho(int argc, char** argv, char* respondingTitle, char* versionName);
