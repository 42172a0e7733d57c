/*
 * Turns a list of slice records into a series: one image per slice, one pixel buffer shared by
 * them, and the spacing and matrix that place the volume in patient space. SetData obtains the
 * pixels first, then drops the old slices, fills new ones and derives the geometry from the first
 * slice and the distances between slices. The multithreaded variant fills only the first slice in
 * SetData and needs CompleteLoading for the rest. Images point into the series' buffer, so freeing
 * or replacing it invalidates their pixel pointers until they are filled again. The functions at
 * the end swap and flip axes by the first slice's body pose and entry.
 */
#include "desktop/qPane/qPane/CTavoSeries.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "public/dcmtk/app/dcmDateTime.h"

namespace {

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Copies size - 1 bytes whatever the text's length, so the source must be at least that long; the
// last byte is then always the terminator.
void copyField(char* to, const char* from, size_t size) {
  std::memcpy(to, from, size - 1);
  to[size - 1] = '\0';
}

// Set by TEST_failNextPixelCopy and cleared by the next NewPixels on this thread that gets as far
// as allocating; borrowing calls leave it set.
thread_local bool failNextCopy = false;

// The negated test also sends NaN to 0, since converting NaN or an out-of-range float to int is
// undefined. Truncation is toward zero: 40.9 gives 40 and -40.9 gives -40.
int truncToInt(float v) {
  if (!(v > static_cast<float>(INT_MIN) && v < static_cast<float>(INT_MAX))) return 0;
  return static_cast<int>(v);
}

}  // namespace

// ---- CSeriesImage ----

CSeriesImage::~CSeriesImage() { delete record_; }

// May be called again on the same image: the record is allocated once and then overwritten. The
// pixels are only pointed to, and the destructor deletes the record alone.
void CSeriesImage::Fill(const SliceHeaderRecord& record, void* pixels, bool isFloat) {
  if (!record_) {
    record_ = new SliceHeaderRecord;
    InitSliceHeaderRecord(record_);
  }
  std::memcpy(record_, &record, kSliceRecordCopyBytes);
  // Pixel type and pointer are set after the block copy, so they describe the buffer given here
  // and not the one in the caller's record.
  record_->PixelType = isFloat ? kSliceFloat : kSliceInt16;
  // Text fields must end inside their size.
  record_->ModalityText[sizeof record_->ModalityText - 1] = '\0';
  // Must follow the termination above, as it reads the field as text.
  modality_ = SliceModalityCode(record_->ModalityText);
  pixelCount_ = record.Columns * record.Rows;
  record_->Pixels = pixels;
  copyField(instanceText_, record.InstanceText, sizeof instanceText_);
  copyField(identityB_, record.IdentityTextB, sizeof identityB_);
  copyField(identityA_, record.IdentityTextA, sizeof identityA_);
  for (int k = 0; k < 3; ++k) {
    baseRowDir_[k] = rowDir_[k] = record.RowDirection[k];
    baseColumnDir_[k] = columnDir_[k] = record.ColumnDirection[k];
    basePosition_[k] = position_[k] = record.CenterPosition[k];
  }
  // Row cross column: (1,0,0) and (0,1,0) give (0,0,1). The result is not normalised, which is why
  // ComputeGeometry divides by its length.
  cross(baseRowDir_, baseColumnDir_, baseNormal_);
  std::memcpy(normal_, baseNormal_, sizeof normal_);
  physicalSize_[0] = record.PhysicalWidth;
  physicalSize_[1] = record.PhysicalHeight;
  columns_ = record.Columns;
  rows_ = record.Rows;
  windowCenter_ = truncToInt(record.WindowCenter);
  windowWidth_ = truncToInt(record.WindowWidth);
}

