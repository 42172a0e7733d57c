#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace KyUI {

class KyThreadSafeDestroy;

/// Runs one function once on a detached thread, then deletes itself. The thread is
/// registered with the pool manager while it runs (objects it autoreleases are released
/// when it ends). An optional completion runs afterwards on the main thread, queued on the
/// main scheduler with the given owner (removePerformFunctionsForOwner drops it). An
/// optional KyThreadSafeDestroy is linked: its done flag is cleared at start and set when
/// the object has gone, after the completion was queued.
///
/// Threads: created and started on any thread; the function runs on the new thread.
/// A thread started with auto-start off waits until launch is called; it must be launched.
class KyRunableThread {
 public:
  using Function = std::function<void(void* argument)>;

  /// Starts function(argument) at once.
  /// @param done [in] null, or the holder whose done flag tracks the thread.
  /// @return the runnable thread; it deletes itself when the function has returned, so the
  ///         pointer may already be stale.
  static KyRunableThread* create(Function function, void* argument,
                                 KyThreadSafeDestroy* done = nullptr);
  /// The same with an owner (kept as the owner of a completion).
  static KyRunableThread* create(Function function, void* argument, void* owner,
                                 KyThreadSafeDestroy* done);
  /// The same with a completion, queued for the main thread after the function has ended
  /// and called there with the argument.
  static KyRunableThread* createWithCallback(Function function, void* argument, void* owner,
                                             KyThreadSafeDestroy* done, Function completion);

  /// Sets the linked done flag.
  virtual ~KyRunableThread();

  /// Clears the start flag, stores the function and argument, links the done flag
  /// (clearing it), creates the thread and registers it with the pool manager; with
  /// auto-start on, launches it at once.
  virtual void start(Function function, void* argument, KyThreadSafeDestroy* done = nullptr);

  KyRunableThread(const KyRunableThread&) = delete;
  KyRunableThread& operator=(const KyRunableThread&) = delete;

 protected:
  KyRunableThread();

  /// Detaches the thread and sets the start flag: the function runs and the object goes.
  /// Called once, after start; `this` must not be used afterwards.
  void launch();

  bool started_ = false;                // start flag, guarded by startMutex_
  std::thread thread_;                  // detached by launch
  KyThreadSafeDestroy* done_ = nullptr;  // linked done flag or null
  bool autoStart_ = true;               // subclasses that launch later clear it

 private:
  static void threadMain(KyRunableThread* self);

  Function function_;
  void* argument_ = nullptr;
  void* owner_ = nullptr;
  Function completion_;
  std::mutex startMutex_;
  std::condition_variable startCondition_;
};

}  // namespace KyUI
