/*
 * Implements the slice record's memory handling and header copy, and the conversion between
 * patient and scene axes. The conversions share one table of signed axis permutations, so the two
 * directions cannot drift apart.
 */
#include "public/imageSDK/viewer/rzSlice.h"

#include <cstdlib>

#include "public/kyui/CityHash64.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"

namespace rzImageSDK {

rzSlice::~rzSlice() { dropPixels(); }

int rzSlice::bytesPerSample(int pixelType) {
  switch (pixelType) {
    case kPixelInt16:
    case kPixelUInt16:
      return 2;
    case kPixelFloat:
      return 4;
    default:
      return 1;
  }
}

size_t rzSlice::pixelBytes() const {
  if (columns <= 0 || rows <= 0 || frames <= 0) return 0;
  // RGB counts 3 bytes whatever components says, so its channels are not multiplied twice. A 512 x
  // 512 single-frame, one-component 16-bit slice gives 524288 bytes.
  const size_t perPixel = pixelType == kPixelRGB ? 3 : bytesPerSample(pixelType) * components;
  return static_cast<size_t>(columns) * rows * frames * perPixel;
}

// Hashes the bytes of the name as they stand, so two spellings of one path count as different
// files.
uint64_t rzSlice::hashName(const std::string& name) {
  return KyUI::cityHash64(name.data(), name.size());
}

// The record is not copyable, so fields are listed by hand: a new header field must be added here
// too. The target keeps its own pixels, even if the copied dimensions no longer match them.
void rzSlice::copyHeader(const rzSlice& o) {
  columns = o.columns;
  rows = o.rows;
  frames = o.frames;
  components = o.components;
  spacingX = o.spacingX;
  spacingY = o.spacingY;
  thickness = o.thickness;
  pixelType = o.pixelType;
  patientPosition = o.patientPosition;
  patientEntry = o.patientEntry;
  matrix = o.matrix;
  hasPosition = o.hasPosition;
  hasOrientation = o.hasOrientation;
  modality = o.modality;
  imageKind = o.imageKind;
  windowWidth = o.windowWidth;
  windowCenter = o.windowCenter;
  windowMadeUp = o.windowMadeUp;
  rescaleSlope = o.rescaleSlope;
  rescaleIntercept = o.rescaleIntercept;
  photometric = o.photometric;
  instanceNumber = o.instanceNumber;
  name = o.name;
  fileHash = o.fileHash;
  storedOffset = o.storedOffset;
  storedBits = o.storedBits;
  fileSlope = o.fileSlope;
  fileIntercept = o.fileIntercept;
}

void rzSlice::dropPixels() {
  // Cleared before the memory goes, so that a later check of the flag does not lead to freed
  // pixels. A second call finds ownsPixels false and frees nothing.
  loaded.store(false);
  if (ownsPixels) memoryBudget::release(pixels, ownedBytes);
  pixels = nullptr;
  ownsPixels = false;
  ownedBytes = 0;
}

namespace {

// Scene axis (0 x, 1 y, 2 z) and sign of each patient axis, by pose, then entry.
struct AxisMap {
  int axis[3];
  int sign[3];
};

const AxisMap& axisMap(int pose, int entry) {
  static const AxisMap kHeadFirst[4] = {
      {{0, 2, 1}, {1, -1, 1}},    // supine: (x, -z, y)
      {{0, 2, 1}, {-1, 1, 1}},    // prone: (-x, z, y)
      {{2, 0, 1}, {1, 1, 1}},     // decubitus right: (z, x, y)
      {{2, 0, 1}, {-1, -1, 1}},   // decubitus left: (-z, -x, y)
  };
  static const AxisMap kFeetFirst[4] = {
      {{0, 2, 1}, {-1, -1, -1}},  // supine: (-x, -z, -y)
      {{0, 2, 1}, {1, 1, -1}},    // prone: (x, z, -y)
      {{2, 0, 1}, {1, -1, -1}},   // decubitus right: (z, -x, -y)
      {{2, 0, 1}, {-1, 1, -1}},   // decubitus left: (-z, x, -y)
  };
  // Tested before the pose, which is therefore ignored when the entry was not recorded.
  if (entry == 2) return kHeadFirst[0];
  if (pose < 0 || pose > 3) pose = 0;
  return entry == 0 ? kHeadFirst[pose] : kFeetFirst[pose];
}

}  // namespace

ge::Vec3 patientFromScene(int pose, int entry, const ge::Vec3& p) {
  const AxisMap& map = axisMap(pose, entry);
  const float scene[3] = {p.x, p.y, p.z};
  float out[3];
  // Head-first prone turns scene (1, 2, 3) into patient (-1, 3, 2).
  for (int i = 0; i < 3; ++i) out[i] = map.sign[i] * scene[map.axis[i]];
  return ge::Vec3(out[0], out[1], out[2]);
}

ge::Vec3 sceneFromPatient(int pose, int entry, const ge::Vec3& p) {
  const AxisMap& map = axisMap(pose, entry);
  const float patient[3] = {p.x, p.y, p.z};
  float out[3];
  // Writes through the map instead of reading through it. Each row names every axis once, so all
  // of out is filled, and a sign of 1 or -1 undoes itself: (-1, 3, 2) returns to (1, 2, 3).
  for (int i = 0; i < 3; ++i) out[map.axis[i]] = map.sign[i] * patient[i];
  return ge::Vec3(out[0], out[1], out[2]);
}

}  // namespace rzImageSDK