// The result lies in this image's own buffer and is overwritten by the next call, so copy it to
// keep it. The first matching entry wins.
const char* CSeriesImage::GetTagText(uint16_t group, uint16_t element) {
  text_[0] = '\0';
  if (!record_) return text_;
  for (const SliceTagEntry& e : record_->Tags) {
    if (e.group != group || e.element != element) continue;
    std::memcpy(text_, e.value, sizeof e.value);
    text_[sizeof e.value - 1] = '\0';
    break;
  }
  // Dates and times in any of their forms, shown as the lists show them; a value that is
  // none shows nothing.
  if (sliceTagIsDate(group, element) && text_[0]) {
    // The parsed date serves only as a validity check. The shown form is built in a separate
    // string, because text_ is both its source and its destination.
    dcmSDK::dcmDate date;
    const std::string shown = dcmSDK::parseDicomDate(text_, &date) ? dcmSDK::displayDate(text_) : "";
    std::snprintf(text_, sizeof text_, "%s", shown.c_str());
  } else if (sliceTagIsTime(group, element) && text_[0]) {
    dcmSDK::dcmTime time;
    const std::string shown = dcmSDK::parseDicomTime(text_, &time) ? dcmSDK::displayTime(text_) : "";
    std::snprintf(text_, sizeof text_, "%s", shown.c_str());
  }
  return text_;
}

// Works from the base geometry each time, so repeated calls replace each other instead of adding
// up. Only the position gets the translation column: with 5 in m[0][3] and an identity rotation, x
// goes from 10 to 15 and the directions stay.
void CSeriesImage::SetTransform(const double* const m[4]) {
  for (int r = 0; r < 3; ++r) {
    position_[r] = m[r][3];
    normal_[r] = columnDir_[r] = rowDir_[r] = 0;
    for (int k = 0; k < 3; ++k) {
      position_[r] += m[r][k] * basePosition_[k];
      normal_[r] += m[r][k] * baseNormal_[k];
      columnDir_[r] += m[r][k] * baseColumnDir_[k];
      rowDir_[r] += m[r][k] * baseRowDir_[k];
    }
  }
}

int CSeriesImage::GetInstanceNumber() const { return std::atoi(instanceText_); }

void* CSeriesImage::GetPixels() const { return record_ ? record_->Pixels : nullptr; }

// ---- CTavoSeries ----

CTavoSeries* CTavoSeries::Create(void*, const SliceHeaderList* list) {
  if (!list || !list->Records || list->Count <= 0) return nullptr;
  auto* series = new CTavoSeries;
  // The pixels are borrowed, so the list's buffer must outlive their use by the series. The result
  // needs no test: the list was checked above and borrowing allocates no pixel copy.
  series->SetData(list, false);
  return series;
}

CTavoSeries::CTavoSeries() : serial_(thread_registry_next(kCountSeries, 1)) {}

CTavoSeries::~CTavoSeries() { Clear(); }

// A new series has count 0, so a Release without an AddRef destroys it, as does one at count 1; at
// 2 it leaves 1.
void CTavoSeries::Release() {
  const int old = refCount_;
  refCount_ = old - 1;
  if (old <= 1) delete this;
}

void CTavoSeries::FreePixels() {
  if (ownsPixels_) std::free(pixels_);
  pixels_ = nullptr;
  pixelBytes_ = 0;
}

// Relies on dims_[2] still being the length of images_, so callers change the count only after
// this.
void CTavoSeries::Clear() {
  if (!images_) return;
  FreePixels();
  for (int i = 0; i < dims_[2]; ++i) delete images_[i];
  delete[] images_;
  images_ = nullptr;
}

bool CTavoSeries::NewPixels(const SliceHeaderList* list, bool copy, void** pixels,
                            size_t* bytes) {
  *pixels = nullptr;
  *bytes = 0;
  if (!copy || !list->Pixels) {
    *pixels = copy ? nullptr : list->Pixels;  // nothing to copy from a null buffer
    return true;
  }
  // Slices lie back to back and may differ in size, so their areas are summed. Two 512 x 512
  // slices of 2-byte pixels give 524,288 pixels and 1,048,576 bytes.
  size_t count = 0;
  for (int i = 0; i < list->Count; ++i)
    count += static_cast<size_t>(list->Records[i].Columns) * list->Records[i].Rows;
  const size_t size = count * (list->PixelType == kSliceFloat ? 4 : 2);
  // At least one byte is requested, because malloc(0) may return null and would look like a
  // failure.
  void* buffer = failNextCopy ? nullptr : std::malloc(size ? size : 1);
  failNextCopy = false;
  if (!buffer) return false;
  std::memcpy(buffer, list->Pixels, size);
  *pixels = buffer;
  *bytes = size;
  return true;
}

