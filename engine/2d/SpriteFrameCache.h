#pragma once
#include <memory>
#include <set>
#include <string>

#include "engine/base/Map.h"
#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/math/Rect.h"

namespace ge {

class SpriteFrame;
class Texture2D;

/// The process-wide table of sprite frames by name, filled from sprite-sheet property
/// lists (formats 0 to 3), with aliases (format 3) and the cap insets of ".9.png" frames.
/// Main thread only; no lock.
class SpriteFrameCache : public Ref {
 public:
  static SpriteFrameCache* getInstance();
  static void destroyInstance();

  ~SpriteFrameCache() override;

  /// Loads the sheet once per spelling of its name; the texture is "metadata" /
  /// "textureFileName" beside the sheet, else the sheet name with ".png". Nothing is added
  /// or recorded when the sheet or its texture cannot be found.
  void addSpriteFramesWithFile(const std::string& plist);
  void addSpriteFramesWithFile(const std::string& plist, Texture2D* texture);
  void addSpriteFramesWithFile(const std::string& plist, const std::string& textureFileName);
  void addSpriteFramesWithFileContent(const std::string& plistContent, Texture2D* texture);
  /// Frames of names already held are skipped. A sheet without "frames", or of a format
  /// other than 0 to 3, adds nothing (logged).
  void addSpriteFramesWithDictionary(const ValueMap& dictionary, Texture2D* texture);
  bool isSpriteFramesWithFileLoaded(const std::string& plist) const;
  /// Stores the frame (retained) under the name, replacing an earlier one.
  void addSpriteFrame(SpriteFrame* frame, const std::string& frameName);
  /// The frame of the name or of the alias; null when neither is known.
  SpriteFrame* getSpriteFrameByName(const std::string& name);

  void removeSpriteFrames();
  void removeUnusedSpriteFrames();
  void removeSpriteFrameByName(const std::string& name);
  void removeSpriteFramesFromFile(const std::string& plist);
  void removeSpriteFramesFromFileContent(const std::string& plistContent);
  void removeSpriteFramesFromDictionary(ValueMap& dictionary);
  void removeSpriteFramesFromTexture(Texture2D* texture);

  size_t TEST_frameCount() const { return spriteFrames_.size(); }

  SpriteFrameCache(const SpriteFrameCache&) = delete;
  SpriteFrameCache& operator=(const SpriteFrameCache&) = delete;

 protected:
  SpriteFrameCache() = default;
  bool init();

  Map<std::string, SpriteFrame*> spriteFrames_;
  ValueMap spriteFramesAliases_;
  std::unique_ptr<std::set<std::string>> loadedFileNames_;
};

/// Braced number lists of property lists: "{x,y}", "{w,h}" and "{{x,y},{w,h}}". An empty
/// or malformed text gives the zero value.
Vec2 PointFromString(const std::string& text);
Size SizeFromString(const std::string& text);
Rect RectFromString(const std::string& text);

}  // namespace ge
