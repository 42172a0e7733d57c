/*
 * Holds an image series as a list of slices, works out whether they stack into one volume and
 * manages the memory of their pixels. Geometry getters first bring the pipeline up to date, then
 * rebuild the geometry if the slice list changed. A merged object holds several series as phases
 * and passes such calls to the current one. Pixels live either in one shared buffer that the
 * slices point into, or in a buffer per slice; ownsPixels tells which. Adding or removing slices
 * frees the shared buffer.
 */
#include "public/imageSDK/viewer/rzImageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

void postBareMessage(int messageId) {
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, messageId, nullptr, nullptr,
                                                              false);
}

namespace {

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Column c of the column-major matrix starts at m + 4 * c: 0 and 1 span the slice plane, 2 is the
// normal and 3 the position. Differences under 0.001 per component are ignored.
bool sameDirection(const ge::Mat4& a, const ge::Mat4& b, int column) {
  const float* u = a.m + 4 * column;
  const float* v = b.m + 4 * column;
  return std::fabs(u[0] - v[0]) < 1e-3f && std::fabs(u[1] - v[1]) < 1e-3f &&
         std::fabs(u[2] - v[2]) < 1e-3f;
}

// The tolerance is 0.001 up to a size of 1 and a thousandth of a beyond it: for a = 200 a
// difference of 0.1 passes, for a = 0.5 it does not. NaN compares as unequal.
bool nearlyEqual(float a, float b) {
  return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(a));
}

}  // namespace

rzImageData* rzImageData::create() {
  rzImageData* data = new rzImageData();
  if (!data->init()) {
    data->release();
    return nullptr;
  }
  return data;
}

rzImageData::rzImageData() = default;

rzImageData::~rzImageData() { rzImageData::clear(); }

bool rzImageData::init() { return rzFilterObject::init(); }

void rzImageData::clear() {
  removeAllSlices();
  for (rzImageData* p : phases_) {
    // A phase may have been merged again since; its head_ then names the newer object and must
    // stay.
    if (p->head_ == this) p->head_ = nullptr;
    p->release();
  }
  phases_.clear();
  current_ = 0;
  if (label_) {
    label_->release();
    label_ = nullptr;
  }
  rzFilterObject::clear();
}

// The pipeline walk of rzFilterObject goes through these overrides, so it sees producer_ as the
// only input and not the base class's list.
rzFilterObject* rzImageData::getInput(int index) const { return index == 0 ? producer_ : nullptr; }

int rzImageData::getInputCount() const { return producer_ ? 1 : 0; }

rzImageData* rzImageData::phase() {
  if (phases_.empty()) return this;
  return phases_[current_];
}

int rzImageData::getSliceCount() {
  rzImageData* p = phase();
  if (p != this) return p->getSliceCount();
  updateInformation();
  return static_cast<int>(slices_.size());
}

rzSlice* rzImageData::getSliceInfo(int index) {
  rzImageData* p = phase();
  if (p != this) return p->getSliceInfo(index);
  updateInformation();
  if (index < 0 || index >= static_cast<int>(slices_.size())) return nullptr;
  return slices_[index];
}

rzSlice* rzImageData::getSlice(int index) {
  rzImageData* p = phase();
  if (p != this) return p->getSlice(index);
  update();
  if (index < 0 || index >= static_cast<int>(slices_.size())) return nullptr;
  return slices_[index];
}

// The shared buffer is sized for the old slice count, so it goes first. The caller fills in the
// returned slice before asking for geometry, which is otherwise built from an unfinished header.
rzSlice* rzImageData::addSlice() {
  freeVolume();
  slices_.push_back(new rzSlice());
  geometryBuilt_ = false;
  return slices_.back();
}

void rzImageData::removeAllSlices() {
  // Must precede the deletes, because freeVolume walks slices_ to clear the borrowed pointers.
  freeVolume();
  for (rzSlice* s : slices_) delete s;
  slices_.clear();
  geometryBuilt_ = false;
}

