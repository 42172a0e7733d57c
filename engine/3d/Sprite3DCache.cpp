/*
 * Keeps one heap-allocated record per model key in a map held by a lazily built singleton. The map
 * entries own their records, so removing one, clearing the map or destroying the singleton deletes
 * them, and pointers obtained from a lookup dangle afterwards.
 */
#include "engine/3d/Sprite3DCache.h"

#include "engine/3d/Bundle3DData.h"
#include "engine/3d/MeshVertexData.h"
#include "engine/renderer/GLProgramState.h"

namespace ge {

namespace {
Sprite3DCache* gSprite3DCache = nullptr;
}  // namespace

// Defined here because deleting the two records needs their complete types, which the header only
// forward-declares.
Sprite3DCache::Sprite3DData::~Sprite3DData() {
  delete nodedatas;
  delete materialdatas;
}

Sprite3DCache* Sprite3DCache::getInstance() {
  if (gSprite3DCache == nullptr) gSprite3DCache = new Sprite3DCache();
  return gSprite3DCache;
}

void Sprite3DCache::destroyInstance() {
  delete gSprite3DCache;
  gSprite3DCache = nullptr;
}

Sprite3DCache::Sprite3DCache() { spriteDatas_.max_load_factor(1.0f); }

Sprite3DCache::~Sprite3DCache() { removeAllSprite3DData(); }

Sprite3DCache::Sprite3DData* Sprite3DCache::getSpriteData(const std::string& key) const {
  auto it = spriteDatas_.find(key);
  return it != spriteDatas_.end() ? it->second : nullptr;
}

bool Sprite3DCache::addSprite3DData(const std::string& key, Sprite3DData* data) {
  // emplace leaves an existing entry alone, so with a duplicate key the first record stays in the
  // map.
  return spriteDatas_.emplace(key, data).second;
}

void Sprite3DCache::removeSprite3DData(const std::string& key) {
  auto it = spriteDatas_.find(key);
  if (it == spriteDatas_.end()) return;
  delete it->second;
  spriteDatas_.erase(it);
}

void Sprite3DCache::removeAllSprite3DData() {
  for (auto& entry : spriteDatas_) delete entry.second;
  spriteDatas_.clear();
}

}  // namespace ge
