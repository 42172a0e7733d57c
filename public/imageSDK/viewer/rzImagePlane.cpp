/*
 * Cuts one plane, or a slab of neighbouring planes, out of image data. The setters record what to
 * cut; executeInformation then writes the header of the single output slice, and executeData fills
 * that record, either by sharing an input slice's pixels or by running cut over the voxels.
 * Without a record from executeInformation, executeData does nothing. Planes across the first axis
 * are numbered from its far end, and the sampling, the point lookup and the output matrix must all
 * keep to that reversal.
 */
#include "public/imageSDK/viewer/rzImagePlane.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlabInternal.h"

namespace rzImageSDK {

namespace {

// The count is odd so that the slab is centred on its plane: thickness 5 at spacing 1 gives half 2
// and five planes, thickness 1.9 gives one. The negated tests also send NaN to a single plane.
int slabCountFor(float thickness, float spacing) {
  if (!(thickness > 0.0f) || !(spacing > 0.0f)) return 1;
  const int half = static_cast<int>(thickness / (2.0f * spacing));
  return std::max(1, 2 * half + 1);
}

// Voxel source of a volume whose slices may sit in separate buffers.
struct Volume {
  int dims[3] = {0, 0, 0};
  int components = 1;
  std::vector<const void*> planes;  // null for a slice without pixels
};

// Output rows run along the slices for orientations 1 and 2, and along y for 0. A position outside
// the volume, or in a slice without pixels, adds nothing to the accumulator, so a slab at the edge
// combines fewer planes instead of mixing in zeros.
template <typename T>
void cut(const Volume& v, int orientation, int index, int slabCount, int mode, T* out,
         int outColumns, int outRows) {
  const int nx = v.dims[0], ny = v.dims[1];
  const int comp = v.components;
  const int half = slabCount / 2;
  const double bg = slab::background<T>();
  auto sample = [&](int x, int y, int z, int c, slab::Accumulator* acc) {
    if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= v.dims[2]) return;
    const T* p = static_cast<const T*>(v.planes[z]);
    if (!p) return;
    acc->add(static_cast<double>(p[(static_cast<size_t>(y) * nx + x) * comp + c]));
  };
  for (int row = 0; row < outRows; ++row) {
    for (int col = 0; col < outColumns; ++col) {
      for (int c = 0; c < comp; ++c) {
        slab::Accumulator acc;
        for (int s = -half; s <= half; ++s) {
          switch (orientation) {
            case 1:
              // With nx = 512, index 0 reads x = 511 and index 511 reads x = 0.
              sample(nx - 1 - index + s, col, row, c, &acc);
              break;
            case 2:
              sample(col, index + s, row, c, &acc);
              break;
            default:
              sample(col, row, index + s, c, &acc);
              break;
          }
        }
        out[(static_cast<size_t>(row) * outColumns + col) * comp + c] =
            slab::store<T>(acc.result(mode, bg));
      }
    }
  }
}

}  // namespace

rzImagePlane* rzImagePlane::create() {
  rzImagePlane* plane = new rzImagePlane();
  if (!plane->init()) {
    plane->release();
    return nullptr;
  }
  plane->autorelease();
  return plane;
}

rzImagePlane::rzImagePlane() = default;

bool rzImagePlane::init() {
  if (!rzImageFilter::init()) return false;
  index_ = -1;
  orientation_ = 0;
  slabMode_ = kSlabMean;
  thickness_ = 0.0f;
  return true;
}

void rzImagePlane::setPhaseInput(rzImageData* data) {
  setInputData(data);
  // setInputData marks the filter only when the data changes; this marks it even when the same
  // object is set again.
  markModified();
}

void rzImagePlane::setSliceIndex(int index) {
  if (index == index_) return;
  index_ = index;
  markModified();
}

void rzImagePlane::setOrientation(int orientation) {
  if (orientation < 0 || orientation > 2 || orientation == orientation_) return;
  orientation_ = orientation;
  markModified();
}

void rzImagePlane::setSlabMode(int mode) {
  if (mode < kSlabMin || mode > kSlabSum || mode == slabMode_) return;
  slabMode_ = mode;
  markModified();
}

