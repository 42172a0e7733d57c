#pragma once

#include <string>
#include <unordered_map>

#include "engine/base/Vector.h"

namespace ge {

class GLProgramState;
class MeshVertexData;
struct MaterialDatas;
struct NodeDatas;

/// Models loaded by 3D sprites, keyed by the model path as the caller passed it: the
/// vertex data the sprites share, one program state per mesh (cloned for every new
/// sprite) and the node and material records to build sprites from.
/// Threads: main thread only.
class Sprite3DCache {
 public:
  struct Sprite3DData {
    Vector<MeshVertexData*> meshVertexDatas;
    Vector<GLProgramState*> glProgramStates;
    NodeDatas* nodedatas = nullptr;          // owned
    MaterialDatas* materialdatas = nullptr;  // owned

    Sprite3DData() = default;
    Sprite3DData(const Sprite3DData&) = delete;
    Sprite3DData& operator=(const Sprite3DData&) = delete;
    ~Sprite3DData();
  };

  static Sprite3DCache* getInstance();
  static void destroyInstance();

  /// Null when key is not cached.
  Sprite3DData* getSpriteData(const std::string& key) const;
  /// Takes data over when it returns true; false (data still the caller's) when key is
  /// cached already.
  bool addSprite3DData(const std::string& key, Sprite3DData* data);
  void removeSprite3DData(const std::string& key);
  void removeAllSprite3DData();

 private:
  Sprite3DCache();
  ~Sprite3DCache();
  Sprite3DCache(const Sprite3DCache&) = delete;
  Sprite3DCache& operator=(const Sprite3DCache&) = delete;

  std::unordered_map<std::string, Sprite3DData*> spriteDatas_;
};

}  // namespace ge
