/*
 * Builds image volumes in memory from a spec and a function of (x, y, z), and reads single pixels
 * back as doubles, so a test knows what any voxel should hold. makeVolume describes the slices
 * first, then has the volume build its geometry and allocate the pixels, and fills them last.
 * pixelAt reads with the same row-major index and the same pixel types that the filling uses.
 */
#include "rzVolumeFixture.h"

#include <cmath>
#include <cstdlib>

#include "tests/support/TestPaths.h"

namespace rztest {

rzImageSDK::rzImageData* makeVolume(const VolumeSpec& spec,
                                    const std::function<double(int, int, int)>& value) {
  using namespace rzImageSDK;
  rzImageData* data = rzImageData::create();
  const ge::Vec3 row(spec.matrix.m), column(spec.matrix.m + 4), normal(spec.matrix.m + 8);
  const ge::Vec3 origin(spec.matrix.m + 12);
  for (int z = 0; z < spec.dims[2]; ++z) {
    rzSlice* s = data->addSlice();
    s->columns = spec.dims[0];
    s->rows = spec.dims[1];
    s->spacingX = spec.spacing[0];
    s->spacingY = spec.spacing[1];
    s->thickness = spec.spacing[2];
    s->pixelType = spec.pixelType;
    s->components = spec.pixelType == kPixelRGB ? 3 : 1;
    s->hasPosition = true;
    s->modality = spec.modality;
    s->imageKind = spec.modality;
    s->windowWidth = 400.0f;
    s->windowCenter = 40.0f;
    s->rescaleSlope = spec.rescaleSlope;
    s->rescaleIntercept = spec.rescaleIntercept;
    s->matrix = spec.matrix;
    // Moves slice z from the first one along the normal, plus the shear inside the plane: with
    // spacing[2] = 2 and shear[0] = 0.5, slice 3 lies 6 along the normal and 1.5 along the row
    // axis.
    const ge::Vec3 p = origin + normal * (z * spec.spacing[2]) + row * (z * spec.shear[0]) +
                       column * (z * spec.shear[1]);
    s->matrix.m[12] = p.x;
    s->matrix.m[13] = p.y;
    s->matrix.m[14] = p.z;
    s->name = "/series/img" + std::to_string(z) + ".dcm";
    s->fileHash = rzSlice::hashName(s->name);
  }
  // Has to come after the loop above, which sets the sizes, types and positions, and before the
  // filling, which writes through s->pixels.
  data->buildGeometry();
  if (!data->allocateVolume()) {
    // Gives back the reference from create, since the caller gets null and has nothing to release.
    data->release();
    return nullptr;
  }
  const int nx = spec.dims[0], ny = spec.dims[1];
  for (int z = 0; z < spec.dims[2]; ++z) {
    rzSlice* s = data->getSliceInfo(z);
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const double v = value(x, y, z);
        const size_t i = static_cast<size_t>(y) * nx + x;
        switch (spec.pixelType) {
          case kPixelUInt8:
            // The cast drops the fraction, so 12.7 is stored as 12. Value must stay within the
            // range of the pixel type, as converting a double outside it is undefined.
            static_cast<uint8_t*>(s->pixels)[i] = static_cast<uint8_t>(v);
            break;
          case kPixelInt16:
            static_cast<int16_t*>(s->pixels)[i] = static_cast<int16_t>(v);
            break;
          case kPixelUInt16:
            static_cast<uint16_t*>(s->pixels)[i] = static_cast<uint16_t>(v);
            break;
          case kPixelFloat:
            static_cast<float*>(s->pixels)[i] = static_cast<float>(v);
            break;
          case kPixelRGB:
            // The three channels get v, v + 1 and v + 2, so swapped or misread channels show up in
            // a comparison.
            for (int c = 0; c < 3; ++c)
              static_cast<uint8_t*>(s->pixels)[i * 3 + c] = static_cast<uint8_t>(v + c);
            break;
        }
      }
    s->loaded.store(true);
  }
  return data;
}

// The component counts for RGB slices alone. Column and row must lie inside the slice, as the
// index is not checked.
double pixelAt(const rzImageSDK::rzSlice& s, int column, int row, int component) {
  using namespace rzImageSDK;
  const size_t i = static_cast<size_t>(row) * s.columns + column;
  switch (s.pixelType) {
    case kPixelUInt8:
      return static_cast<const uint8_t*>(s.pixels)[i];
    case kPixelInt16:
      return static_cast<const int16_t*>(s.pixels)[i];
    case kPixelUInt16:
      return static_cast<const uint16_t*>(s.pixels)[i];
    case kPixelFloat:
      return static_cast<const float*>(s.pixels)[i];
    case kPixelRGB:
      return static_cast<const uint8_t*>(s.pixels)[i * 3 + component];
  }
  // An unknown pixel type gives NAN, which equals nothing, so an equality check on it fails.
  return NAN;
}

}  // namespace rztest

namespace rztest {

std::string resourceRoot() { return zxtest::binaryDir() + "/resources"; }

}  // namespace rztest