void rzImagePlane::setSlabThickness(float thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  markModified();
}

int rzImagePlane::axisOf() const {
  switch (orientation_) {
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return 2;
  }
}

float rzImagePlane::spacingAlongAxis() {
  rzImageData* in = getInputData();
  if (!in) return 1.0f;
  float spacing[3];
  in->getSpacing(spacing);
  return spacing[axisOf()];
}

int rzImagePlane::getSlabCount() {
  rzImageData* in = getInputData();
  // Slices that form no volume are not evenly spaced neighbours, so the thickness is ignored for
  // them.
  if (!in || !in->formsVolume()) return 1;
  return slabCountFor(thickness_, spacingAlongAxis());
}

int rzImagePlane::getSliceCount() {
  rzImageData* in = getInputData();
  if (!in) return -1;
  if (orientation_ == 0) return in->getSliceCount();
  int dims[3];
  in->getDimensions(dims);
  return dims[axisOf()];
}

int rzImagePlane::indexAtPoint(float x, float y, float z) {
  rzImageData* in = getInputData();
  if (!in || !in->hasGeometry()) return -1;
  const ge::Mat4 inverse = in->getMatrix().getInversed();
  ge::Vec3 local;
  inverse.transformPoint(ge::Vec3(x, y, z), &local);
  int dims[3];
  float spacing[3], shear[2];
  in->getDimensions(dims);
  in->getSpacing(spacing);
  in->getShear(shear);
  const int axis = axisOf();
  // Rows and columns of a sheared volume move with the slice.
  const float slice = local.z / spacing[2];
  float coordinate = axis == 0   ? local.x - slice * shear[0]
                     : axis == 1 ? local.y - slice * shear[1]
                                 : local.z;
  // With 512 columns 0.5 mm apart, a point on column 0 becomes 255.5 mm and so index 511.
  if (axis == 0) coordinate = (dims[0] - 1) * spacing[0] - coordinate;
  return static_cast<int>(coordinate / spacing[axis] + 0.5f);
}

void rzImagePlane::executeInformation() {
  // Emptied first, so that each early return below leaves no record and executeData has nothing to
  // fill.
  output_->removeAllSlices();
  rzImageData* in = getInputData();
  if (!in) return;
  const int count = getSliceCount();
  if (index_ < 0 || index_ >= count) return;

  if (orientation_ == 0) {
    const rzSlice* source = in->getSliceInfo(index_);
    if (!source) return;
    rzSlice* out = output_->addSlice();
    out->copyHeader(*source);
    if (getSlabCount() > 1) out->thickness = thickness_;
    output_->buildGeometry();
    return;
  }

  // An orthogonal reformat: only a volume has one.
  const rzSlice* first = in->getSliceInfo(0);
  if (!first || !in->formsVolume()) return;
  int dims[3];
  float spacing[3], shear[2];
  in->getDimensions(dims);
  in->getSpacing(spacing);
  in->getShear(shear);
  const ge::Mat4& m = in->getMatrix();
  // The axes are the matrix columns, four floats apart: row direction, column direction, slice
  // normal.
  const ge::Vec3 xAxis(m.m), yAxis(m.m + 4);
  ge::Vec3 zAxis(m.m + 8);
  rzSlice* out = output_->addSlice();
  out->copyHeader(*first);
  // The plane keeps the first slice's file with its header: a capture of the plane is
  // written with that file's header.
  out->frames = 1;
  // Each input slice supplies one row of the reformat, so the row spacing is the slice spacing.
  out->rows = dims[2];
  out->spacingY = spacing[2];
  if (shear[0] != 0.0f || shear[1] != 0.0f) {
    // The rows of a sheared volume's reformat follow the step from slice to slice.
    ge::Vec3 step;
    // With shear 0, 1 and slice spacing 2 the step is (0, 1, 2), about 2.24 mm long, so the rows
    // lie further apart than the slices.
    m.transformVector(ge::Vec3(shear[0], shear[1], spacing[2]), &step);
    out->spacingY = step.length();
    zAxis = step.getNormalized();
  }
  ge::Vec3 rowDir, origin;
  if (orientation_ == 1) {
    out->columns = dims[1];
    out->spacingX = spacing[1];
    rowDir = yAxis;
    // The origin is the voxel that cut reads for row 0, column 0; changing one without the other
    // would misplace the plane in the world.
    m.transformPoint(ge::Vec3((dims[0] - 1 - index_) * spacing[0], 0.0f, 0.0f), &origin);
  } else {
    out->columns = dims[0];
    out->spacingX = spacing[0];
    rowDir = xAxis;
    m.transformPoint(ge::Vec3(0.0f, index_ * spacing[1], 0.0f), &origin);
  }
  ge::Vec3 normal;
  ge::Vec3::cross(rowDir, zAxis, &normal);
  // In a sheared volume the two directions need not be perpendicular, which makes their cross
  // product shorter than 1.
  normal.normalize();
  out->matrix = ge::Mat4(rowDir, zAxis, normal, origin);
  out->thickness = getSlabCount() > 1 ? thickness_ : spacing[axisOf()];
  out->instanceNumber = index_ + 1;
  output_->buildGeometry();
}

