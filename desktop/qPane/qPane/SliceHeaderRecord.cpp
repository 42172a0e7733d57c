/*
 * Turns an image volume into the slice list the viewer library reads. SliceVolumeSourceFrom checks
 * the volume and gathers its size, geometry, window and rescale values; WriteSliceHeaderList then
 * builds one header record per slice from them, and FreeSliceHeaderList deletes the result. Pixels
 * are not copied on this path: the list and each record point into the volume's buffer, which must
 * outlive them. The remaining functions number a record's tags, classify date and time tags, and
 * map modality texts to codes.
 */
#include "desktop/qPane/qPane/SliceHeaderRecord.h"

#include <cstdio>
#include <cstring>

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace {

// A pair's position here is its index in a record's Tags, so reordering the table moves the tags
// for code that uses indices. The table holds exactly kSliceTagCount pairs; a missing one would
// leave a tag numbered (0000,0000).
const uint16_t kTagNumbers[kSliceTagCount][2] = {
    {0x0028, 0x0004}, {0x0002, 0x0010}, {0x0010, 0x0010}, {0x0020, 0x000D}, {0x0020, 0x0010},
    {0x0002, 0x0002}, {0x0002, 0x0003}, {0x0002, 0x0012}, {0x0008, 0x0016}, {0x0008, 0x0020},
    {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0008, 0x0030}, {0x0008, 0x0031}, {0x0008, 0x0033},
    {0x0008, 0x0032}, {0x0008, 0x0060}, {0x0008, 0x0070}, {0x0008, 0x0080}, {0x0008, 0x1010},
    {0x0008, 0x1030}, {0x0008, 0x103E}, {0x0008, 0x1040}, {0x0008, 0x0090}, {0x0008, 0x1090},
    {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0010, 0x1010}, {0x0010, 0x1030},
    {0x0010, 0x1020}, {0x0010, 0x21B0}, {0x0018, 0x0050}, {0x0018, 0x0060}, {0x0018, 0x0090},
    {0x0018, 0x1020}, {0x0018, 0x1030}, {0x0018, 0x1100}, {0x0018, 0x1130}, {0x0018, 0x1140},
    {0x0018, 0x1151}, {0x0018, 0x1152}, {0x0018, 0x1200}, {0x0018, 0x1201}, {0x0018, 0x1210},
    {0x0020, 0x0011}, {0x0020, 0x1002}, {0x0028, 0x1051}, {0x0008, 0x0018}, {0x0028, 0x0120},
    {0x0009, 0x1004}, {0x0018, 0x1250}, {0x0018, 0x0020}, {0x0018, 0x0088}, {0x0018, 0x0080},
    {0x0018, 0x0095}, {0x0018, 0x0091}, {0x0018, 0x1314}, {0x0018, 0x1316}, {0x0018, 0x0083},
    {0x0018, 0x0082}, {0x0018, 0x1310}, {0x0028, 0x0050}, {0x0018, 0x0086}, {0x0018, 0x0085},
    {0x0018, 0x0084}, {0x0018, 0x0081}};

// The list arrives as a bare pointer, so n must equal its real length. Both group and element have
// to match.
bool tagIn(const uint16_t (*list)[2], int n, uint16_t group, uint16_t element) {
  for (int i = 0; i < n; ++i)
    if (list[i][0] == group && list[i][1] == element) return true;
  return false;
}

// Text that is too long is cut to size - 1 characters. strncpy adds no terminator in that case, so
// the last byte is set explicitly; size must be at least 1.
void copyText(char* field, size_t size, const char* text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

}  // namespace

bool sliceTagIsDate(uint16_t group, uint16_t element) {
  static const uint16_t kDates[][2] = {
      {0x0008, 0x0020}, {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0010, 0x0030}, {0x0018, 0x1200}};
  return tagIn(kDates, 5, group, element);
}

bool sliceTagIsTime(uint16_t group, uint16_t element) {
  static const uint16_t kTimes[][2] = {
      {0x0008, 0x0030}, {0x0008, 0x0031}, {0x0008, 0x0032}, {0x0008, 0x0033}, {0x0018, 0x1201}};
  return tagIn(kTimes, 5, group, element);
}

void InitSliceHeaderRecord(SliceHeaderRecord* record) {
  std::memset(record, 0, sizeof *record);
  for (int i = 0; i < kSliceTagCount; ++i) {
    record->Tags[i].group = kTagNumbers[i][0];
    record->Tags[i].element = kTagNumbers[i][1];
  }
}

// The comparison is exact and case-sensitive. The "DCMCT" that WriteSliceHeaderList stores for
// volumes not marked as PET falls through to 0.
int SliceModalityCode(const char* text) {
  if (std::strcmp(text, "DCMPET") == 0 || std::strcmp(text, "DCMPT") == 0) return 1;
  return std::strcmp(text, "DCMMR") == 0 ? 2 : 0;
}

SliceHeaderList* WriteSliceHeaderList(const SliceVolumeSource& src) {
  const int w = src.dims[0], h = src.dims[1], d = src.dims[2];
  // Columns and Rows are 16-bit fields, so a side above 65535 could not be stored. The check comes
  // before any allocation, so a refusal leaves nothing to free.
  if (w <= 0 || h <= 0 || d <= 0 || w > 65535 || h > 65535 || !src.pixels) return nullptr;
  const size_t bytesPerPixel = src.pixelType == kSliceFloat ? 4 : 2;
  auto* list = new SliceHeaderList{};
  list->Count = d;
  list->PixelType = src.pixelType;
  list->Pixels = src.pixels;
  list->Flags[0] = list->Flags[1] = 1;
  list->SliceSpacing = src.spacing[2];
  // The new records are uninitialised until the loop calls InitSliceHeaderRecord on each, which
  // must come before any field is set because it clears the whole record.
  list->Records = new SliceHeaderRecord[d];

  const auto& m = src.matrix;
  const float sx = static_cast<float>(src.spacing[0]), sy = static_cast<float>(src.spacing[1]);
  const float sz = static_cast<float>(src.spacing[2]);
  // Distance from the centre of the first pixel to the centre of the slice, hence w - 1 steps: 512
  // columns at 0.5 mm give 127.75 mm.
  const float hx = (w - 1) * 0.5f * sx, hy = (h - 1) * 0.5f * sy;
  for (int i = 0; i < d; ++i) {
    SliceHeaderRecord& r = list->Records[i];
    InitSliceHeaderRecord(&r);
    copyText(r.ModalityText, sizeof r.ModalityText, src.isPet ? "DCMPET" : "DCMCT");
    r.Reserved1 = 1;
    copyText(r.IdentityTextA, sizeof r.IdentityTextA, "1");
    copyText(r.IdentityTextB, sizeof r.IdentityTextB, "1");
    r.BodyPose = static_cast<uint8_t>(src.bodyPose);
    r.BodyEntry = static_cast<uint8_t>(src.bodyEntry);
    // The physical size covers whole pixels, edge to edge, so here the factor is w: 512 columns at
    // 0.5 mm make 256 mm.
    r.PhysicalWidth = w * sx;
    r.PhysicalHeight = h * sy;
    r.Columns = static_cast<uint16_t>(w);
    r.Rows = static_cast<uint16_t>(h);
    std::snprintf(r.InstanceText, sizeof r.InstanceText, "%i", i);
    for (int k = 0; k < 3; ++k) {
      const float c0 = static_cast<float>(m[k][0]), c1 = static_cast<float>(m[k][1]);
      const float c2 = static_cast<float>(m[k][2]), c3 = static_cast<float>(m[k][3]);
      r.RowDirection[k] = c0;
      r.ColumnDirection[k] = c1;
      // Starts at the volume's first pixel, moves half a slice along the row and column axes, then
      // i slices along the third axis. With 2 mm spacing and a unit axis, slice 3 lies 6 mm from
      // slice 0.
      r.CenterPosition[k] = c3 + hx * c0 + hy * c1 + static_cast<float>(i) * sz * c2;
    }
    r.WindowCenter = src.windowCenter;
    r.WindowWidth = src.windowWidth;
    r.RescaleIntercept = src.rescaleIntercept;
    // A slope of 0 would map every stored value to the intercept, so it is replaced by 1.
    r.RescaleSlope = src.rescaleSlope != 0.0f ? src.rescaleSlope : 1.0f;
    r.PixelType = src.pixelType;
    // The cast to size_t comes first so that the product is not computed in int. For 512 x 512
    // slices of 16-bit pixels, slice 2 starts at byte 1,048,576.
    r.Pixels = static_cast<char*>(src.pixels) + static_cast<size_t>(i) * w * h * bytesPerPixel;
  }
  return list;
}

// The result is built in a local and assigned only at the end, so on false the caller's struct is
// unchanged.
bool SliceVolumeSourceFrom(rzImageSDK::rzImageData* volume, SliceVolumeSource* out) {
  if (!volume || volume->getSliceCount() < 1) return false;
  SliceVolumeSource s;
  // One slice forms no volume buffer: its own pixels are the buffer.
  s.pixels = volume->hasVolumeBuffer() ? volume->getVolumeBuffer()
             : volume->getSliceCount() == 1 ? volume->getSliceInfo(0)->pixels
                                             : nullptr;
  // Also refuses a volume of several slices without a volume buffer, since the list needs all
  // slices contiguous.
  if (!s.pixels) return false;
  switch (volume->getPixelType()) {
    case rzImageSDK::kPixelInt16: s.pixelType = kSliceInt16; break;
    case rzImageSDK::kPixelUInt16: s.pixelType = kSliceUInt16; break;
    case rzImageSDK::kPixelFloat: s.pixelType = kSliceFloat; break;
    default: return false;
  }
  volume->getDimensions(s.dims);
  float spacing[3];
  volume->getSpacing(spacing);
  for (int k = 0; k < 3; ++k) s.spacing[k] = spacing[k];
  // Must run before the matrix loop, which uses pose and entry to convert coordinates.
  volume->getBodyPosition(&s.bodyPose, &s.bodyEntry);
  // The image SDK keeps the table's coordinates; these records carry the patient's.
  const ge::Mat4& m = volume->getMatrix();
  // Converts column by column: the three axes and the first pixel's position take the same
  // mapping, so directions and positions stay in one coordinate system.
  for (int c = 0; c < 4; ++c) {
    const ge::Vec3 v = rzImageSDK::patientFromScene(
        s.bodyPose, s.bodyEntry, ge::Vec3(m.getElement(0, c), m.getElement(1, c), m.getElement(2, c)));
    s.matrix[0][c] = v.x;
    s.matrix[1][c] = v.y;
    s.matrix[2][c] = v.z;
    s.matrix[3][c] = m.getElement(3, c);
  }
  // Slice 0 speaks for the whole volume: its window and rescale values go into every record. If it
  // is null, the struct's defaults remain, such as slope 1, intercept 0 and not PET.
  if (rzImageSDK::rzSlice* first = volume->getSliceInfo(0)) {
    s.isPet = first->modality == rzImageSDK::kModalityPT;
    s.windowWidth = first->windowWidth;
    s.windowCenter = first->windowCenter;
    // The volume keeps stored values; the window is in output values.
    s.rescaleSlope = first->rescaleSlope;
    s.rescaleIntercept = first->rescaleIntercept;
  }
  *out = s;
  return true;
}

// Accepts null. The records go first, because their pointer is stored in the list.
void FreeSliceHeaderList(SliceHeaderList* list) {
  if (!list) return;
  delete[] list->Records;
  delete list;
}
