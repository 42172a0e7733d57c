#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ge {

class Scheduler;

/// Background workers for one-off jobs whose completion must run on the engine
/// thread: a job runs on its queue's worker, then its completion is handed to the
/// connected scheduler's main-thread queue and runs in that scheduler's next update.
///
/// Threads: enqueue from any thread. getInstance, destroyInstance and
/// setScheduler on the engine thread. Jobs of one queue run one at a time in
/// queue order; the queues run independently. Completions never run on a worker.
class AsyncTaskPool {
 public:
  enum class TaskType : int { TASK_IO = 0, TASK_NETWORK = 1, TASK_OTHER = 2, TASK_MAX_TYPE = 3 };
  using Completion = std::function<void(void*)>;
  using Job = std::function<void()>;

  /// One worker thread and its queue.
  class ThreadTasks {
   public:
    ThreadTasks();
    ~ThreadTasks();
    ThreadTasks(const ThreadTasks&) = delete;
    ThreadTasks& operator=(const ThreadTasks&) = delete;

    /// Queues the job and its completion; both are dropped when the queue is
    /// stopped. @return whether they were queued.
    bool enqueue(const Completion& completion, void* param, const Job& job);
    /// Stops the queue: waiting jobs and their completions are dropped, a
    /// running job finishes and its completion is still handed over. Returns when
    /// the worker has ended.
    void stop();

   private:
    struct Record {
      Completion completion;
      void* param;
    };
    void run();

    std::deque<Job> tasks_;
    std::deque<Record> completions_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
  };

  static AsyncTaskPool* getInstance();
  /// Stops the queues (the last type first) and deletes the pool.
  static void destroyInstance();
  /// The scheduler that runs completions (retained); null disconnects, and
  /// completions handed over while none is connected are dropped.
  static void setScheduler(Scheduler* scheduler);

  /// @return whether the job was queued.
  bool enqueue(TaskType type, const Completion& completion, void* param, const Job& job);
  ThreadTasks& getTasks(TaskType type) { return threadTasks_[static_cast<int>(type)]; }

 private:
  AsyncTaskPool() = default;
  ~AsyncTaskPool();

  ThreadTasks threadTasks_[static_cast<int>(TaskType::TASK_MAX_TYPE)];
};

}  // namespace ge
