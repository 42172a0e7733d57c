#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "public/imageSDK/viewer/rzImageFilter.h"
#include "public/kyui/KyNotificationKey.h"

namespace rzImageSDK {

struct rzSlice;
namespace cache {
struct Contents;
}

/// The series reader: reads a folder's decoded-volume cache (written by rzDcmScan) and
/// decodes its slices on loading threads (one per processor core, at least four).
///
/// setFileName reads and checks the cache; update() builds the outputs' slice records
/// (the information pass) and starts loading (the data pass): when the folder's ".raw"
/// pixel file matches the cache it is read back at once, otherwise the slices are decoded
/// from their DICOM files and the ".raw" file is written when all are done. The pages of a
/// large volume are first touched by the loading (or raw-reading) threads that fill them,
/// not by the caller's thread. A slice outside a volume is given memory only once its file
/// has given its values, so a header that claims more than its file holds costs nothing; a
/// slice that fails to load holds zeros (in a volume, pages its attempt never wrote stay
/// untouched) or, outside a volume, no pixels.
/// getOutput() is the first (largest) series of the folder; getSeriesOutput gives the
/// others.
///
/// Notifications, all from the loading threads: 9154 (a prioritised file is loaded: raw
/// pointer = its hash, scope = the requester, immediate), 9155 (a slice failed to decode),
/// 9156 (progress of a series: float fraction, raw pointer = its data's user data,
/// immediate), 9158 (every slice done and the ".raw" written: the data carries the
/// reader's key), 2039 (no memory for pixels).
///
/// Threads: the pipeline, setFileName, loadRaw and prioritizeFile are called by the thread
/// that drives the reader (a runnable thread, then the main thread); allSlicesLoaded and
/// isLoading from any thread. The loading threads only write pixels and flags of the
/// slices and are joined when the reader is cleared or destroyed.
class rzBinReader : public rzImageFilter, public KyUI::KyNotificationKey {
 public:
  /// A new reader; the caller owns the reference. Null when init fails.
  static rzBinReader* create();

  void clear() override;

  /// The series folder and its cache path; reads and checks the whole cache.
  void setFileName(const std::string& folder, const std::string& cachePath);
  /// True when the cache was read and passed every check.
  bool hasValidHeader() const { return valid_; }
  const std::string& lastError() const { return error_; }

  /// True when every slice has been decoded (or has failed and been reported).
  bool allSlicesLoaded() const { return allLoaded_.load(); }
  /// True while the loading threads decode slices or write the ".raw" file.
  bool isLoading() const { return loading_.load(); }
  /// Slices that failed to decode so far.
  int getFailedCount() const { return failed_.load(); }

  /// Reads every slice's pixels back from the ".raw" file when it belongs to this cache
  /// and has the expected size; gives slices without storage their own buffers. False
  /// (nothing marked loaded) when the file is missing, does not match, cannot be read or
  /// memory is short, and while the loading threads run.
  bool loadRaw();

  /// Moves the slice of that file to the front of the loading queue and remembers
  /// (requester, file hash); 9154 goes to the requester when the file is loaded (at once
  /// when it is loaded already).
  void prioritizeFile(ge::Ref* requester, const std::string& fileName);

  /// Pixels of one slice decoded elsewhere (the viewer's first slice, read from its file
  /// before the series was known): the data pass takes them for the slice of that file when
  /// its pixel type and size match, before the loading threads start, instead of decoding
  /// the file again. Call before update().
  void adoptDecodedSlice(const std::string& fileName, int pixelType, std::vector<uint8_t> pixels);

  bool asynchronous() const override { return true; }

  /// Series of the folder (stacks: a series, or one multi-frame file), largest first.
  int getSeriesCount() const { return static_cast<int>(outputs_.size()); }
  /// The data of series `index` (0 is getOutput()); null outside the range.
  rzImageData* getSeriesOutput(int index);

  /// The hash that 9154 carries for a file name.
  static uint64_t fileHash(const std::string& fileName);

  /// Waits until the loading threads are idle; false after `timeoutMs`. Tests only.
  bool TEST_waitUntilIdle(int timeoutMs);

 protected:
  rzBinReader();
  ~rzBinReader() override;
  void executeInformation() override;
  void executeData() override;

 private:
  struct Priority {
    int requesterId;
    uint64_t hash;
  };

  void stopThreads();
  /// The adopted slice, when it matches one of the series: its pixels copied, loaded.
  void takeAdoptedSlice();
  void loadingThread();
  void finishSlice(rzSlice* slice, int stack);
  bool writeRaw();
  void postSeriesLoaded();
  void postProgress(int stack, int done, int total);

  std::string folder_;
  std::string cachePath_;
  std::string rawPath_;
  std::string error_;
  bool valid_ = false;
  std::unique_ptr<cache::Contents> contents_;
  std::vector<rzImageData*> outputs_;  // output_ first; the others retained

  // Set up by the driving thread before the loading threads start.
  std::vector<rzSlice*> slices_;  // every slice, stack after stack
  std::vector<int> sliceStack_;   // stack of each slice
  std::vector<int> stackTotals_;
  std::vector<std::thread> threads_;
  std::string adoptedName_;  // set by adoptDecodedSlice, used by the next data pass
  int adoptedType_ = 0;
  std::vector<uint8_t> adoptedPixels_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<size_t> queue_;          // indices into slices_; guarded by mutex_
  std::vector<Priority> priorities_;  // guarded by mutex_
  std::vector<int> stackDone_;        // guarded by mutex_
  std::vector<int> stackPercent_;     // last progress posted; guarded by mutex_
  size_t done_ = 0;                   // guarded by mutex_
  bool stop_ = false;                 // guarded by mutex_

  std::atomic<bool> allLoaded_{false};
  std::atomic<bool> loading_{false};
  std::atomic<int> failed_{0};
};

}  // namespace rzImageSDK
