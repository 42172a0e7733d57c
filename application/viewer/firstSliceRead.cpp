#include "application/viewer/firstSliceRead.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "application/viewer/viewerSceneBase.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace {

// The reading thread and its queue. Never destroyed: the thread outlives static destruction.
struct Reading {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a read ended
  std::deque<std::weak_ptr<firstSliceRead>> queue;  // a read no one holds is not read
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
        next = queue.front().lock();
        queue.pop_front();
        if (next == nullptr) continue;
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

bool firstSliceRead::Identity::operator==(const Identity& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

firstSliceRead::Identity firstSliceRead::identityOf(const std::string& path) {
  Identity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.changed = st.st_mtim;
  return id;
}

void firstSliceRead::run() {
  if (!claim()) return;
  const Identity before = identityOf(path_);
  rzImageSDK::rzImageData* data = readSlice(path_);
  std::lock_guard<std::mutex> lock(mutex_);
  read_ = before;
  data_ = data;
  finished_ = true;
  done_.notify_all();
}

bool firstSliceRead::isFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool firstSliceRead::fileUnchanged() {
  Identity read;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) return false;
    read = read_;
  }
  return read.exists && identityOf(path_) == read;
}

rzImageSDK::rzImageData* firstSliceRead::take() {
  run();  // reads here unless the reading thread has begun
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_) return nullptr;
  taken_ = true;
  if (done_.wait_for(lock, kPatience, [this] { return finished_; })) {
    rzImageSDK::rzImageData* data = data_;
    data_ = nullptr;
    const Identity read = read_;
    lock.unlock();
    if (identityOf(path_) == read) return data;
    // Replaced or written since: the slice of the file as it is now.
    if (data != nullptr) data->release();
    return readSlice(path_);
  }
  // The reading thread is held up: read again here; its slice goes with this object.
  lock.unlock();
  return readSlice(path_);
}

// ---- the study list's read ahead ----------------------------------------------------------

void firstSlicePrefetch::select(dicomDB* db, const std::string& seriesID, const std::string& folder,
                                off_t largest) {
  if (!seriesID.empty() && seriesID == seriesID_ && read_ != nullptr) return;
  clear();
  const std::string file = viewerSceneBase::middleSliceFile(db, seriesID, folder);
  if (!viewerSceneBase::isFirstSliceOf(folder, file)) return;
  const std::string path = viewerSceneBase::dicomFolder() + file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size > largest) return;
  read_ = firstSliceRead::start(path);
  if (read_ == nullptr) return;
  seriesID_ = seriesID;
  file_ = file;
}

void firstSlicePrefetch::clear() {
  seriesID_.clear();
  file_.clear();
  read_.reset();
}

bool firstSlicePrefetch::take(const std::string& seriesID, std::string* file,
                              std::shared_ptr<firstSliceRead>* read) {
  if (seriesID.empty() || seriesID != seriesID_ || read_ == nullptr) return false;
  *file = file_;
  *read = std::move(read_);
  clear();
  return true;
}
