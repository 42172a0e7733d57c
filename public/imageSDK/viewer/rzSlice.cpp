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
  const size_t perPixel = pixelType == kPixelRGB ? 3 : bytesPerSample(pixelType) * components;
  return static_cast<size_t>(columns) * rows * frames * perPixel;
}

uint64_t rzSlice::hashName(const std::string& name) {
  return KyUI::cityHash64(name.data(), name.size());
}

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
  modality = o.modality;
  imageKind = o.imageKind;
  windowWidth = o.windowWidth;
  windowCenter = o.windowCenter;
  rescaleSlope = o.rescaleSlope;
  rescaleIntercept = o.rescaleIntercept;
  photometric = o.photometric;
  instanceNumber = o.instanceNumber;
  name = o.name;
  fileHash = o.fileHash;
  storedOffset = o.storedOffset;
  storedBits = o.storedBits;
}

void rzSlice::dropPixels() {
  loaded.store(false);
  if (ownsPixels) memoryBudget::release(pixels, ownedBytes);
  pixels = nullptr;
  ownsPixels = false;
  ownedBytes = 0;
}

}  // namespace rzImageSDK
