#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KyUI {

class KyThreadRequest;
class KyThreadSafeDestroy;

/// Worker thread with a request queue. A detached worker, started by the first
/// addRequest, takes requests from the front one at a time, marks itself busy and calls
/// run; a request cancelled meanwhile is then dropped, any other one goes to the finished
/// queue and one delivery is scheduled on the main thread (the main scheduler's queue,
/// with this thread as owner). Each delivery hands the oldest finished request to the
/// result callback and releases it.
///
/// Threads: addRequest, raiseRequest, clearRequests, getAllRequests and setResultCallback
/// are called from the main thread (any thread is safe); run runs on the worker; the
/// result callback runs on the main thread. Three recursive locks guard the state (the
/// running request and the stop flag), the results and the requests; code that holds
/// more than one takes them in that order (lockAll).
///
/// Without a main scheduler (KyUI::setMainScheduler) finished requests wait undelivered
/// until the thread goes.
///
/// Ends only through KyThreadSafeDestroy::destroyThread; the worker deletes the object.
class KyThread {
 public:
  using ResultCallback = std::function<void(KyThreadRequest* request)>;

  KyThread();

  /// Queues a request at the back and wakes the worker, starting it on first use.
  /// @param request [in] retained by the queue.
  /// @return false, leaving the request and its count untouched, once the thread is
  ///         stopping or when the request is null.
  virtual bool addRequest(KyThreadRequest* request);

  /// Moves the first queued request with that tag to the front; nothing when none has it.
  void raiseRequest(std::uint64_t tag);

  /// Drops (releases) every queued and every finished request and cancels the running one.
  void clearRequests();

  /// Appends, retained, every queued request, every finished one waiting for delivery
  /// and the running one. Hold lockAll while inspecting them; give them back with
  /// freeRequestVector.
  void getAllRequests(std::vector<KyThreadRequest*>& requests);
  /// Releases every element and frees the vector's storage.
  static void freeRequestVector(std::vector<KyThreadRequest*>& requests);

  /// Called on the main thread for each finished request, one per delivery; without a
  /// callback finished requests are only released.
  void setResultCallback(ResultCallback callback);

  /// Takes (gives back) the state, results and requests locks, in that order.
  void lockAll();
  void unlockAll();

  /// True while the worker runs a request.
  bool isBusy() const { return busy_.load(); }

  KyThread(const KyThread&) = delete;
  KyThread& operator=(const KyThread&) = delete;

 protected:
  /// Unregisters the worker's thread from the pool manager (clearing its pool) and
  /// releases undelivered requests.
  virtual ~KyThread();

  /// The work of one request, on the worker thread.
  virtual void run(KyThreadRequest* request) = 0;

  // Subclasses may edit the queue under requestMutex_ (and then call addRequest).
  std::recursive_mutex requestMutex_;
  std::deque<KyThreadRequest*> requests_;  // each retained; guarded by requestMutex_

 private:
  friend class KyThreadSafeDestroy;
  struct Outbox;

  // Stops accepting requests, releases the queued ones, removes pending deliveries and
  // wakes the worker, which will set the waiter's done flag when it has gone.
  // @return false when the worker never started (the caller then deletes the thread).
  bool stop(KyThreadSafeDestroy* waiter);
  void startWorker();
  void threadMain();
  static void deliverOne(const std::shared_ptr<Outbox>& outbox);

  std::recursive_mutex stateMutex_;
  KyThreadRequest* running_ = nullptr;    // guarded by stateMutex_
  KyThreadSafeDestroy* waiter_ = nullptr;  // guarded by stateMutex_

  // Written with all three locks held; read under any of them.
  std::atomic<bool> stopping_{false};
  bool started_ = false;  // guarded by requestMutex_
  std::condition_variable_any wake_;  // waits on requestMutex_
  std::atomic<bool> busy_{false};
  std::thread::native_handle_type handle_{};  // the worker, once started

  // Finished requests and the callback; deliveries queued on the main thread hold it, so
  // one that runs after the thread has gone finds it closed.
  std::shared_ptr<Outbox> outbox_;
};

}  // namespace KyUI
