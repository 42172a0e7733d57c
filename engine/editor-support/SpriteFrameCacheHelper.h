#pragma once

#include <map>
#include <string>
#include <vector>

namespace ge {
class SpriteFrame;
}

namespace studio {

/// Keeps the frames of sprite sheets alive while a user of the sheet needs them: adding a
/// sheet loads it into the sprite-frame cache and takes one reference on each frame it
/// names; removing it unloads it and gives exactly those references back. Sheets are
/// keyed by the path as passed (two spellings of one file are two entries).
/// Threads: main thread only (one process-wide instance).
class SpriteFrameCacheHelper {
 public:
  /// The instance, made on first use; null only when memory runs out.
  static SpriteFrameCacheHelper* getInstance();
  /// Deletes the instance, giving back the references it still holds.
  static void purge();

  SpriteFrameCacheHelper(const SpriteFrameCacheHelper&) = delete;
  SpriteFrameCacheHelper& operator=(const SpriteFrameCacheHelper&) = delete;

  /// Loads the sheet with its texture image into the cache, then retains its frames.
  void addSpriteFrameFromFile(const std::string& plistPath, const std::string& imagePath);
  /// Unloads the sheet from the cache, then releases the frames retained for it.
  void removeSpriteFrameFromFile(const std::string& plistPath);
  /// Retains the cache's frame of each name in the sheet's "frames" dictionary, once per
  /// sheet path. Names the cache does not hold, an unreadable sheet or one without frames
  /// retain nothing (an entry is still kept).
  void retainSpriteFrames(const std::string& plistPath);
  /// Releases what retainSpriteFrames took for the path; an unknown path changes nothing.
  void releaseSpriteFrames(const std::string& plistPath);

 private:
  SpriteFrameCacheHelper() = default;
  ~SpriteFrameCacheHelper();

  std::map<std::string, std::vector<ge::SpriteFrame*>> usingSpriteFrames_;  // one reference each
};

}  // namespace studio
