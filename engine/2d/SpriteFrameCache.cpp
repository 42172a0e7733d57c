/*
 * Keeps sprite frames by name and fills itself from property lists that describe sprite sheets.
 * The file and content loaders parse their input into a dictionary and hand it to
 * addSpriteFramesWithDictionary, which reads the sheet's format and builds the frames. Lookups try
 * the frame names first and the aliases second. A set of loaded list names stops a file from being
 * read twice, so several of the removing methods also clear entries there to let the file be
 * loaded again.
 */
#include "engine/2d/SpriteFrameCache.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/2d/SpriteFrame.h"
#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/NinePatchImageParser.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

namespace {

SpriteFrameCache* s_instance = nullptr;

/// Reads the braced numbers of a point or size, "{a,b}", or of a rectangle, "{{x,y},{w,h}}",
/// into out; spaces may stand around each brace, comma and number. False for any other text.
class BracedNumbers {
 public:
  // Keeps a pointer into text without copying it, so the string must outlive the parser.
  explicit BracedNumbers(const std::string& text) : p_(text.c_str()) {}

  // The chain stops at the first mismatch and may leave out partly written, so callers use the
  // values only when the result is true.
  bool pair(float* out) {
    return expect('{') && number(&out[0]) && expect(',') && number(&out[1]) && expect('}');
  }
  bool rect(float* out) {
    // The second pair goes into out[2] and out[3]: "{{1,2},{30,40}}" yields 1, 2, 30, 40.
    return expect('{') && pair(out) && expect(',') && pair(out + 2) && expect('}');
  }
  bool atEnd() {
    skipSpaces();
    return *p_ == '\0';
  }

 private:
  void skipSpaces() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }
  bool expect(char c) {
    skipSpaces();
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  bool number(float* out) {
    skipSpaces();
    // strtof would also take these, which are no numbers of a property list.
    if (*p_ == '\0' || *p_ == '{' || *p_ == '}' || *p_ == ',') return false;
    char* end = nullptr;
    *out = std::strtof(p_, &end);
    // strtof leaves end at the start when it converts nothing, which means no number stands here.
    if (end == p_) return false;
    p_ = end;
    return true;
  }

  const char* p_;
};

Texture2D* cachedTexture(const std::string& path) {
  TextureCache* cache = TextureCache::getInstance();
  return cache ? cache->addImage(path) : nullptr;
}

}  // namespace

// The whole text has to match: "{3,-4}" gives (3,-4), while "{3,-4}x" gives zero. Malformed text
// therefore cannot be told apart from a real "{0,0}".
Vec2 PointFromString(const std::string& text) {
  float v[2];
  BracedNumbers in(text);
  return in.pair(v) && in.atEnd() ? Vec2(v[0], v[1]) : Vec2::ZERO;
}

Size SizeFromString(const std::string& text) {
  float v[2];
  BracedNumbers in(text);
  return in.pair(v) && in.atEnd() ? Size(v[0], v[1]) : Size::ZERO;
}

Rect RectFromString(const std::string& text) {
  float v[4];
  BracedNumbers in(text);
  return in.rect(v) && in.atEnd() ? Rect(v[0], v[1], v[2], v[3]) : Rect::ZERO;
}

// Creates the cache on first use. The static pointer owns that first reference until
// destroyInstance releases it, after which the next call here builds a new, empty cache.
SpriteFrameCache* SpriteFrameCache::getInstance() {
  if (!s_instance) {
    s_instance = new SpriteFrameCache();
    s_instance->init();
  }
  return s_instance;
}

void SpriteFrameCache::destroyInstance() {
  if (s_instance) s_instance->release();
  s_instance = nullptr;
}

bool SpriteFrameCache::init() {
  spriteFrames_.reserve(20);
  spriteFramesAliases_.reserve(20);
  loadedFileNames_ = std::make_unique<std::set<std::string>>();
  return true;
}

SpriteFrameCache::~SpriteFrameCache() = default;

