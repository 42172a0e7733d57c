#pragma once
// In-memory volumes with a known value at every voxel, for the plane and reslice tests.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzImageData.h"

namespace rztest {

struct VolumeSpec {
  int dims[3] = {16, 12, 10};
  float spacing[3] = {1.0f, 1.0f, 2.0f};
  int pixelType = rzImageSDK::kPixelInt16;
  ge::Mat4 matrix;  // axes and first voxel in world millimetres
  float shear[2] = {0.0f, 0.0f};  // in-plane step from slice to slice (a tilted gantry)
  int modality = rzImageSDK::kModalityCT;
  float rescaleSlope = 1.0f;  // every slice's; values are stored values
  float rescaleIntercept = 0.0f;
};

/// A volume whose voxel (x, y, z) holds value(x, y, z) stored in the spec's pixel type;
/// every slice is loaded. The caller owns the reference. Null when it cannot be allocated.
rzImageSDK::rzImageData* makeVolume(const VolumeSpec& spec,
                                    const std::function<double(int, int, int)>& value);

/// The stored value of pixel (column, row) of a slice, as a double.
double pixelAt(const rzImageSDK::rzSlice& slice, int column, int row, int component = 0);

}  // namespace rztest

namespace rztest {

/// The resource root of the build tree (<binary>/resources), where the build makes and
/// copies the program's resources.
std::string resourceRoot();

}  // namespace rztest