// The order matters: updating may rebuild the slice list, which resets geometryBuilt_ and makes
// the build necessary.
void rzImageData::ensureGeometry() {
  updateInformation();
  if (!geometryBuilt_) buildGeometry();
}

void rzImageData::buildGeometry() {
  rzImageData* p = phase();
  if (p != this) {
    p->buildGeometry();
    return;
  }
  updateInformation();
  // Set before the checks, so a series that does not stack also counts as built and is not
  // examined again on each call.
  geometryBuilt_ = true;
  formsVolume_ = false;
  stackReason_.clear();
  shear_[0] = shear_[1] = 0.0f;
  const int n = static_cast<int>(slices_.size());
  if (n == 0) {
    dims_[0] = dims_[1] = dims_[2] = 0;
    spacing_[0] = spacing_[1] = spacing_[2] = 1.0f;
    matrix_ = ge::Mat4();
    return;
  }
  const rzSlice* s0 = slices_[0];
  dims_[0] = s0->columns;
  dims_[1] = s0->rows;
  dims_[2] = n;
  spacing_[0] = s0->spacingX;
  spacing_[1] = s0->spacingY;
  // Provisional, from the header, or 1 without a positive thickness; a proper stack gets the
  // measured mean step instead.
  spacing_[2] = s0->thickness > 0.0f ? s0->thickness : 1.0f;
  pixelType_ = s0->pixelType;
  matrix_ = s0->matrix;
  if (n < 2) return;

  char text[160];
  // Starts at 0 because the first slice must pass the frame and position tests too. The first
  // failure ends the build with formsVolume_ still false, for example with "slice 2 of 3 has no
  // position".
  for (int k = 0; k < n; ++k) {
    const rzSlice* s = slices_[k];
    const char* why = nullptr;
    if (s->frames != 1)
      why = "holds multi-frame images";
    else if (s->columns != s0->columns || s->rows != s0->rows)
      why = "has another size";
    else if (s->pixelType != s0->pixelType)
      why = "has another pixel type";
    else if (!s->hasPosition)
      why = "has no position";
    else if (!nearlyEqual(s->spacingX, s0->spacingX) || !nearlyEqual(s->spacingY, s0->spacingY))
      why = "has another pixel spacing";
    else if (!sameDirection(s->matrix, s0->matrix, 0) || !sameDirection(s->matrix, s0->matrix, 1))
      why = "lies in another orientation";
    if (why != nullptr) {
      snprintf(text, sizeof text, "slice %d of %d %s", k + 1, n, why);
      stackReason_ = text;
      return;
    }
  }

  // Steps between neighbours: along the normal (the reader sorts them ascending) and
  // within the slice plane.
  const float* normal = s0->matrix.m + 8;
  // Entry k describes the step from slice k to slice k + 1, so n slices give n - 1 entries. With
  // the normal (0, 0, 1), a step of (1, 0, 5) splits into the gap 5 and the lateral (1, 0, 0).
  std::vector<float> gaps;
  std::vector<ge::Vec3> laterals;
  gaps.reserve(n - 1);
  laterals.reserve(n - 1);
  double sum = 0.0;
  ge::Vec3 lateralSum;
  for (int k = 1; k < n; ++k) {
    const float* a = slices_[k - 1]->matrix.m + 12;
    const float* b = slices_[k]->matrix.m + 12;
    const float step[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float gap = dot(step, normal);
    // The negated comparison also rejects a NaN gap.
    if (!(gap > 1e-4f)) {  // repeated or unsorted positions
      snprintf(text, sizeof text, "slices %d and %d lie at the same position", k, k + 1);
      stackReason_ = text;
      return;
    }
    const ge::Vec3 lateral(step[0] - gap * normal[0], step[1] - gap * normal[1],
                           step[2] - gap * normal[2]);
    gaps.push_back(gap);
    laterals.push_back(lateral);
    sum += gap;
    lateralSum += lateral;
  }
  const float mean = static_cast<float>(sum / gaps.size());
  const float tolerance = 0.01f * mean + 1e-3f;
  const ge::Vec3 shift = lateralSum / static_cast<float>(laterals.size());
  // A copy, because nth_element reorders it while gaps must stay in slice order for the messages.
  std::vector<float> sorted = gaps;
  // The lower median: of two steps, a missing slice makes the larger one.
  const size_t middle = (sorted.size() - 1) / 2;
  std::nth_element(sorted.begin(), sorted.begin() + middle, sorted.end());
  const float usual = sorted[middle];
  for (size_t k = 0; k < gaps.size(); ++k) {
    // The mean decides whether the stack is even, the median which step to blame. Positions 0, 5
    // and 15 give gaps 5 and 10, mean 7.5 and usual 5; the first gap already fails, yet the second
    // is reported, as slices missing between 5.0 and 15.0 mm.
    if (std::fabs(gaps[k] - mean) > tolerance) {
      // Told by the step that differs most from the usual one.
      size_t worst = 0;
      for (size_t j = 1; j < gaps.size(); ++j)
        if (std::fabs(gaps[j] - usual) > std::fabs(gaps[worst] - usual)) worst = j;
      const float at = dot(slices_[worst]->matrix.m + 12, normal);
      if (gaps[worst] > 1.5f * usual)
        snprintf(text, sizeof text, "slices are missing between %.1f and %.1f mm", at,
                 at + gaps[worst]);
      else
        snprintf(text, sizeof text,
                 "the slices are unevenly spaced (%.2f mm after slice %zu, %.2f mm usually)",
                 gaps[worst], worst + 1, usual);
      stackReason_ = text;
      return;
    }
    // Lateral k belongs to the step that reaches slice k + 1, which counted from one is slice k +
    // 2.
    if ((laterals[k] - shift).length() > tolerance) {
      snprintf(text, sizeof text, "slice %zu is shifted within its plane", k + 2);
      stackReason_ = text;
      return;
    }
  }
  spacing_[2] = mean;
  // A constant in-plane step is a sheared volume; a negligible one an upright volume.
  if (shift.length() > tolerance) {
    // The mean sideways step per slice, measured along the two in-plane axes: a shift of (0.5, 0,
    // 0) on axes aligned with x and y gives 0.5 and 0.
    shear_[0] = shift.dot(ge::Vec3(s0->matrix.m));
    shear_[1] = shift.dot(ge::Vec3(s0->matrix.m + 4));
  }
  formsVolume_ = true;
}

std::string rzImageData::stackReason() {
  rzImageData* p = phase();
  if (p != this) return p->stackReason();
  ensureGeometry();
  return stackReason_;
}

bool rzImageData::hasGeometry() {
  rzImageData* p = phase();
  if (p != this) return p->hasGeometry();
  ensureGeometry();
  return !slices_.empty();
}

bool rzImageData::formsVolume() {
  rzImageData* p = phase();
  if (p != this) return p->formsVolume();
  ensureGeometry();
  return formsVolume_;
}

void rzImageData::getShear(float* shear) {
  rzImageData* p = phase();
  if (p != this) return p->getShear(shear);
  ensureGeometry();
  shear[0] = shear_[0];
  shear[1] = shear_[1];
}

const ge::Mat4& rzImageData::getMatrix() {
  rzImageData* p = phase();
  if (p != this) return p->getMatrix();
  ensureGeometry();
  return matrix_;
}

void rzImageData::getDimensions(int* dims) {
  rzImageData* p = phase();
  if (p != this) return p->getDimensions(dims);
  ensureGeometry();
  std::memcpy(dims, dims_, sizeof dims_);
}

void rzImageData::getSpacing(float* spacing) {
  rzImageData* p = phase();
  if (p != this) return p->getSpacing(spacing);
  ensureGeometry();
  std::memcpy(spacing, spacing_, sizeof spacing_);
}

int rzImageData::getPixelType() {
  rzImageData* p = phase();
  if (p != this) return p->getPixelType();
  ensureGeometry();
  return pixelType_;
}

void rzImageData::getBodyPosition(int* pose, int* entry) {
  const rzSlice* s = getSliceInfo(0);
  if (pose) *pose = s ? s->patientPosition : 0;
  if (entry) *entry = s ? s->patientEntry : 2;
}

bool rzImageData::hasVolumeBuffer() { return getVolumeBuffer() != nullptr; }

void* rzImageData::getVolumeBuffer() {
  rzImageData* p = phase();
  if (p != this) return p->getVolumeBuffer();
  return volume_;
}

bool rzImageData::allocateVolume() {
  if (!phases_.empty()) {
    for (rzImageData* p : phases_)
      if (!p->allocateVolume()) return false;
    return true;
  }
  ensureGeometry();
  if (slices_.empty()) return false;
  if (!formsVolume_) {
    // Slices that do not stack get a buffer each. If one allocation fails, only the buffers made
    // by this call are dropped; slices that already had pixels keep them.
    std::vector<rzSlice*> added;
    for (rzSlice* s : slices_) {
      if (s->pixels) continue;
      if (!allocateSlicePixels(s)) {
        for (rzSlice* a : added) a->dropPixels();
        return false;
      }
      added.push_back(s);
    }
    return true;
  }
  if (volume_) return true;
  const size_t sliceBytes = slices_[0]->pixelBytes();
  const size_t bytes = sliceBytes * slices_.size();
  void* buffer = memoryBudget::allocate(bytes, true);
  if (!buffer) {
    postBareMessage(kMsgNoMemory);
    return false;
  }
  volume_ = buffer;
  volumeBytes_ = bytes;
  for (size_t k = 0; k < slices_.size(); ++k) {
    rzSlice* s = slices_[k];
    unsigned char* place = static_cast<unsigned char*>(buffer) + k * sliceBytes;
    // Pixels a slice already holds on its own move into the volume.
    const bool keep = s->pixels && s->loaded.load(std::memory_order_acquire);
    // The acquire load pairs with a release store of the flag, so pixels written before it are
    // visible to this copy. The copy has to happen while the slice still points at its old buffer.
    if (keep) std::memcpy(place, s->pixels, sliceBytes);
    s->dropPixels();
    s->pixels = place;
    s->ownsPixels = false;
    if (keep) s->loaded.store(true, std::memory_order_release);
  }
  return true;
}

// Leaves loaded alone, since having a buffer does not mean its pixels have arrived. ownsPixels
// makes freeVolume pass over this slice.
bool rzImageData::allocateSlicePixels(rzSlice* slice) {
  if (!slice) return false;
  if (slice->pixels) return true;
  const size_t bytes = slice->pixelBytes();
  void* buffer = memoryBudget::allocate(bytes, true);
  if (!buffer) {
    postBareMessage(kMsgNoMemory);
    return false;
  }
  slice->pixels = buffer;
  slice->ownsPixels = true;
  slice->ownedBytes = bytes;
  return true;
}

// The borrowed pointers and their loaded flags are cleared before the block goes back, so no slice
// points into released memory. Without a shared buffer nothing happens, and slices keep their own
// pixels.
void rzImageData::freeVolume() {
  if (!volume_) return;
  for (rzSlice* s : slices_)
    if (!s->ownsPixels) {
      s->pixels = nullptr;
      s->loaded.store(false);
    }
  memoryBudget::release(volume_, volumeBytes_);
  volume_ = nullptr;
  volumeBytes_ = 0;
}

void rzImageData::releasePixels() {
  for (rzImageData* p : phases_) p->releasePixels();
  if (volume_) {
    freeVolume();
    return;
  }
  for (rzSlice* s : slices_) s->dropPixels();
}

bool rzImageData::getDefaultWindowLevel(float* width, float* centre) {
  const rzSlice* s = getSliceInfo(0);
  if (!s) return false;
  if (width) *width = s->windowWidth;
  if (centre) *centre = s->windowCenter;
  return true;
}

bool rzImageData::hasMonochrome1() {
  const rzSlice* s = getSliceInfo(0);
  return s && s->photometric > 1;
}

rzImageData* rzImageData::getPhase(int index) {
  if (phases_.empty()) return index == 0 ? this : nullptr;
  if (index < 0 || index >= static_cast<int>(phases_.size())) return nullptr;
  return phases_[index];
}

int rzImageData::getPhaseCount() const {
  return phases_.empty() ? 1 : static_cast<int>(phases_.size());
}

void rzImageData::setCurrentPhase(int index) {
  if (index < 0 || index >= getPhaseCount()) return;
  current_ = index;
}

// Combines two or more volumes of matching dimensions, pixel type, spacing and shear; a mismatch
// gives null. A series that already has phases is refused, which keeps forwarding one level deep.
// The series are shared, not copied: each is retained here and released in clear.
rzImageData* rzImageData::mergeSeries(const std::vector<rzImageData*>& series) {
  if (series.size() < 2) return nullptr;
  rzImageData* first = series[0];
  if (!first || !first->formsVolume()) return nullptr;
  int dims0[3];
  float spacing0[3], shear0[2];
  first->getDimensions(dims0);
  first->getSpacing(spacing0);
  first->getShear(shear0);
  const int type0 = first->getPixelType();
  for (rzImageData* d : series) {
    if (!d || !d->formsVolume() || d->hasPhases()) return nullptr;
    int dims[3];
    float spacing[3], shear[2];
    d->getDimensions(dims);
    d->getSpacing(spacing);
    d->getShear(shear);
    if (std::memcmp(dims, dims0, sizeof dims) != 0 || d->getPixelType() != type0) return nullptr;
    for (int i = 0; i < 3; ++i)
      if (!nearlyEqual(spacing[i], spacing0[i])) return nullptr;
    for (int i = 0; i < 2; ++i)
      if (!nearlyEqual(shear[i], shear0[i])) return nullptr;
  }
  rzImageData* merged = create();
  if (!merged) return nullptr;
  for (rzImageData* d : series) {
    d->retain();
    d->head_ = merged;
    merged->phases_.push_back(d);
  }
  // Assigned directly, as setUserData would overwrite the value of each phase.
  merged->userData_ = first->userData_;
  merged->autorelease();
  return merged;
}

void rzImageData::setUserData(uint64_t value) {
  userData_ = value;
  for (rzImageData* p : phases_) p->setUserData(value);
}

void rzImageData::setName(const std::string& name) {
  rzFilterObject::setName(name);
  for (rzImageData* p : phases_) p->setName(name);
}

// Makes the 8-bit companion once, from the phase current at that first call, and caches it in
// label_. This object holds the reference until clear, so a caller that needs it longer must
// retain it. Null without slices or when allocation fails.
rzImageData* rzImageData::getDerivedCopy() {
  if (label_) return label_;
  rzImageData* source = phase();
  const int n = source->getSliceCount();
  if (n == 0) return nullptr;
  rzImageData* label = create();
  if (!label) return nullptr;
  for (int k = 0; k < n; ++k) {
    const rzSlice* s = source->getSliceInfo(k);
    rzSlice* t = label->addSlice();
    // Copied before the fields below are set, so that the pixel description of the source cannot
    // replace theirs. The window of 255 around 127.5 spans the values 0 to 255.
    t->copyHeader(*s);
    t->pixelType = kPixelUInt8;
    t->components = 1;
    t->frames = 1;
    t->photometric = kPhotometricMono2;
    t->windowWidth = 255.0f;
    t->windowCenter = 127.5f;
    t->rescaleSlope = 1.0f;
    t->rescaleIntercept = 0.0f;
  }
  label->buildGeometry();
  if (!label->allocateVolume()) {
    label->release();
    return nullptr;
  }
  for (int k = 0; k < n; ++k) label->slices_[k]->loaded.store(true);
  label->setUserData(userData_);
  label_ = label;
  return label_;
}

}  // namespace rzImageSDK
