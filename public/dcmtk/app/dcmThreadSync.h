#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace dcmSDK {

/// Owned by a driver: tells whether the driver's thread still runs and lets the owner
/// wait until it is gone. `done` is written by the dying thread and polled by the owner.
class dcmThreadSync {
 public:
  dcmThreadSync() = default;
  dcmThreadSync(const dcmThreadSync&) = delete;
  dcmThreadSync& operator=(const dcmThreadSync&) = delete;

  /// Returns once `done` is true, checking every millisecond (at once when no thread
  /// was ever started with this block).
  void waitDone();

  // Available to the owner; the thread classes do not use them.
  std::recursive_mutex mutex;
  std::condition_variable_any condition;
  std::shared_ptr<std::mutex> plainMutex = std::make_shared<std::mutex>();

  std::atomic<bool> done{true};
};

}  // namespace dcmSDK