// Adds every frame of the sheet whose name is not yet taken. The texture may be null; the frames
// are then made without one and get no nine-patch data.
void SpriteFrameCache::addSpriteFramesWithDictionary(const ValueMap& dictionary,
                                                     Texture2D* texture) {
  auto framesIt = dictionary.find("frames");
  if (framesIt == dictionary.end() || framesIt->second.getType() != Value::Type::MAP) {
    log("SpriteFrameCache: sheet without \"frames\"");
    return;
  }
  const ValueMap& frames = framesIt->second.asValueMap();
  // A sheet without metadata, or without a format entry in it, is read as format 0.
  int format = 0;
  auto metaIt = dictionary.find("metadata");
  if (metaIt != dictionary.end()) {
    const ValueMap& meta = metaIt->second.asValueMap();
    auto f = meta.find("format");
    if (f != meta.end()) format = f->second.asInt();
  }
  // Checked before the loop, so an unsupported sheet adds no frames at all.
  if (format < 0 || format > 3) {
    log("SpriteFrameCache: sheet format %d is not supported", format);
    return;
  }

  // The sheet image is decoded for the nine-patch frames.
  Image* image = nullptr;
  NinePatchImageParser parser;
  TextureCache* cache = TextureCache::getInstance();
  const std::string texturePath = cache && texture ? cache->getTextureFilePath(texture) : "";
  if (!texturePath.empty()) {
    image = new Image();
    // If decoding fails, the frames are still added, just without cap insets.
    if (!image->initWithImageFile(texturePath)) {
      image->release();
      image = nullptr;
    }
  }

  // This and the next three helpers replace a missing key with an empty or zero value, so an
  // incomplete frame entry still produces a frame.
  auto text = [](const ValueMap& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second.asString();
  };
  auto number = [](const ValueMap& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? 0.0f : it->second.asFloat();
  };
  auto integer = [](const ValueMap& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second.asInt();
  };
  auto boolean = [](const ValueMap& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->second.asBool();
  };

  for (const auto& entry : frames) {
    const std::string& name = entry.first;
    // The first frame with a name wins. Skipping also passes over the aliases of the later entry,
    // and it makes loading a sheet again add only the frames that are missing.
    if (spriteFrames_.at(name)) continue;
    const ValueMap& f = entry.second.asValueMap();
    Rect rect;
    bool rotated = false;
    Vec2 offset;
    Size original;
    if (format == 0) {
      rect = Rect(number(f, "x"), number(f, "y"), number(f, "width"), number(f, "height"));
      offset = Vec2(number(f, "offsetX"), number(f, "offsetY"));
      // The sign of a negative original size is dropped: -64 is taken as 64.
      original = Size(static_cast<float>(std::abs(integer(f, "originalWidth"))),
                      static_cast<float>(std::abs(integer(f, "originalHeight"))));
    } else if (format == 1 || format == 2) {
      rect = RectFromString(text(f, "frame"));
      // Format 1 never reads the rotation, so its frames stay unrotated.
      if (format == 2) rotated = boolean(f, "rotated");
      offset = PointFromString(text(f, "offset"));
      original = SizeFromString(text(f, "sourceSize"));
    } else {
      const Size spriteSize = SizeFromString(text(f, "spriteSize"));
      offset = PointFromString(text(f, "spriteOffset"));
      original = SizeFromString(text(f, "spriteSourceSize"));
      const Rect textureRect = RectFromString(text(f, "textureRect"));
      // Only the origin of textureRect is used; the size comes from spriteSize. With textureRect
      // "{{10,20},{32,64}}" and spriteSize "{30,60}", the rectangle is 30 x 60 at (10,20).
      rect = Rect(textureRect.origin, spriteSize);
      rotated = boolean(f, "textureRotated");
      auto aliases = f.find("aliases");
      // Each alias maps to the frame's name, not to the frame itself, so a lookup needs a second
      // step. An alias already known is redirected to this frame.
      if (aliases != f.end())
        for (const Value& alias : aliases->second.asValueVector())
          spriteFramesAliases_[alias.asString()] = Value(name);
    }
    // This overload takes its values as pixels, so the numbers in the sheet are pixels and the
    // points are derived from them.
    SpriteFrame* frame = SpriteFrame::createWithTexture(texture, rect, rotated, offset, original);
    if (image && texture && NinePatchImageParser::isNinePatchImage(name)) {
      // The parser needs the frame's area in pixels because it works on the decoded sheet image.
      parser.setSpriteFrameInfo(image, frame->getRectInPixels(), rotated);
      texture->addSpriteFrameCapInset(frame, parser.parseCapInset());
    }
    spriteFrames_.insert(name, frame);
  }
  if (image) image->release();
}

void SpriteFrameCache::addSpriteFramesWithFileContent(const std::string& plistContent,
                                                      Texture2D* texture) {
  ValueMap dict = FileUtils::getInstance()->getValueMapFromData(
      plistContent.data(), static_cast<int>(plistContent.size()));
  addSpriteFramesWithDictionary(dict, texture);
}

void SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist, Texture2D* texture) {
  // The name is compared as passed in, not as a resolved path, so two spellings of one file count
  // as two files.
  if (loadedFileNames_->count(plist)) return;
  FileUtils* files = FileUtils::getInstance();
  ValueMap dict = files->getValueMapFromFile(files->fullPathForFilename(plist));
  addSpriteFramesWithDictionary(dict, texture);
  loadedFileNames_->insert(plist);
}

void SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist,
                                               const std::string& textureFileName) {
  Texture2D* texture = cachedTexture(textureFileName);
  // Without a texture the list is neither read nor marked as loaded, so a later call can try
  // again.
  if (!texture) return;
  addSpriteFramesWithFile(plist, texture);
}

