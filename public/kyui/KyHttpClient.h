#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KyUI {

class KyHttpRequest;
class KyHttpResponse;

/// The process-wide HTTP(S) client (libcurl easy interface). Queued requests are performed
/// one at a time, in the order sent, by one worker thread started at the first send;
/// sendImmediate runs one request on a thread of its own. Each answer reaches the
/// request's callback on the main thread, through the main scheduler's queue
/// (KyUI::setMainScheduler), one scheduled delivery per answer; without a main scheduler
/// answers wait undelivered. A request without an owner tag is performed and released but
/// never answered.
///
/// Threads: getInstance, destroyInstance, send, sendImmediate and cancelRequests on the
/// main thread. The request lock guards the request queue and the current request; the
/// response lock guards the answers waiting for delivery and the decision to deliver the
/// current one. Only cancelRequests holds both, request lock first.
///
/// Transfers verify the server's certificate and host name, speak only http and https,
/// and follow redirects from https only to https. Time-outs: 5 s to connect, 60 s in all.
class KyHttpClient {
 public:
  static KyHttpClient* getInstance();
  /// The client when there is one; never creates it.
  static KyHttpClient* peekInstance();
  /// Waits for the running transfers to end, drops undelivered answers, deletes the client.
  static void destroyInstance();

  /// Queues the request (taking a reference) and wakes the worker; null is ignored.
  void send(KyHttpRequest* request);
  /// Performs the request on a detached thread of its own; null is ignored. Not reached
  /// by cancelRequests: the callback's target must live until delivery.
  void sendImmediate(KyHttpRequest* request);
  /// Drops the owner's queued requests and undelivered answers; the owner's running
  /// transfer completes but is not delivered.
  void cancelRequests(void* owner);

  /// Cookie file for all transfers; null means the writable folder + "cookieFile.txt".
  /// Set before the first request.
  static void setCookieFilename(const char* path);
  /// Certificate authorities' file for all transfers; empty for the system's store. Set
  /// before the first request.
  static void setSSLVerification(const std::string& path);

  int getTimeoutForConnect() const { return connectTimeout_; }
  int getTimeoutForRead() const { return totalTimeout_; }
  /// Shorter time-outs in seconds, for tests of stalled servers.
  void TEST_setTimeouts(int connectSeconds, int totalSeconds) {
    connectTimeout_ = connectSeconds;
    totalTimeout_ = totalSeconds;
  }

  KyHttpClient(const KyHttpClient&) = delete;
  KyHttpClient& operator=(const KyHttpClient&) = delete;

 private:
  KyHttpClient();
  virtual ~KyHttpClient();

  void lazyInitThread();
  void networkThread();
  void networkThreadAlone(KyHttpRequest* request);
  void dispatchResponseCallbacks();
  // Performs the transfer, filling the response; errorBuffer has CURL_ERROR_SIZE bytes.
  void processResponse(KyHttpResponse* response, char* errorBuffer);

  int connectTimeout_ = 5;
  int totalTimeout_ = 60;
  KyHttpRequest* stopRequest_;  // ends the worker; UNSET

  std::mutex requestMutex_;
  std::condition_variable wake_;          // waits on requestMutex_
  std::vector<KyHttpRequest*> requests_;  // each holding one reference
  KyHttpRequest* current_ = nullptr;      // set under requestMutex_, cleared under responseMutex_
  std::thread worker_;                    // joinable once started

  std::mutex responseMutex_;
  std::vector<KyHttpResponse*> responses_;  // each holding one reference

  // Threads of sendImmediate still running; the destructor waits for none.
  std::mutex aloneMutex_;
  std::condition_variable aloneDone_;
  int aloneRunning_ = 0;
};

}  // namespace KyUI
