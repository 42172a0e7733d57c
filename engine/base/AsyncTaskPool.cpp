/*
 * Runs queued jobs on one worker thread per task type. A worker takes a job and its completion
 * together, runs the job, then passes the completion to the shared scheduler through handOver.
 * Each queue has its own lock, while gSchedulerLock guards the scheduler pointer for all of them.
 */
#include "engine/base/AsyncTaskPool.h"

#include <new>

#include "engine/base/Scheduler.h"

namespace ge {

namespace {

AsyncTaskPool* gPool = nullptr;
std::mutex gSchedulerLock;
Scheduler* gScheduler = nullptr;

void handOver(const AsyncTaskPool::Completion& completion, void* param) {
  // Held through the call so that setScheduler cannot swap out and release the scheduler while it
  // is in use.
  std::lock_guard<std::mutex> hold(gSchedulerLock);
  if (gScheduler == nullptr || !completion) return;
  gScheduler->performFunctionInMainThread([completion, param] { completion(param); });
}

}  // namespace

// The thread starts here and uses the other members at once, so worker_ must stay the last one
// declared.
AsyncTaskPool::ThreadTasks::ThreadTasks() : worker_([this] { run(); }) {}

AsyncTaskPool::ThreadTasks::~ThreadTasks() { stop(); }

bool AsyncTaskPool::ThreadTasks::enqueue(const Completion& completion, void* param,
                                         const Job& job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stop_) return false;
    // Both deques change under one lock, which keeps their front entries a matching pair.
    tasks_.push_back(job);
    completions_.push_back(Record{completion, param});
  }
  wake_.notify_one();
  return true;
}

void AsyncTaskPool::ThreadTasks::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    tasks_.clear();
    completions_.clear();
  }
  wake_.notify_all();
  // The pool's destructor stops each queue before the queue's own destructor does so again;
  // joinable makes the second call harmless.
  if (worker_.joinable()) worker_.join();
}

void AsyncTaskPool::ThreadTasks::run() {
  for (;;) {
    Job job;
    Record record;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      job = std::move(tasks_.front());
      tasks_.pop_front();
      record = std::move(completions_.front());
      completions_.pop_front();
    }
    // Runs unlocked, so a long job does not block enqueue.
    if (job) job();
    handOver(record.completion, record.param);
  }
}

AsyncTaskPool* AsyncTaskPool::getInstance() {
  if (gPool == nullptr) gPool = new (std::nothrow) AsyncTaskPool();
  return gPool;
}

void AsyncTaskPool::destroyInstance() {
  delete gPool;
  gPool = nullptr;
}

AsyncTaskPool::~AsyncTaskPool() {
  for (int type = static_cast<int>(TaskType::TASK_MAX_TYPE) - 1; type >= 0; --type) {
    threadTasks_[type].stop();
  }
}

void AsyncTaskPool::setScheduler(Scheduler* scheduler) {
  // Retaining first keeps the object alive when the same scheduler is set again.
  if (scheduler != nullptr) scheduler->retain();
  Scheduler* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(gSchedulerLock);
    old = gScheduler;
    gScheduler = scheduler;
  }
  if (old != nullptr) old->release();
}

bool AsyncTaskPool::enqueue(TaskType type, const Completion& completion, void* param,
                            const Job& job) {
  return getTasks(type).enqueue(completion, param, job);
}

}  // namespace ge
