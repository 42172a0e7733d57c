#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rzImageSDK {

/// Scans a series folder into its decoded-volume cache: "<hash>.prebin" (and later, from
/// the series reader, "<hash>.raw") in "dr/tmp/dcmbuf/" of the writable folder, where
/// <hash> is the decimal string hash of the folder path (trailing "/" removed).
///
/// The scan reads the headers of every file below the folder (sub-folders included),
/// skips what is not a DICOM image, reports files that cannot be used (notification 9155,
/// and getFailedFiles; a position or orientation that is not a finite number makes a file
/// unusable, and so does another file's instance UID given to other pixels: a repeat with
/// the same bytes or the same decoded pixels is kept once, the first in file-name order),
/// keeps each series apart and each multi-frame file apart, and sorts the slices
/// of a series by their position along the slice normal (then instance number, then file
/// name). Slices that repeat a position of their series form further stacks of it: the
/// first at each position by instance number stays, the second goes to the next stack, and
/// so on. Stacks are stored largest first.
///
/// Made and used on one thread (in practice a runnable thread, on the stack).
class rzDcmScan {
 public:
  rzDcmScan();
  ~rzDcmScan();
  rzDcmScan(const rzDcmScan&) = delete;
  rzDcmScan& operator=(const rzDcmScan&) = delete;

  /// The cache folder, ending with "/": the writable folder + "dr/tmp/dcmbuf/".
  static std::string getCacheFolder();
  /// The ".prebin" path of a folder's cache, whether it exists or not.
  static std::string cachePathFor(const std::string& folder);
  /// The ".raw" path of a folder's cache.
  static std::string rawPathFor(const std::string& folder);
  /// The ".prebin" path when that file exists, else empty.
  static std::string getBufferPath(const std::string& folder);
  /// True when the file starts with a valid header of this cache version (magic,
  /// version, header checksum) and has the size the header gives.
  static bool checkBufferHeader(const std::string& cachePath);

  /// Scans the folder and writes its cache atomically; posts progress as notification
  /// 1001 (int percentage). False, with nothing written, when the folder holds no usable
  /// image or the cache cannot be written (see lastError()).
  bool createBuffer(const std::string& folder);
  /// How many createBuffer calls have started in this process (any thread). A caller
  /// that removed caches knows that none was written since while this stays the same.
  static uint64_t scansStarted();

  /// Deletes the folder's ".prebin" and ".raw"; missing files are no error.
  static void removeBuffer(const std::string& folder);
  /// Deletes the folder's ".raw".
  static void removeRaw(const std::string& folder);
  /// Deletes cache files (left-over temporary files too) older than 7 days.
  static void clearOldBuffers();

  /// Results of the last createBuffer.
  int getSliceCount() const { return sliceCount_; }
  int getSeriesCount() const { return seriesCount_; }
  const std::vector<std::string>& getFailedFiles() const { return failedFiles_; }
  const std::string& lastError() const { return error_; }

  /// Runs `hook` in the middle of every cache write (tests: interrupt a write).
  static void TEST_setMidWriteHook(void (*hook)());

 private:
  int sliceCount_ = 0;
  int seriesCount_ = 0;
  std::vector<std::string> failedFiles_;
  std::string error_;
};

}  // namespace rzImageSDK
