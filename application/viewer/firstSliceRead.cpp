#include "application/viewer/firstSliceRead.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace {

// The reading thread and its queue. Never destroyed: the thread outlives static destruction.
struct Reading {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a read ended
  std::deque<std::shared_ptr<firstSliceRead>> queue;
  bool running = false;
  bool reading = false;
  bool stopped = false;  // the program is ending: no read starts

  void loop() {
    // Idle priority: the read gives way to every other thread, so that it never slows the
    // frame being made beside it (take does not wait long for it).
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    for (;;) {
      std::shared_ptr<firstSliceRead> next;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !queue.empty() && !stopped; });
        next = std::move(queue.front());
        queue.pop_front();
        reading = true;
      }
      next->run();
      next.reset();
      std::lock_guard<std::mutex> lock(mutex);
      reading = false;
      idle.notify_all();
    }
  }

  // False when no thread could be started.
  bool push(const std::shared_ptr<firstSliceRead>& read) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return false;
    if (!running) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      running = true;
    }
    queue.push_back(read);
    wake.notify_one();
    return true;
  }

  // At exit: lets a read in progress end (it uses the DICOM dictionary, which goes at exit)
  // and starts no other.
  void stop() {
    std::unique_lock<std::mutex> lock(mutex);
    stopped = true;
    idle.wait_for(lock, std::chrono::seconds(10), [this] { return !reading; });
  }
};

Reading& reading() {
  static Reading* r = new Reading();
  return *r;
}

}  // namespace

std::shared_ptr<firstSliceRead> firstSliceRead::start(const std::string& path) {
  if (path.empty()) return nullptr;
  // Made after the DICOM library's statics, so it goes before them.
  static struct StopAtExit {
    ~StopAtExit() { reading().stop(); }
  } stopAtExit;
  auto read = std::make_shared<firstSliceRead>(path);
  reading().push(read);  // without a thread take reads
  return read;
}

firstSliceRead::~firstSliceRead() {
  if (data_ != nullptr) data_->release();
}

bool firstSliceRead::claim() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

namespace {

// The slice's data, retained, or null when the file cannot be read.
rzImageSDK::rzImageData* readSlice(const std::string& path) {
  rzImageSDK::rzImageData* data = nullptr;
  if (rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create()) {
    reader->setFileName(path);
    reader->update();
    rzImageSDK::rzImageData* output = reader->getOutput();
    rzImageSDK::rzSlice* slice = output != nullptr ? output->getSliceInfo(0) : nullptr;
    if (slice != nullptr && slice->loaded.load(std::memory_order_acquire)) {
      data = output;
      data->retain();  // outlives the reader, which lets its output go
    }
    reader->release();
  }
  return data;
}

// How long take waits for a read the reading thread has begun; a few times a slice's read.
constexpr std::chrono::milliseconds kPatience(5);

}  // namespace

void firstSliceRead::run() {
  if (!claim()) return;
  rzImageSDK::rzImageData* data = readSlice(path_);
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = data;
  finished_ = true;
  done_.notify_all();
}

rzImageSDK::rzImageData* firstSliceRead::take() {
  run();  // reads here unless the reading thread has begun
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_) return nullptr;
  taken_ = true;
  if (done_.wait_for(lock, kPatience, [this] { return finished_; })) {
    rzImageSDK::rzImageData* data = data_;
    data_ = nullptr;
    return data;
  }
  // The reading thread is held up: read again here; its slice goes with this object.
  lock.unlock();
  return readSlice(path_);
}