void rzImagePlane::executeData() {
  rzImageData* in = getInputData();
  rzSlice* out = output_->getSliceCount() > 0 ? output_->getSliceInfo(0) : nullptr;
  if (!in || !out) return;
  // allocateSlicePixels accepts storage that is already there, so a pointer still borrowed from
  // the input would have cut write into the input's own pixels.
  out->dropPixels();

  const int slabCount = getSlabCount();
  if (orientation_ == 0 && slabCount == 1) {
    // The stored slice itself.
    const rzSlice* source = in->getSliceInfo(index_);
    out->pixels = source->pixels;
    // The buffer stays the input's: the output must not free it, and the pointer holds only as
    // long as the input keeps those pixels.
    out->ownsPixels = false;
    out->loaded.store(source->pixels && source->loaded.load());
    return;
  }
  if (!in->formsVolume()) return;

  Volume v;
  in->getDimensions(v.dims);
  const int n = in->getSliceCount();
  bool allLoaded = true;
  const int half = slabCount / 2;
  const int axis = axisOf();
  const int centre = axis == 0 ? v.dims[0] - 1 - index_ : index_;
  for (int k = 0; k < n; ++k) {
    const rzSlice* s = in->getSliceInfo(k);
    // Storage can exist before its pixels arrive, so the loaded flag must be set as well;
    // otherwise the slice goes in as null and cut skips it.
    const bool present = s->pixels && s->loaded.load();
    v.planes.push_back(present ? s->pixels : nullptr);
    // The slices of a volume share one pixel type, so the first one speaks for all.
    if (k == 0) v.components = s->pixelType == kPixelRGB ? 3 : s->components;
    // Only the slices that feed the output decide whether it is complete.
    const bool used = axis != 2 || (k >= centre - half && k <= centre + half);
    // For orientation 0 at index 10 with five planes, only slices 8 to 12 count; a reformat
    // crosses every slice and needs them all.
    if (used && !present) allLoaded = false;
  }
  if (!output_->allocateSlicePixels(out)) return;
  switch (out->pixelType) {
    case kPixelUInt8:
    // RGB pixels are three interleaved bytes, which cut handles as three components of uint8_t.
    case kPixelRGB:
      cut<uint8_t>(v, orientation_, index_, slabCount, slabMode_,
                   static_cast<uint8_t*>(out->pixels), out->columns, out->rows);
      break;
    case kPixelInt16:
      cut<int16_t>(v, orientation_, index_, slabCount, slabMode_,
                   static_cast<int16_t*>(out->pixels), out->columns, out->rows);
      break;
    case kPixelUInt16:
      cut<uint16_t>(v, orientation_, index_, slabCount, slabMode_,
                    static_cast<uint16_t*>(out->pixels), out->columns, out->rows);
      break;
    case kPixelFloat:
      cut<float>(v, orientation_, index_, slabCount, slabMode_, static_cast<float*>(out->pixels),
                 out->columns, out->rows);
      break;
    default:
      break;
  }
  // Set after the pixels are written. A plane cut while slices were absent keeps its partial
  // pixels but is marked as not loaded.
  out->loaded.store(allLoaded);
}

}  // namespace rzImageSDK
