/*
 * Keeps a lockable queue of text requests and runs a driver's work on detached threads. The worker
 * loop takes a request with beginNext, serves it without holding the queue's lock, then closes it
 * with endServed. Shutdown relies on a stop flag, the loop's sync block and a count of one-off
 * work still running.
 */
#include "public/dcmtk/app/dcmDriver.h"

#include <algorithm>

#include "public/dcmtk/app/KyRunableThread.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"

namespace dcmSDK {

void dcmRequestQueue::pushBack(const std::string& request) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  requests_.push_back(request);
}

// With a kept request A in service and B waiting, pushing C gives A, C, B. While serving_ is set
// the deque holds A, so begin() + 1 is valid.
void dcmRequestQueue::pushFront(const std::string& request) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  requests_.insert(serving_ ? requests_.begin() + 1 : requests_.begin(), request);
}

void dcmRequestQueue::clear() {
  removeWaiting([](const std::string&) { return true; });
}

void dcmRequestQueue::removeWaiting(const std::function<bool(const std::string&)>& match) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto first = serving_ ? requests_.begin() + 1 : requests_.begin();
  requests_.erase(std::remove_if(first, requests_.end(), match), requests_.end());
}

size_t dcmRequestQueue::size() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return requests_.size();
}

std::vector<std::string> dcmRequestQueue::list() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return std::vector<std::string>(requests_.begin(), requests_.end());
}

bool dcmRequestQueue::beginNext(std::string& request) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (requests_.empty()) return false;
  request = requests_.front();
  // A taken request is gone from size() and list() at once; a kept one stays at the front until
  // endServed pops it.
  if (mode_ == Mode::TakeFirst)
    requests_.pop_front();
  else
    serving_ = true;
  return true;
}

void dcmRequestQueue::endServed() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // In TakeFirst mode serving_ is never set, so this returns and the next waiting request is not
  // popped by mistake.
  if (!serving_) return;
  requests_.pop_front();
  serving_ = false;
}

dcmDriver::dcmDriver(const char* name) : name_(name) {}

dcmDriver::~dcmDriver() { stopWorkers(); }

bool dcmDriver::startOnce(std::function<void()> work) {
  {
    // Counted before the launch, so stopWorkers cannot see zero while a new thread has yet to
    // begin.
    std::lock_guard<std::mutex> lock(workersMutex_);
    ++workers_;
  }
  auto run = [this, work](void*) {
    work();
    std::lock_guard<std::mutex> lock(workersMutex_);
    --workers_;
    workersDone_.notify_all();  // the driver may be gone once the lock is released
  };
  if (KyRunableThread::launch(run, nullptr, nullptr)) return true;
  log("%s: no thread, the work is not done", name_);
  std::lock_guard<std::mutex> lock(workersMutex_);
  --workers_;
  workersDone_.notify_all();
  return false;
}

bool dcmDriver::serveQueue(dcmRequestQueue& queue, std::function<void(const std::string&)> serve) {
  // The loop holds the queue by reference, so the queue must outlive it.
  auto loop = [this, &queue, serve](void*) {
    std::string request;
    while (!stop_.load()) {
      if (!queue.beginNext(request)) {
        sleepMs(50);
        continue;
      }
      serve(request);
      queue.endServed();
    }
  };
  if (KyRunableThread::launch(loop, this, &sync_)) return true;
  log("%s: no thread, the work is not done", name_);
  return false;
}

void dcmDriver::stopWorkers() {
  // The flag goes first: the loop ends only on seeing it, and waitDone would otherwise wait
  // forever.
  stop_.store(true);
  sync_.waitDone();
  std::unique_lock<std::mutex> lock(workersMutex_);
  workersDone_.wait(lock, [this] { return workers_ == 0; });
}

}  // namespace dcmSDK