void CTavoSeries::TEST_failNextPixelCopy() { failNextCopy = true; }

void CTavoSeries::TakePixels(void* pixels, size_t bytes, bool copy) {
  // Ownership follows the request even when the buffer is null; freeing null does nothing, and
  // CompleteLoading reads the flag to choose between copying and borrowing.
  ownsPixels_ = copy;
  pixels_ = pixels;
  pixelBytes_ = bytes;
}

int CTavoSeries::SetData(const SliceHeaderList* list, bool copy) {
  if (!list || !list->Records || list->Count <= 0) return -1;
  void* pixels;
  size_t bytes;
  if (!NewPixels(list, copy, &pixels, &bytes)) return -1;  // the series stays as it was
  Clear();
  // Set before the loop, since SlicePixels takes its bytes per pixel from it.
  pixelType_ = list->PixelType;
  TakePixels(pixels, bytes, copy);
  modality_ = SliceModalityCode(list->Records[0].ModalityText);
  dims_[2] = list->Count;
  images_ = new CSeriesImage*[list->Count];
  // Counts pixels, not bytes, and grows by each slice's own area.
  size_t offset = 0;
  for (int i = 0; i < list->Count; ++i) {
    const SliceHeaderRecord& r = list->Records[i];
    images_[i] = new CSeriesImage;
    images_[i]->SetSeries(this);
    images_[i]->Fill(r, SlicePixels(offset), pixelType_ == kSliceFloat);
    offset += static_cast<size_t>(r.Columns) * r.Rows;
  }
  ComputeGeometry(0, true);
  ready_ = true;
  return 0;
}

// With 2 bytes per pixel, offset 262,144 lies 524,288 bytes into the buffer.
void* CTavoSeries::SlicePixels(size_t offset) const {
  return pixels_ ? static_cast<char*>(pixels_) + offset * BytesPerPixel() : nullptr;
}

// Needs image 0 filled and dims_[2] set; with fromAllSlices every image must be filled, and
// listSpacing is then ignored.
void CTavoSeries::ComputeGeometry(double listSpacing, bool fromAllSlices) {
  serial_ = thread_registry_next(kCountSeries, 1);
  const CSeriesImage* first = images_[0];
  dims_[0] = first->GetColumns();
  dims_[1] = first->GetRows();
  bodyPose_ = first->GetRecord()->BodyPose;
  bodyEntry_ = first->GetRecord()->BodyEntry;
  // Physical size over pixel count, so 250 across 500 columns gives 0.5; a zero count falls back
  // to 1 to avoid dividing by zero.
  spacing_[0] = dims_[0] ? first->GetPhysicalSize()[0] / dims_[0] : 1.0;
  spacing_[1] = dims_[1] ? first->GetPhysicalSize()[1] / dims_[1] : 1.0;
  const int n = dims_[2];
  irregular_ = false;
  double z = 1.0;
  if (n >= 2 && fromAllSlices) {
    const double* a = first->GetBasePosition();
    const double* b = images_[n - 1]->GetBasePosition();
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // n slices have n - 1 gaps: 11 slices with the ends 50 apart give 5.
    z = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / (n - 1);
    // Every step must be z along the normal.
    const double* nrm = first->GetBaseNormal();
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    // One percent of the spacing, but at least 0.001: spacing 5 allows 0.05.
    const double tolerance = std::max(0.01 * z, 1e-3);
    for (int i = 0; i + 1 < n && len > 0; ++i) {
      const double* p = images_[i]->GetBasePosition();
      const double* q = images_[i + 1]->GetBasePosition();
      double off = 0;
      for (int k = 0; k < 3; ++k) {
        // Compares whole vectors, so sideways shifts count too. Even steps of 5 against the normal
        // miss by 10 and flag the series.
        const double e = q[k] - p[k] - z * nrm[k] / len;
        off += e * e;
      }
      if (std::sqrt(off) > tolerance) irregular_ = true;
    }
  } else if (n >= 2) {
    z = std::fabs(listSpacing);
  }
  // Coinciding slices would give the volume no depth, so a spacing under 0.01 becomes 0.5.
  if (std::fabs(z) < 0.01) z = 0.5;
  spacing_[2] = z;

  patient_.Identity();
  const double* row = first->GetRowDirection();
  const double* col = first->GetColumnDirection();
  const double* nrm = first->GetNormal();
  const double* pos = first->GetPosition();
  const double w = first->GetPhysicalSize()[0], h = first->GetPhysicalSize()[1];
  for (int k = 0; k < 3; ++k) {
    patient_.data[k][0] = row[k];
    patient_.data[k][1] = col[k];
    patient_.data[k][2] = nrm[k];
    // Takes pos as the slice's centre and steps back to the centre of the first pixel: width 100
    // over 100 columns shifts by 49.5 along the row. The axes are not scaled by spacing, so the
    // matrix expects distances, not pixel indices.
    patient_.data[k][3] = pos[k] - (w - spacing_[0]) * 0.5 * row[k] - (h - spacing_[1]) * 0.5 * col[k];
  }
}

