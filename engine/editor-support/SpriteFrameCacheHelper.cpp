/*
 * Ties the loading of sprite sheets to references on their frames. The cache loads a sheet, then
 * the plist is read again here for its frame names, and the frames found are retained and listed
 * under the path. Releasing a path or destroying the helper walks those lists, giving one release
 * for each retain.
 */
#include "engine/editor-support/SpriteFrameCacheHelper.h"

#include <new>

#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/Value.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {
SpriteFrameCacheHelper* s_frameHelper = nullptr;
}

SpriteFrameCacheHelper* SpriteFrameCacheHelper::getInstance() {
  if (!s_frameHelper) s_frameHelper = new (std::nothrow) SpriteFrameCacheHelper();
  return s_frameHelper;
}

void SpriteFrameCacheHelper::purge() {
  delete s_frameHelper;
  s_frameHelper = nullptr;
}

SpriteFrameCacheHelper::~SpriteFrameCacheHelper() {
  // Gives back the references but leaves the sheets loaded in the sprite-frame cache.
  for (auto& entry : usingSpriteFrames_) {
    for (ge::SpriteFrame* frame : entry.second) {
      if (frame) frame->release();
    }
  }
}

void SpriteFrameCacheHelper::addSpriteFrameFromFile(const std::string& plistPath,
                                                    const std::string& imagePath) {
  if (ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance())
    cache->addSpriteFramesWithFile(plistPath, imagePath);
  // Must follow the loading, because frames are looked up by name in the cache.
  retainSpriteFrames(plistPath);
}

void SpriteFrameCacheHelper::removeSpriteFrameFromFile(const std::string& plistPath) {
  if (ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance())
    cache->removeSpriteFramesFromFile(plistPath);
  releaseSpriteFrames(plistPath);
}

void SpriteFrameCacheHelper::retainSpriteFrames(const std::string& plistPath) {
  // Adds are not counted: after two adds of one path, a single remove gives back its references.
  if (usingSpriteFrames_.count(plistPath)) return;
  std::vector<ge::SpriteFrame*> frames;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance();
  if (files && cache) {
    // The path is resolved just for reading; the map key stays the path as passed, so release must
    // use the same spelling.
    const ge::ValueMap sheet = files->getValueMapFromFile(files->fullPathForFilename(plistPath));
    const auto it = sheet.find("frames");
    if (it != sheet.end()) {
      for (const auto& entry : it->second.asValueMap()) {
        ge::SpriteFrame* frame = cache->getSpriteFrameByName(entry.first);
        if (frame) frame->retain();
        // A name the cache lacks is stored as null, which is why both release loops test the
        // pointer.
        frames.push_back(frame);
      }
    }
  }
  usingSpriteFrames_.emplace(plistPath, std::move(frames));
}

void SpriteFrameCacheHelper::releaseSpriteFrames(const std::string& plistPath) {
  auto it = usingSpriteFrames_.find(plistPath);
  if (it == usingSpriteFrames_.end()) return;
  for (ge::SpriteFrame* frame : it->second) {
    if (frame) frame->release();
  }
  usingSpriteFrames_.erase(it);
}

}  // namespace studio
