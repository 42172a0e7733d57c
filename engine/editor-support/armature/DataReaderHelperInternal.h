#pragma once
#include <new>
#include <string>

#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/DataReaderHelper.h"

// What the reader (DataReaderHelper.cpp) and its decoders of the XML, JSON and binary
// formats (DataReaderHelperXml.cpp, DataReaderHelperJson.cpp, DataReaderHelperBinary.cpp)
// share. The decoders run on the loading thread or the caller's; nothing here keeps state.
namespace studio {
namespace dataReader {

using DataInfo = DataReaderHelper::DataInfo;

constexpr float kDeg2Rad = 0.017453292f;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Records are made with new, not create: the loading thread has no autorelease pool.
template <typename T>
T* newRecord() {
  return new (std::nothrow) T();
}

inline ArmatureDataManager* dataManager() { return ArmatureDataManager::getInstance(); }

/// Hand a decoded record to the data manager under its name (the empty name too); the
/// decoder's reference is released.
void addArmature(ArmatureData* data, const DataInfo* info);
void addAnimation(AnimationData* data, const DataInfo* info);
void addTexture(TextureData* data, const DataInfo* info);

/// Whether the sprite sheets a file names are loaded with it: the request's choice, or
/// the data manager's for a file read at once.
bool autoLoadSprites(const DataInfo* info);

/// Durations become frame indices; the bone's duration is their sum.
void indexFramesByDuration(MovementBoneData* bone);
/// Neighbouring skews never differ by more than half a turn.
void unwrapRotations(MovementBoneData* bone);
/// A copy of the last frame closes the track at its duration.
void addClosingFrame(MovementBoneData* bone);

/// The sheet's name without its extension (cut at the last "."); false when it has none.
bool sheetName(const std::string& entry, std::string* name);

}  // namespace dataReader
}  // namespace studio