// Finds the sheet's texture itself: the name in the metadata is resolved relative to the list, and
// without one the list's own name is used with a .png extension.
void SpriteFrameCache::addSpriteFramesWithFile(const std::string& plist) {
  FileUtils* files = FileUtils::getInstance();
  const std::string fullPath = files->fullPathForFilename(plist);
  if (fullPath.empty()) return;
  if (loadedFileNames_->count(plist)) return;
  ValueMap dict = files->getValueMapFromFile(fullPath);

  std::string texturePath;
  auto meta = dict.find("metadata");
  if (meta != dict.end()) {
    const ValueMap& m = meta->second.asValueMap();
    auto it = m.find("textureFileName");
    if (it != m.end()) texturePath = it->second.asString();
  }
  if (!texturePath.empty()) {
    texturePath = files->fullPathFromRelativeFile(texturePath, plist);
  } else {
    const size_t dot = plist.rfind('.');
    if (dot == std::string::npos) {
      log("SpriteFrameCache: no texture named for %s", plist.c_str());
      return;
    }
    // For example, "ui/menu.plist" leads to "ui/menu.png".
    texturePath = plist.substr(0, dot) + ".png";
  }
  Texture2D* texture = cachedTexture(texturePath);
  if (!texture) return;
  addSpriteFramesWithDictionary(dict, texture);
  // Marked only once the texture has been found, so an attempt that failed earlier can be
  // repeated.
  loadedFileNames_->insert(plist);
}

bool SpriteFrameCache::isSpriteFramesWithFileLoaded(const std::string& plist) const {
  return loadedFileNames_->count(plist) != 0;
}

// Unlike the sheet loader, this does not check whether the name is already taken. A null frame is
// ignored.
void SpriteFrameCache::addSpriteFrame(SpriteFrame* frame, const std::string& frameName) {
  if (frame) spriteFrames_.insert(frameName, frame);
}

SpriteFrame* SpriteFrameCache::getSpriteFrameByName(const std::string& name) {
  // A real frame name takes precedence over an alias spelled the same way.
  if (SpriteFrame* frame = spriteFrames_.at(name)) return frame;
  auto alias = spriteFramesAliases_.find(name);
  if (alias == spriteFramesAliases_.end()) return nullptr;
  const std::string key = alias->second.asString();
  // The alias may outlive its frame, in which case this lookup gives null.
  return key.empty() ? nullptr : spriteFrames_.at(key);
}

void SpriteFrameCache::removeSpriteFrames() {
  spriteFrames_.clear();
  spriteFramesAliases_.clear();
  loadedFileNames_->clear();
}

void SpriteFrameCache::removeUnusedSpriteFrames() {
  bool removed = false;
  for (auto it = spriteFrames_.begin(); it != spriteFrames_.end();) {
    SpriteFrame* frame = it->second;
    // A count of 1 means that only this cache still holds the frame.
    if (frame->getReferenceCount() == 1) {
      // Must happen before the erase, which can destroy the frame whose pointer the texture is
      // asked to forget.
      if (Texture2D* texture = frame->getTexture()) texture->removeSpriteFrameCapInset(frame);
      it = spriteFrames_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  // The cache does not record which file a frame came from, so all files are forgotten. Loading
  // one again restores its missing frames and skips those still present.
  if (removed) loadedFileNames_->clear();
}

// Accepts a frame name or an alias; an alias removes the frame it stands for. All loaded file
// names are forgotten so that the frame can be loaded again.
void SpriteFrameCache::removeSpriteFrameByName(const std::string& name) {
  if (name.empty()) return;
  auto alias = spriteFramesAliases_.find(name);
  const std::string key = alias == spriteFramesAliases_.end() ? "" : alias->second.asString();
  if (!key.empty()) {
    spriteFrames_.erase(key);
    spriteFramesAliases_.erase(key);
  } else {
    spriteFrames_.erase(name);
  }
  loadedFileNames_->clear();
}

// Reads the list again to learn which names to remove. If that gives an empty dictionary, the
// frames stay and the file still counts as loaded.
void SpriteFrameCache::removeSpriteFramesFromFile(const std::string& plist) {
  FileUtils* files = FileUtils::getInstance();
  ValueMap dict = files->getValueMapFromFile(files->fullPathForFilename(plist));
  if (dict.empty()) return;
  removeSpriteFramesFromDictionary(dict);
  loadedFileNames_->erase(plist);
}

void SpriteFrameCache::removeSpriteFramesFromFileContent(const std::string& plistContent) {
  ValueMap dict = FileUtils::getInstance()->getValueMapFromData(
      plistContent.data(), static_cast<int>(plistContent.size()));
  if (!dict.empty()) removeSpriteFramesFromDictionary(dict);
}

void SpriteFrameCache::removeSpriteFramesFromDictionary(ValueMap& dictionary) {
  auto frames = dictionary.find("frames");
  if (frames == dictionary.end()) return;
  // Frames are matched by name alone, so a frame that another sheet supplied under the same name
  // is removed as well.
  for (const auto& entry : frames->second.asValueMap()) spriteFrames_.erase(entry.first);
}

// getTexture is used for the comparison, so a frame that holds only a file name is matched through
// the texture cache.
void SpriteFrameCache::removeSpriteFramesFromTexture(Texture2D* texture) {
  for (auto it = spriteFrames_.begin(); it != spriteFrames_.end();) {
    if (it->second->getTexture() == texture)
      it = spriteFrames_.erase(it);
    else
      ++it;
  }
}

}  // namespace ge
