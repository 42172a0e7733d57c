/*
 * Runs queued requests one at a time on a worker thread and hands the results to a callback
 * through the main scheduler. A request moves from requests_ to running_ to the outbox, and one
 * reference travels with it until it is delivered or dropped. Code that needs several locks takes
 * stateMutex_, then the outbox's, then requestMutex_; another order could deadlock. After stop() a
 * started worker leaves its loop and deletes the object itself, so the pointer must not be used
 * once stop() has returned true.
 */
#include "public/kyui/KyThread.h"

#include <algorithm>
#include <utility>

#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/KyThreadSafeDestroy.h"

namespace KyUI {

// Held by shared pointer, so a delivery already queued on the main thread can still look into it
// after the KyThread is gone.
struct KyThread::Outbox {
  std::recursive_mutex mutex;              // the results lock
  std::deque<KyThreadRequest*> finished;   // each retained
  ResultCallback callback;
  bool closed = false;                     // the thread has gone
};

KyThread::KyThread() : outbox_(std::make_shared<Outbox>()) {}

KyThread::~KyThread() {
  if (started_) ge::PoolManager::getInstance()->unregisterThread(handle_);
  std::deque<KyThreadRequest*> finished;
  {
    // Closing under the lock makes a later deliverOne() return without calling back. The finished
    // requests are swapped out and released after the lock is dropped.
    std::lock_guard<std::recursive_mutex> lock(outbox_->mutex);
    outbox_->closed = true;
    outbox_->callback = nullptr;
    finished.swap(outbox_->finished);
  }
  for (KyThreadRequest* r : finished) r->release();
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  for (KyThreadRequest* r : requests_) r->release();
  requests_.clear();
}

bool KyThread::addRequest(KyThreadRequest* request) {
  if (request == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  // Tested under the lock in which stop() sets the flag, so no request can enter the queue after
  // stop() has emptied it.
  if (stopping_.load()) return false;
  if (!started_) startWorker();
  request->retain();
  requests_.push_back(request);
  wake_.notify_one();
  return true;
}

void KyThread::startWorker() {
  // Called with requestMutex_ held: the worker's first step waits for it, so the thread
  // is registered with the pool manager before it can autorelease anything.
  std::thread worker(&KyThread::threadMain, this);
  // Read before detach(), after which the std::thread object no longer refers to the thread.
  handle_ = worker.native_handle();
  ge::PoolManager::getInstance()->registerThread(handle_);
  worker.detach();
  started_ = true;
}

// Moves the first waiting request with the tag to the front: A, B, C becomes C, A, B when C is
// raised. A running or finished request is not in this queue and is unaffected.
void KyThread::raiseRequest(std::uint64_t tag) {
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  auto it = std::find_if(requests_.begin(), requests_.end(),
                         [tag](const KyThreadRequest* r) { return r->getTag() == tag; });
  if (it == requests_.end() || it == requests_.begin()) return;
  KyThreadRequest* r = *it;
  requests_.erase(it);
  requests_.push_front(r);
}

void KyThread::clearRequests() {
  std::deque<KyThreadRequest*> dropped;
  {
    std::lock_guard<std::recursive_mutex> state(stateMutex_);
    std::lock_guard<std::recursive_mutex> results(outbox_->mutex);
    std::lock_guard<std::recursive_mutex> requests(requestMutex_);
    dropped.swap(requests_);
    dropped.insert(dropped.end(), outbox_->finished.begin(), outbox_->finished.end());
    outbox_->finished.clear();
    // The running request is only cancelled, since the worker still uses it; threadMain() then
    // releases it instead of delivering it.
    if (running_ != nullptr) running_->cancel();
  }
  for (KyThreadRequest* r : dropped) r->release();
}

void KyThread::getAllRequests(std::vector<KyThreadRequest*>& requests) {
  // With all three locks held no request can change place, so none is missed or listed twice. Each
  // added entry is retained, and freeRequestVector() gives those references back.
  lockAll();
  const std::size_t first = requests.size();
  requests.insert(requests.end(), requests_.begin(), requests_.end());
  requests.insert(requests.end(), outbox_->finished.begin(), outbox_->finished.end());
  if (running_ != nullptr) requests.push_back(running_);
  for (std::size_t i = first; i < requests.size(); ++i) requests[i]->retain();
  unlockAll();
}

void KyThread::freeRequestVector(std::vector<KyThreadRequest*>& requests) {
  for (KyThreadRequest* r : requests) {
    if (r != nullptr) r->release();
  }
  // Swapping with an empty vector also frees the storage, which clear() would keep.
  std::vector<KyThreadRequest*>().swap(requests);
}

void KyThread::setResultCallback(ResultCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(outbox_->mutex);
  outbox_->callback = std::move(callback);
}

void KyThread::lockAll() {
  stateMutex_.lock();
  outbox_->mutex.lock();
  requestMutex_.lock();
}

void KyThread::unlockAll() {
  requestMutex_.unlock();
  outbox_->mutex.unlock();
  stateMutex_.unlock();
}

bool KyThread::stop(KyThreadSafeDestroy* waiter) {
  std::deque<KyThreadRequest*> dropped;
  bool started = false;
  {
    std::lock_guard<std::recursive_mutex> state(stateMutex_);
    std::lock_guard<std::recursive_mutex> results(outbox_->mutex);
    std::lock_guard<std::recursive_mutex> requests(requestMutex_);
    // Set while holding requestMutex_, so the worker cannot miss the wake-up between testing its
    // condition and going to sleep.
    stopping_.store(true);
    started = started_;
    // The waiter is reset only if a worker exists, because only a worker will call setDone() on
    // it.
    if (started && waiter != nullptr) {
      waiter_ = waiter;
      waiter->clearDone();
    }
    dropped.swap(requests_);
    if (ge::Scheduler* scheduler = getMainScheduler()) {
      scheduler->removePerformFunctionsForOwner(this);
    }
    wake_.notify_all();
  }
  // Uses locals only: with the locks released, the worker may already have deleted the object.
  for (KyThreadRequest* r : dropped) r->release();
  return started;
}

void KyThread::deliverOne(const std::shared_ptr<Outbox>& outbox) {
  KyThreadRequest* request = nullptr;
  ResultCallback callback;
  {
    std::lock_guard<std::recursive_mutex> lock(outbox->mutex);
    if (outbox->closed || outbox->finished.empty()) return;
    request = outbox->finished.front();
    outbox->finished.pop_front();
    callback = outbox->callback;
  }
  // Called without the lock, on a copy, so the callback may replace itself or clear the requests.
  if (callback) callback(request);
  request->release();
}

void KyThread::threadMain() {
  for (;;) {
    {
      std::unique_lock<std::recursive_mutex> lock(requestMutex_);
      wake_.wait(lock, [this] { return stopping_.load() || !requests_.empty(); });
    }
    KyThreadRequest* request = nullptr;
    {
      std::lock_guard<std::recursive_mutex> state(stateMutex_);
      std::lock_guard<std::recursive_mutex> requests(requestMutex_);
      // Both conditions are tested again, as the lock was released after the wait and
      // clearRequests() may have emptied the queue.
      if (stopping_.load()) break;
      if (requests_.empty()) continue;
      request = requests_.front();
      requests_.pop_front();
      running_ = request;
      busy_.store(true);
    }
    run(request);
    bool deliver = false;
    {
      std::lock_guard<std::recursive_mutex> state(stateMutex_);
      std::lock_guard<std::recursive_mutex> results(outbox_->mutex);
      running_ = nullptr;
      busy_.store(false);
      if (!request->isCancelled() && !stopping_.load()) {
        outbox_->finished.push_back(request);
        deliver = true;
        // Scheduled while stateMutex_ is held, so stop() either finds this function and removes it
        // or has set the flag before the test above.
        withMainScheduler([this](ge::Scheduler* scheduler) {
          scheduler->performFunctionInMainThreadForOwner(
              this, [outbox = outbox_] { deliverOne(outbox); });
        });
      }
    }
    if (!deliver) request->release();
  }
  KyThreadSafeDestroy* waiter = nullptr;
  {
    std::lock_guard<std::recursive_mutex> state(stateMutex_);
    waiter = waiter_;
  }
  // The waiter was copied to a local first and is told only after the destructor has finished, so
  // whoever waits knows the object is gone.
  delete this;
  if (waiter != nullptr) waiter->setDone();
}

}  // namespace KyUI
