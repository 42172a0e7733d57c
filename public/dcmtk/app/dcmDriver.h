#pragma once
// What the network drivers (echo, find, get, send) share: the threads their work runs on
// and the text request queue of those that serve requests one by one.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmThreadSync.h"

namespace dcmSDK {

/// Text requests, served one at a time in queue order by a driver's worker.
///
/// Every operation may be called from any thread. They all take `lock`, which the driver
/// class shares between its objects, and hold it for that operation only.
class dcmRequestQueue {
 public:
  /// TakeFirst: the worker removes a request when it starts serving it.
  /// KeepUntilServed: it stays first (listed, never removed by removeWaiting) until served.
  enum class Mode { TakeFirst, KeepUntilServed };

  dcmRequestQueue(std::recursive_mutex& lock, Mode mode) : lock_(lock), mode_(mode) {}
  dcmRequestQueue(const dcmRequestQueue&) = delete;
  dcmRequestQueue& operator=(const dcmRequestQueue&) = delete;

  void pushBack(const std::string& request);
  /// Served next (after the one being served, if it is kept).
  void pushFront(const std::string& request);
  /// Removes every request but the one being served.
  void clear();
  /// Removes every request for which `match` holds, but the one being served.
  void removeWaiting(const std::function<bool(const std::string&)>& match);
  size_t size() const;
  /// The requests in queue order.
  std::vector<std::string> list() const;

  /// Worker side: copies the next request into `request`; false when there is none.
  bool beginNext(std::string& request);
  /// Worker side: the request from beginNext is served.
  void endServed();

  std::recursive_mutex& lock() const { return lock_; }

 private:
  std::recursive_mutex& lock_;
  const Mode mode_;
  std::deque<std::string> requests_;  // guarded by lock_
  bool serving_ = false;              // guarded by lock_: requests_.front() is being served
};

/// Base of the network drivers: sets the library's network settings, runs work on
/// detached threads (KyRunableThread) and waits, on destruction, until none runs.
///
/// Threads: startOnce and serveQueue belong to the owner; the work runs on its own thread.
/// A derived destructor calls stopWorkers() first, while the members its work uses exist.
class dcmDriver {
 public:
  dcmDriver(const dcmDriver&) = delete;
  dcmDriver& operator=(const dcmDriver&) = delete;

 protected:
  explicit dcmDriver(const char* name);
  virtual ~dcmDriver();  ///< stopWorkers()

  /// Runs `work` once on a new thread. False (logged, `work` not run) when the system
  /// gives no thread.
  bool startOnce(std::function<void()> work);
  /// Starts the worker loop (once per driver, on a thread bound to the driver's sync block):
  /// until stopWorkers(), serves the next request of `queue` with `serve` (called without
  /// the queue's lock), or sleeps 50 ms when there is none.
  bool serveQueue(dcmRequestQueue& queue, std::function<void(const std::string&)> serve);
  /// Sets the stop flag and returns when no work of this driver runs any more and the
  /// worker loop's thread object is gone. A worker loop sees the flag between requests only.
  void stopWorkers();
  /// True once stopWorkers() was called: work that serves several requests in a row checks it.
  bool stopping() const { return stop_.load(); }

 private:
  const char* const name_;
  std::atomic<bool> stop_{false};
  dcmThreadSync sync_;  // of the worker loop: done once its thread object is gone
  std::mutex workersMutex_;
  std::condition_variable workersDone_;
  int workers_ = 0;  // guarded by workersMutex_: work started and not yet returned
};

}  // namespace dcmSDK
