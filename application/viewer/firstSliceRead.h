#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

class dicomDB;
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
/// once. A read that is never taken lets its slice go when the last holder drops it; one
/// dropped before the reading thread came to it is not read. take reads the file again when
/// it was replaced or changed after the read began (another file, size or time of change).
class firstSliceRead {
 public:
  /// Queues the read of a DICOM file (full path). Null for an empty path.
  static std::shared_ptr<firstSliceRead> start(const std::string& path);

  /// The read's result. @return its slice's data, one reference for the caller, or null
  /// when the file could not be read; null again after the first call.
  rzImageSDK::rzImageData* take();

  const std::string& path() const { return path_; }
  /// True once the read has ended (take then does not wait). Never blocks.
  bool isFinished();
  /// True while the file at the path is the one the read found when it began: not
  /// replaced, written again or removed since. False before the read has ended.
  bool fileUnchanged();

  explicit firstSliceRead(std::string path) : path_(std::move(path)) {}
  ~firstSliceRead();
  firstSliceRead(const firstSliceRead&) = delete;
  firstSliceRead& operator=(const firstSliceRead&) = delete;

  /// Reads the file on the calling thread, unless another thread has begun it.
  void run();

 private:
  bool claim();  // true for the one caller that reads

  // What tells one file at the path from another: a file replaced or written again differs.
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const Identity& o) const;
  };
  static Identity identityOf(const std::string& path);

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool claimed_ = false;
  bool finished_ = false;
  bool taken_ = false;
  Identity read_;                            // the file as it was when the read began
  rzImageSDK::rzImageData* data_ = nullptr;  // retained; a slice with its pixels
};

/// The study list's read of the one series it has selected, begun at the selection, so that
/// opening the series finds its first slice read (or being read) instead of starting then.
///
/// Threads: main thread only.
class firstSlicePrefetch {
 public:
  /// The largest file read on a selection alone: a file of many frames is decoded whole,
  /// so it is read from the click on instead.
  static constexpr off_t kLargestFile = off_t{64} << 20;

  /// Begins reading the series' middle file (viewerSceneBase::middleSliceFile of `folder`,
  /// the series folder relative to the DICOM folder), unless this series is the one held or
  /// the file is larger than `largest` bytes.
  void select(dicomDB* db, const std::string& seriesID, const std::string& folder,
              off_t largest = kLargestFile);
  /// Lets the read held go.
  void clear();
  /// For the series held: its middle file and its read, handed over (nothing is held after);
  /// false for any other series or none.
  bool take(const std::string& seriesID, std::string* file, std::shared_ptr<firstSliceRead>* read);
  const std::string& seriesID() const { return seriesID_; }
  /// The middle file held (relative to the DICOM folder) and its read, still held; empty
  /// and null when none.
  const std::string& file() const { return file_; }
  const std::shared_ptr<firstSliceRead>& read() const { return read_; }

 private:
  std::string seriesID_;
  std::string file_;
  std::shared_ptr<firstSliceRead> read_;
};