CSeriesImage* CTavoSeries::GetImage(int index) const {
  return index >= 0 && index < dims_[2] && images_ ? images_[index] : nullptr;
}

int CTavoSeries::GetWindowWidth() const { return images_ ? images_[0]->GetWindowWidth() : 0; }
int CTavoSeries::GetWindowCenter() const { return images_ ? images_[0]->GetWindowCenter() : 0; }
const char* CTavoSeries::GetIdentityTextA() const { return images_ ? images_[0]->GetIdentityTextA() : ""; }
const char* CTavoSeries::GetIdentityTextB() const { return images_ ? images_[0]->GetIdentityTextB() : ""; }

mv_math::Matrix CTavoSeries::GetUserMatrix() const {
  mv_math::Matrix m(4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.data[r][c] = user_[r][c];
  return m;
}

void CTavoSeries::SetUserMatrix(const double* const rows[4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) user_[r][c] = rows[r][c];
}

void CTavoSeries::SetUserMatrix(const double values[16]) {
  // Row by row: values[3] becomes row 0, column 3.
  for (int i = 0; i < 16; ++i) user_[i / 4][i % 4] = values[i];
}

void CTavoSeries::GetCorners(double out[24]) const {
  const mv_math::Matrix world = GetUserMatrix() * patient_;
  const double upper[3] = {dims_[0] * spacing_[0], dims_[1] * spacing_[1], dims_[2] * spacing_[2]};
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the corner: 4 for x, 2 for y, 1 for z. Corner 5 is thus at full x, zero
    // y and full z, stored in out[15] to out[17].
    const double p[4] = {(k & 4) ? upper[0] : 0, (k & 2) ? upper[1] : 0, (k & 1) ? upper[2] : 0, 1};
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int c = 0; c < 4; ++c) v += world.data[r][c] * p[c];
      out[3 * k + r] = v;
    }
  }
}

const char* CTavoSeries::GetTagText(uint16_t group, uint16_t element) const {
  return images_ ? images_[0]->GetTagText(group, element) : "";
}

// ---- CTavoSeriesMultithread ----

int CTavoSeriesMultithread::SetData(const SliceHeaderList* list, bool copy) {
  if (!list || !list->Records || list->Count <= 0) return -1;
  void* pixels;
  size_t bytes;
  if (!NewPixels(list, copy, &pixels, &bytes)) return -1;
  Clear();
  TakePixels(pixels, bytes, copy);
  pixelType_ = list->PixelType;
  dims_[2] = list->Count;
  images_ = new CSeriesImage*[list->Count];
  // Every image exists from here on, but those after the first have no record yet, so their pixels
  // are null and their tags empty.
  for (int i = 0; i < list->Count; ++i) images_[i] = new CSeriesImage;
  images_[0]->Fill(list->Records[0], pixels_, pixelType_ == kSliceFloat);
  // The other slices' positions are not filled in yet, so the spacing comes from the list.
  ComputeGeometry(list->SliceSpacing, false);
  ready_ = false;
  return 0;
}

