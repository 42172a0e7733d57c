#pragma once
#include <atomic>
#include <functional>
#include <thread>

namespace dcmSDK {

class dcmThreadSync;

/// Runs one function with one argument on a detached thread and deletes itself when the
/// function returns, which sets the sync block's `done` to true. Create it with `new`
/// (or through launch) and never keep the pointer: nobody else deletes it.
class KyRunableThread {
 public:
  /// Starts the thread at once. When the system refuses a thread, *ok (when given) is set
  /// to false, the sync block stays done, and the caller must delete the object itself.
  KyRunableThread(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync,
                  bool* ok = nullptr);
  virtual ~KyRunableThread();
  KyRunableThread(const KyRunableThread&) = delete;
  KyRunableThread& operator=(const KyRunableThread&) = delete;

  /// Starts the thread; false when it could not be created (nothing runs then).
  virtual bool start(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync);

  /// Creates and starts a thread object; false (and the object gone) when no thread
  /// could be created.
  static bool launch(std::function<void(void*)> fn, void* arg, dcmThreadSync* sync);

 private:
  static void threadMain(KyRunableThread* self, void* arg);

  std::function<void(void*)> fn_;
  void* arg_ = nullptr;  // not owned
  std::thread::native_handle_type handle_{};
  std::atomic<bool> started_{false};
  std::thread thread_;
  bool detach_ = true;
  std::atomic<bool>* done_ = nullptr;  // the sync block's flag, or null
};

}  // namespace dcmSDK
