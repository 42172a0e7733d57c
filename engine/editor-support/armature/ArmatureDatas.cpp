/*
 * Implements the records that describe skeletons, movements and textures, along with the
 * arithmetic on them. Each create returns an autoreleased object that survives by being retained
 * or put into a parent's container. Parents find children by name or by index: bones, bone tracks
 * and movements are keyed by name, while displays, frames and contours are kept in order.
 * BaseData::subtract computes the difference between two poses, and the copy methods duplicate a
 * record's values.
 */
#include "engine/editor-support/armature/ArmatureDatas.h"

#include <algorithm>
#include <new>

namespace studio {

namespace {

constexpr double kSkewPi = 3.141592653589793;
constexpr float kSkewTwoPi = 6.2831855f;

template <class T>
T* createRecord() {
  // The nothrow form makes a failed allocation return null instead of throwing, so callers of
  // create can get null.
  T* record = new (std::nothrow) T();
  if (record) record->autorelease();
  return record;
}

// Brings a skew difference towards the shorter turn by at most one correction.
float wrapSkew(float value) {
  // A difference of 4.0 becomes about -2.283, the shorter way round. One correction is enough up
  // to three half turns; 10 comes out as about 3.717, still above pi.
  if (static_cast<double>(value) > kSkewPi) value -= kSkewTwoPi;
  if (static_cast<double>(value) < -kSkewPi) value += kSkewTwoPi;
  return value;
}

}  // namespace

BaseData* BaseData::create() { return createRecord<BaseData>(); }

BaseData::~BaseData() = default;

// The source must not be null, as it is dereferenced unchecked.
void BaseData::copy(const BaseData* other) { assign(*other); }

void BaseData::subtract(BaseData* from, BaseData* to, bool limit) {
  x = to->x - from->x;
  y = to->y - from->y;
  scaleX = to->scaleX - from->scaleX;
  scaleY = to->scaleY - from->scaleY;
  skewX = to->skewX - from->skewX;
  skewY = to->skewY - from->skewY;

  // This record's own flag takes part, so once a difference has carried colour, later calls on the
  // same record go on computing it.
  if (useColorInfo || from->useColorInfo || to->useColorInfo) {
    a = to->a - from->a;
    r = to->r - from->r;
    g = to->g - from->g;
    b = to->b - from->b;
    useColorInfo = true;
  } else {
    a = r = g = b = 0;
    useColorInfo = false;
  }

  if (limit) {
    skewX = wrapSkew(skewX);
    skewY = wrapSkew(skewY);
  }
  // Whole extra turns are added after the wrapping, which would otherwise take them out again.
  // With limit set, a skewX difference of 4.0 is wrapped to -2.283, and a tweenRotate of 1 brings
  // it to 4.0. skewY gets the same turns with the opposite sign.
  if (to->tweenRotate != 0) {
    skewX = static_cast<float>(skewX + to->tweenRotate * kSkewPi * 2);
    skewY = static_cast<float>(skewY - to->tweenRotate * kSkewPi * 2);
  }
}

void BaseData::setColor(const ge::Color4B& color) {
  r = color.r;
  g = color.g;
  b = color.b;
  a = color.a;
}

ge::Color4B BaseData::getColor() {
  // Channels are narrowed to 8 bits, so only values from 0 to 255 come back unchanged; a negative
  // difference left by subtract does not.
  return ge::Color4B(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                     static_cast<uint8_t>(a));
}

DisplayData* DisplayData::create() { return createRecord<DisplayData>(); }

DisplayData::~DisplayData() = default;

std::string DisplayData::changeDisplayToTexture(const std::string& displayName) {
  // Only the last extension is cut: "arm.left.png" gives "arm.left", and a name without a dot is
  // returned whole.
  size_t dot = displayName.find_last_of('.');
  return dot == std::string::npos ? displayName : displayName.substr(0, dot);
}

void DisplayData::copy(DisplayData* other) {
  displayName = other->displayName;
  displayType = other->displayType;
}

SpriteDisplayData* SpriteDisplayData::create() { return createRecord<SpriteDisplayData>(); }

void SpriteDisplayData::copy(DisplayData* other) {
  DisplayData::copy(other);
  // If the source is another kind of display, only the name and type are taken and this record
  // keeps its own skin.
  if (auto* sprite = dynamic_cast<SpriteDisplayData*>(other)) skinData.copy(&sprite->skinData);
}

ArmatureDisplayData* ArmatureDisplayData::create() {
  return createRecord<ArmatureDisplayData>();
}

ParticleDisplayData* ParticleDisplayData::create() {
  return createRecord<ParticleDisplayData>();
}

BoneData* BoneData::create() { return createRecord<BoneData>(); }

void BoneData::addDisplayData(DisplayData* displayData) { displayDataList.pushBack(displayData); }

DisplayData* BoneData::getDisplayData(int index) {
  // An index of -1 or one past the end gives null, so callers have to test the result.
  if (index < 0 || index >= displayDataList.size()) return nullptr;
  return displayDataList.at(index);
}

ArmatureData* ArmatureData::create() { return createRecord<ArmatureData>(); }

// The key is the name at this moment: set it before adding, since a later rename does not move the
// entry.
void ArmatureData::addBoneData(BoneData* boneData) { boneDataMap.insert(boneData->name, boneData); }

BoneData* ArmatureData::getBoneData(const std::string& boneName) {
  return boneDataMap.at(boneName);
}

FrameData* FrameData::create() { return createRecord<FrameData>(); }

FrameData::FrameData() = default;

// The array belongs to this record alone, which is why copy allocates its own instead of sharing
// the pointer.
FrameData::~FrameData() { delete[] easingParams; }

void FrameData::copy(const BaseData* other) {
  BaseData::copy(other);
  const auto* frame = dynamic_cast<const FrameData*>(other);
  // A source that is not a FrameData supplies just the base values. Copying onto itself stops
  // here, because the delete below would free the very array to be read.
  if (!frame || frame == this) return;
  duration = frame->duration;
  displayIndex = frame->displayIndex;
  tweenEasing = frame->tweenEasing;
  easingParamCount = frame->easingParamCount;
  delete[] easingParams;
  easingParams = nullptr;
  if (easingParamCount > 0 && frame->easingParams) {
    easingParams = new float[static_cast<size_t>(easingParamCount)];
    std::copy(frame->easingParams, frame->easingParams + easingParamCount, easingParams);
  } else {
    // Keeps count and array in agreement: a positive count without an array in the source becomes
    // 0.
    easingParamCount = 0;
  }
  blendFunc = frame->blendFunc;
  tweenEnabled = frame->tweenEnabled;
}

MovementBoneData* MovementBoneData::create() { return createRecord<MovementBoneData>(); }

void MovementBoneData::addFrameData(FrameData* frameData) { frameList.pushBack(frameData); }

FrameData* MovementBoneData::getFrameData(int index) {
  if (index < 0 || index >= frameList.size()) return nullptr;
  return frameList.at(index);
}

MovementData* MovementData::create() { return createRecord<MovementData>(); }

void MovementData::addMovementBoneData(MovementBoneData* movBoneData) {
  movementBoneDataMap.insert(movBoneData->name, movBoneData);
}

MovementBoneData* MovementData::getMovementBoneData(const std::string& boneName) {
  return movementBoneDataMap.at(boneName);
}

AnimationData* AnimationData::create() { return createRecord<AnimationData>(); }

void AnimationData::addMovement(MovementData* movData) {
  movementDataMap.insert(movData->name, movData);
  // Names keep the order of adding, and playWithIndex counts by that order. A name added twice is
  // listed twice, while getMovementCount counts the keyed map.
  movementNames.push_back(movData->name);
}

MovementData* AnimationData::getMovement(const std::string& movementName) {
  return movementDataMap.at(movementName);
}

ssize_t AnimationData::getMovementCount() const {
  return static_cast<ssize_t>(movementDataMap.size());
}

ContourData* ContourData::create() { return createRecord<ContourData>(); }

void ContourData::addVertex(const ge::Vec2& vertex) { vertexList.push_back(vertex); }

TextureData* TextureData::create() { return createRecord<TextureData>(); }

void TextureData::addContourData(ContourData* contourData) {
  contourDataList.pushBack(contourData);
}

ContourData* TextureData::getContourData(int index) {
  // Contours are numbered in the order in which addContourData received them, starting at 0.
  if (index < 0 || index >= contourDataList.size()) return nullptr;
  return contourDataList.at(index);
}

}  // namespace studio