void CTavoSeriesMultithread::CompleteLoading(const SliceHeaderList* list) {
  if (list && list->Records && list->Count > 0 && images_) {
    // Read before TakePixels, so the series keeps copying or borrowing as SetData chose.
    const bool copy = ownsPixels_;
    void* pixels;
    size_t bytes;
    // Without memory for the new copy the series keeps its slices and is not ready.
    if (!NewPixels(list, copy, &pixels, &bytes)) return;
    FreePixels();  // the earlier copy
    TakePixels(pixels, bytes, copy);
    pixelType_ = list->PixelType;
    // The image array keeps its length from SetData: with 100 images, a list of 120 fills 100 and
    // a list of 80 leaves 20 as they were.
    const int n = std::min(list->Count, dims_[2]);
    size_t offset = 0;
    for (int i = 0; i < n; ++i) {
      if (!images_[i]) images_[i] = new CSeriesImage;
      const SliceHeaderRecord& r = list->Records[i];
      images_[i]->SetSeries(this);
      images_[i]->Fill(r, SlicePixels(offset), pixelType_ == kSliceFloat);
      offset += static_cast<size_t>(r.Columns) * r.Rows;
    }
    // Spacing, patient matrix and serial stay as SetData left them.
    bodyPose_ = list->Records[0].BodyPose;
    bodyEntry_ = list->Records[0].BodyEntry;
  }
  ready_ = true;
}

// ---- patient axes ----

namespace {

// Pose (0 for any but 1-3) and head-first entry of image 0; false for a null series.
bool axesOf(const CTavoSeries* s, int* pose, bool* head) {
  if (!s) return false;
  const CSeriesImage* first = s->GetImage(0);
  const SliceHeaderRecord* r = first ? first->GetRecord() : nullptr;
  *pose = r ? r->BodyPose : 0;
  *head = !r || r->BodyEntry == 0;
  // Without a record the pose is 0 and the entry head first.
  if (*pose < 1 || *pose > 3) *pose = 0;
  return true;
}

}  // namespace

void MapToPatient(const CTavoSeries* s, const double p[3], double o[3]) {
  int pose;
  bool head;
  if (!axesOf(s, &pose, &head)) return;
  // Copied first, so input and output may be the same array. Entry other than head first negates x
  // and y and keeps z. In the default pose, head first, (1,2,3) becomes (1,-3,2).
  const double x = p[0], y = p[1], z = p[2];
  switch (pose) {
    case 1: o[0] = head ? -x : x;  o[1] = z;              o[2] = head ? y : -y; break;
    case 2: o[0] = z;              o[1] = head ? x : -x;  o[2] = head ? y : -y; break;
    case 3: o[0] = -z;             o[1] = head ? -x : x;  o[2] = head ? y : -y; break;
    default: o[0] = head ? x : -x; o[1] = -z;             o[2] = head ? y : -y; break;
  }
}

void MapFromPatient(const CTavoSeries* s, const double p[3], double o[3]) {
  int pose;
  bool head;
  if (!axesOf(s, &pose, &head)) return;
  // Undoes the same case of MapToPatient, so the two switches must change together: default pose,
  // head first, takes (1,-3,2) back to (1,2,3).
  const double x = p[0], y = p[1], z = p[2];
  switch (pose) {
    case 1: o[0] = head ? -x : x;  o[1] = head ? z : -z;  o[2] = y; break;
    case 2: o[0] = head ? y : -y;  o[1] = head ? z : -z;  o[2] = x; break;
    case 3: o[0] = head ? -y : y;  o[1] = head ? z : -z;  o[2] = -x; break;
    default: o[0] = head ? x : -x; o[1] = head ? z : -z;  o[2] = -y; break;
  }
}
