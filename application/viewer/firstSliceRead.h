#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace rzImageSDK {
class rzImageData;
}

/// The read of a series' first slice, started before the viewer's screen is made: the file
/// is read and decoded on a reading thread while the main thread builds the screen, and the
/// viewer takes the slice when it enters.
///
/// Threads: start and take are called on the main thread. One long-lived reading thread, at
/// idle priority, runs the reads in the order they were started. take reads the file itself
/// when that thread has not begun it, waits a few milliseconds at most when it has, and
/// then reads again itself: a reading thread slow to run costs little more than reading at
/// once. A read that is never taken lets its slice go when the last holder drops it.
class firstSliceRead {
 public:
  /// Queues the read of a DICOM file (full path). Null for an empty path.
  static std::shared_ptr<firstSliceRead> start(const std::string& path);

  /// The read's result. @return its slice's data, one reference for the caller, or null
  /// when the file could not be read; null again after the first call.
  rzImageSDK::rzImageData* take();

  const std::string& path() const { return path_; }

  explicit firstSliceRead(std::string path) : path_(std::move(path)) {}
  ~firstSliceRead();
  firstSliceRead(const firstSliceRead&) = delete;
  firstSliceRead& operator=(const firstSliceRead&) = delete;

  /// Reads the file on the calling thread, unless another thread has begun it.
  void run();

 private:
  bool claim();  // true for the one caller that reads

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool claimed_ = false;
  bool finished_ = false;
  bool taken_ = false;
  rzImageSDK::rzImageData* data_ = nullptr;  // retained; a slice with its pixels
};
