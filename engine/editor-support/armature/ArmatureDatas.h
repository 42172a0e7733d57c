#pragma once

#include <string>
#include <vector>

#include "engine/base/Map.h"
#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/renderer/RenderTypes.h"

namespace studio {

/// The plain records of skeletal armatures: rest poses and displays of bones, key frames
/// of movements and collision outlines of texture regions. Readers fill them, the
/// manager keeps them by name and the runtime only reads them.
/// Threads: main thread only (records are shared through reference counts).

/// One transform key. Angles are radians; a node rotation r is skewX = r, skewY = -r.
class BaseData : public ge::Ref {
 public:
  static BaseData* create();
  BaseData() = default;
  ~BaseData() override;

  /// Copies every field of the key.
  virtual void copy(const BaseData* other);
  /// The same field copy without the call through the table.
  void assign(const BaseData& other) {
    x = other.x;
    y = other.y;
    zOrder = other.zOrder;
    skewX = other.skewX;
    skewY = other.skewY;
    scaleX = other.scaleX;
    scaleY = other.scaleY;
    tweenRotate = other.tweenRotate;
    useColorInfo = other.useColorInfo;
    a = other.a;
    r = other.r;
    g = other.g;
    b = other.b;
  }
  /// This key becomes to - from; with limit the skews take the shorter way round.
  /// Whole turns of to.tweenRotate are added after that.
  virtual void subtract(BaseData* from, BaseData* to, bool limit);
  /// r, g, b, a from the colour; useColorInfo unchanged.
  virtual void setColor(const ge::Color4B& color);
  virtual ge::Color4B getColor();

  float x = 0;
  float y = 0;
  int zOrder = 0;
  float skewX = 0;
  float skewY = 0;
  float scaleX = 1;
  float scaleY = 1;
  float tweenRotate = 0;
  bool useColorInfo = false;
  int a = 255;
  int r = 255;
  int g = 255;
  int b = 255;
};

enum DisplayType {
  CS_DISPLAY_SPRITE = 0,
  CS_DISPLAY_ARMATURE = 1,
  CS_DISPLAY_PARTICLE = 2,
  CS_DISPLAY_MAX = 3,
};

/// One display a bone can show; the kind fixes what displayName names.
class DisplayData : public ge::Ref {
 public:
  static DisplayData* create();
  /// The name without everything from its last "."; unchanged without a ".".
  static std::string changeDisplayToTexture(const std::string& displayName);
  DisplayData() = default;
  ~DisplayData() override;

  /// Copies displayName and displayType.
  virtual void copy(DisplayData* other);

  int displayType = CS_DISPLAY_MAX;
  std::string displayName;
};

class SpriteDisplayData : public DisplayData {
 public:
  static SpriteDisplayData* create();
  SpriteDisplayData() { displayType = CS_DISPLAY_SPRITE; }

  /// Also copies skinData when the other is a sprite display.
  void copy(DisplayData* other) override;

  BaseData skinData;
};

class ArmatureDisplayData : public DisplayData {
 public:
  static ArmatureDisplayData* create();
  ArmatureDisplayData() { displayType = CS_DISPLAY_ARMATURE; }
};

class ParticleDisplayData : public DisplayData {
 public:
  static ParticleDisplayData* create();
  ParticleDisplayData() { displayType = CS_DISPLAY_PARTICLE; }
};

/// Rest pose (the inherited key) and displays of one bone.
class BoneData : public BaseData {
 public:
  static BoneData* create();
  virtual bool init() { return true; }

  void addDisplayData(DisplayData* displayData);
  /// The display at index; null outside the list.
  DisplayData* getDisplayData(int index);

  std::string name;
  std::string parentName;
  ge::Vector<DisplayData*> displayDataList;
};

/// One armature definition. From dataVersion 0.3 on key frames are relative to the
/// rest pose.
class ArmatureData : public ge::Ref {
 public:
  static ArmatureData* create();
  bool init() { return true; }

  /// Stores the bone under its name, replacing an earlier one.
  void addBoneData(BoneData* boneData);
  const ge::Map<std::string, BoneData*>& getBoneDataDic() const { return boneDataMap; }
  /// Null when absent.
  BoneData* getBoneData(const std::string& boneName);

  std::string name;
  ge::Map<std::string, BoneData*> boneDataMap;
  float dataVersion = 0.1f;
};

/// From this data version on key frames hold values relative to the rest pose.
constexpr float kVersionCombinedRelative = 0.3f;

/// One key frame of one bone in one movement.
class FrameData : public BaseData {
 public:
  static FrameData* create();
  FrameData();
  ~FrameData() override;
  FrameData(const FrameData&) = delete;
  FrameData& operator=(const FrameData&) = delete;

  /// The key's transform; from another key frame also duration, display, easing (with a
  /// fresh copy of its parameters), blending and tweenEnabled.
  void copy(const BaseData* other) override;

  int frameIndex = 0;
  int duration = 1;
  int tweenEasing = 0;
  int easingParamCount = 0;
  float* easingParams = nullptr;  // owned, easingParamCount floats
  bool tweenEnabled = true;
  int displayIndex = 0;
  ge::BlendFunc blendFunc{1u, 0x0303u};  // GL_ONE, GL_ONE_MINUS_SRC_ALPHA
  std::string eventName;
  std::string movementName;
  std::string soundName;
  std::string soundEffectName;
};

/// The key frames of one bone in one movement, in ascending frameIndex.
class MovementBoneData : public ge::Ref {
 public:
  static MovementBoneData* create();
  virtual bool init() { return true; }

  void addFrameData(FrameData* frameData);
  /// Null outside the list.
  FrameData* getFrameData(int index);

  float delay = 0;
  float scale = 1;
  float duration = 0;
  std::string name;
  ge::Vector<FrameData*> frameList;
};

/// One named movement (an animation clip).
class MovementData : public ge::Ref {
 public:
  static MovementData* create();

  void addMovementBoneData(MovementBoneData* movBoneData);
  /// Null when absent.
  MovementBoneData* getMovementBoneData(const std::string& boneName);

  std::string name;
  int duration = 0;
  float scale = 1;
  int durationTo = 0;
  int durationTween = 0;
  bool loop = true;
  int tweenEasing = 0;
  ge::Map<std::string, MovementBoneData*> movementBoneDataMap;
};

/// All movements of one armature; movementNames keeps the order they were added in
/// (a name added twice is listed twice).
class AnimationData : public ge::Ref {
 public:
  static AnimationData* create();

  void addMovement(MovementData* movData);
  /// Null when absent.
  MovementData* getMovement(const std::string& movementName);
  ssize_t getMovementCount() const;

  std::string name;
  ge::Map<std::string, MovementData*> movementDataMap;
  std::vector<std::string> movementNames;
};

/// One closed collision outline in the texture's own space.
class ContourData : public ge::Ref {
 public:
  static ContourData* create();
  virtual bool init() { return true; }
  virtual void addVertex(const ge::Vec2& vertex);

  std::vector<ge::Vec2> vertexList;
};

/// One region of a texture atlas with its collision outlines.
class TextureData : public ge::Ref {
 public:
  static TextureData* create();
  virtual bool init() { return true; }

  void addContourData(ContourData* contourData);
  /// Null outside the list.
  ContourData* getContourData(int index);

  float height = 0;
  float width = 0;
  float pivotX = 0.5f;
  float pivotY = 0.5f;
  std::string name;
  ge::Vector<ContourData*> contourDataList;
};

}  // namespace studio
