#pragma once
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmDriver.h"

namespace dcmSDK {

/// The verification driver: a queue of "ip,port" (or "ip,port,title", calling that title)
/// requests served one at a time by its own worker thread, which verifies each peer with
/// C-ECHO and reports event 4. Callers may queue from any thread; the queues of all echo
/// drivers share one lock.
class dcmEcho : public dcmDriver {
 public:
  dcmEcho();
  ~dcmEcho() override;  ///< waits until the worker has left (a verification may end first)

  /// Puts "ip,port" at the front of the queue, so that it is served next; a non-empty
  /// title is the called title (else "ANY-SCP"): nodes are called by the title the sender
  /// calls them by.
  void addEcho(const char* ip, const char* port, const char* title = nullptr);
  /// Appends `count` complete requests at the back; empties the queue first when asked.
  void setEchoList(const char* const* entries, int count, bool clearFirst);

  /// The argument vector for one request: false (request dropped) unless it has two
  /// fields, or three with a non-empty title, of at most 255 characters each.
  static bool makeArguments(const std::string& request, std::vector<std::string>& args);
  /// The event 4 text: a JSON object with "name", "ip", "port", "appid" and "ok".
  static std::string reportText(const std::string& name, const std::string& ip,
                                const std::string& port, bool ok);
  /// The name a peer is listed under, from its responding title and version name.
  static std::string chooseName(const std::string& title, const std::string& version);

  size_t TEST_queueSize() const { return queue_.size(); }

 private:
  /// Verifies one request and reports it.
  static void serve(const std::string& request);

  dcmRequestQueue queue_;  // shares the lock of every echo driver
};

/// Tests only: the message time-out, in seconds, that dicomEcho uses when it is given none.
int TEST_echoDimseTimeout();

}  // namespace dcmSDK

/// C-ECHO user. `respondingTitle` and `versionName` (256 bytes each) receive the peer's
/// title and implementation version name when the verification succeeded. Returns 0 when
/// the peer answered the echo, -1 when it could not be reached, refused, or accepted the
/// association but failed the echo, 1 when the transport could not be set up. The message
/// time-out ("--dimse-timeout", 2 s at first) stays in force for later calls; "--timeout"
/// sets the library's process-wide connection time-out.
int dicomEcho(int argc, char** argv, char* respondingTitle, char* versionName);
