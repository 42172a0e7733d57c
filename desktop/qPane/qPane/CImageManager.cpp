/*
 * Turns series into VTK images for display and tracks which views show them. GetImageData builds a
 * record for a series and lists it; SetMainImage and SetFusionImage then place it in a view's slot
 * and count a reference, which is given back when the image is replaced or the view removed.
 * ReleaseRecord takes a record off the list when its count was 2 or less, and a later GetImageData
 * builds a new one. Bind has to run before GetInstance can find a manager, and ReleaseInstance
 * ends it.
 */
#include "desktop/qPane/qPane/CImageManager.h"

#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkPointData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedShortArray.h>

#include <algorithm>
#include <cfloat>

#include "desktop/qPane/CommonData/threadRegistry.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"

namespace {

// min and max of n values, starting from the given bounds.
template <typename T, typename B>
void minMax(const T* v, size_t n, B* lo, B* hi) {
  // With n = 0 the given bounds come back unchanged. A NaN fails both comparisons and is therefore
  // skipped.
  B a = *lo, b = *hi;
  for (size_t i = 0; i < n; ++i) {
    a = std::min<B>(a, v[i]);
    b = std::max<B>(b, v[i]);
  }
  *lo = a;
  *hi = b;
}

// Each voxel as the truncation of ((v - min) x scale + 0.001) in one byte.
template <typename T>
vtkDataArray* toBytes(const T* v, size_t n, double lo, double hi, float* shift, float* scale) {
  // Constant data would divide by zero, so it gets a range of 255, which makes the scale 1 and
  // every byte 0.
  const double range = hi > lo ? hi - lo : 255.0;
  const double s = 255.0 / range;
  auto* a = vtkUnsignedCharArray::New();
  a->SetNumberOfValues(static_cast<vtkIdType>(n));
  unsigned char* out = a->GetPointer(0);
  for (size_t i = 0; i < n; ++i) {
    // The 0.001 keeps a product that should be whole from truncating to the number below through
    // rounding. With lo -1000 and hi 3000, the value 1000 gives 2000 x 0.06375 = 127.5 and is
    // stored as 127; the clamp brings the top value's 255.001 back to 255.
    const double x = (v[i] - lo) * s + 0.001;
    out[i] = static_cast<unsigned char>(std::clamp(x, 0.0, 255.0));
  }
  *shift = static_cast<float>(-lo);
  *scale = static_cast<float>(s);
  return a;
}

// Stores the range VTK answers for component 0 until the array changes.
void cacheRange(vtkDataArray* a, double lo, double hi) {
  // VTK looks here before scanning the voxels, so storing the known range spares it a pass over
  // the volume.
  vtkInformation* info = a->GetInformation();
  vtkInformationVector* perComponent = info->Get(vtkAbstractArray::PER_COMPONENT());
  if (!perComponent || perComponent->GetNumberOfInformationObjects() < 1) {
    perComponent = vtkInformationVector::New();
    perComponent->SetNumberOfInformationObjects(a->GetNumberOfComponents());
    info->Set(vtkAbstractArray::PER_COMPONENT(), perComponent);
    // The information object keeps its own reference, so only the one from New is dropped.
    perComponent->Delete();
  }
  const double range[2] = {lo, hi};
  perComponent->GetInformationObject(0)->Set(vtkDataArray::COMPONENT_RANGE(), range, 2);
}

}  // namespace

CImageManager* CImageManager::GetInstance() {
  return static_cast<CImageManager*>(thread_registry_get(kRegImageManager));
}

// Returns the registered manager or makes one. If the registry does not accept it, the new manager
// is deleted and the caller gets null.
CImageManager* CImageManager::Bind() {
  if (CImageManager* m = GetInstance()) return m;
  auto* m = new CImageManager;
  if (!thread_registry_set(kRegImageManager, m)) {
    delete m;
    return nullptr;
  }
  return m;
}

void CImageManager::ReleaseInstance() {
  CImageManager* m = GetInstance();
  if (!m) return;
  // The registry is cleared before the delete, so nothing can look up a manager that is being
  // destroyed.
  thread_registry_set(kRegImageManager, nullptr);
  delete m;
}

CImageManager::~CImageManager() {
  // Views go first, because giving back their references still needs the image list.
  RemoveAllViews();
  // Records no view showed any more still hold the manager's reference.
  while (!images_.empty()) {
    CViewData* record = images_.back()->image;
    DropEntry(images_.size() - 1);
    if (record) record->Release();
  }
}

// An unknown id adds a new slot, so even the getters create one for a view they have not seen.
// Slots are held by pointer, so a returned reference stays valid when the vector grows.
CImageManager::ViewSlot& CImageManager::Slot(int viewId) {
  for (auto& v : views_)
    if (v->viewId == viewId) return *v;
  views_.push_back(std::make_unique<ViewSlot>());
  views_.back()->viewId = viewId;
  return *views_.back();
}

void CImageManager::DropEntry(size_t index) {
  images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CImageManager::ReleaseRecord(CViewData* record) {
  for (size_t i = 0; i < images_.size(); ++i) {
    // Records are matched by their own serial, whereas GetImageData matches entries by the serial
    // of the series. A record that is not listed is left alone.
    CViewData* held = images_[i]->image;
    if (!held || held->GetSerial() != record->GetSerial()) continue;
    // The count is read before Release because the record may no longer exist afterwards.
    const int count = held->GetRefCount();
    held->Release();
    if (count <= 2) DropEntry(i);  // destroyed by that release
    return;
  }
}

void CImageManager::SetImage(int viewId, CViewData* record, bool fusion) {
  ViewSlot& slot = Slot(viewId);
  CViewData*& shown = fusion ? slot.fusion : slot.main;
  // Showing the same record again must change nothing: releasing it first could destroy the very
  // record about to be shown.
  if (shown && record && shown->GetSerial() == record->GetSerial()) return;
  if (shown) ReleaseRecord(shown);
  shown = record;
  if (!record) return;
  // Only listed records gain a reference. A record from elsewhere is shown without one, so whoever
  // made it must keep it alive while the view shows it.
  for (auto& e : images_)
    if (e->image && e->image->GetSerial() == record->GetSerial()) {
      e->image->AddRef();
      return;
    }
}

void CImageManager::SetMainImage(int viewId, CViewData* record) { SetImage(viewId, record, false); }
void CImageManager::SetFusionImage(int viewId, CViewData* record) { SetImage(viewId, record, true); }
CViewData* CImageManager::GetMainImage(int viewId) { return Slot(viewId).main; }
CViewData* CImageManager::GetFusionImage(int viewId) { return Slot(viewId).fusion; }

void CImageManager::RemoveView(int viewId) {
  for (size_t i = 0; i < views_.size(); ++i) {
    ViewSlot& slot = *views_[i];
    if (slot.viewId != viewId) continue;
    if (slot.main) ReleaseRecord(slot.main);
    if (slot.fusion) ReleaseRecord(slot.fusion);
    // This destroys the slot, so the reference to it must not be used from here on; an unknown id
    // never gets this far and changes nothing.
    views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void CImageManager::RemoveAllViews() {
  while (!views_.empty()) RemoveView(views_.front()->viewId);
}

CViewData* CImageManager::GetImageData(CTavoSeries* series) {
  if (!series) return nullptr;
  // A series is converted once for as long as its entry is listed; views that show it share one
  // record.
  for (auto& e : images_)
    if (e->serial == series->GetSerial()) return e->image;
  images_.push_back(std::make_unique<ImageEntry>());
  ImageEntry* entry = images_.back().get();
  entry->serial = series->GetSerial();
  entry->image = Build(series);
  // This reference belongs to the manager. Callers get a borrowed pointer and take their share
  // through SetMainImage or SetFusionImage.
  entry->image->AddRef();
  return entry->image;
}

CViewData* CImageManager::Build(CTavoSeries* series) {
  const int* dims = series->GetDimensions();
  const double* spacing = series->GetSpacing();
  const size_t n = static_cast<size_t>(dims[0]) * dims[1] * dims[2];
  // Type 2 means float pixels, 1 unsigned 16-bit, and anything else is read as signed 16-bit.
  const int type = series->GetPixelType();
  vtkImageData* image = vtkImageData::New();
  image->SetDimensions(dims[0], dims[1], dims[2]);
  image->SetSpacing(spacing[0], spacing[1], spacing[2]);
  image->SetOrigin(0, 0, 0);

  // Up to kFullPrecisionSlices slices keep their float or 16-bit precision. Larger volumes are
  // reduced to one byte per voxel, half the memory of 16-bit pixels and a quarter of float.
  const bool full = dims[2] <= kFullPrecisionSlices;
  float shift = 0, scale = 1;
  vtkDataArray* scalars = nullptr;
  if (full && type == 2) {
    auto* a = vtkFloatArray::New();
    // Float and unsigned pixels are used in place: the 1 stops VTK from freeing them, and the
    // series must outlive the image. The other branches make copies.
    a->SetArray(series->GetFloatPixels(), static_cast<vtkIdType>(n), 1);
    scalars = a;
  } else if (full && type == 1) {
    auto* a = vtkUnsignedShortArray::New();
    a->SetArray(reinterpret_cast<unsigned short*>(series->GetPixels()), static_cast<vtkIdType>(n), 1);
    scalars = a;
  } else if (full) {
    const int16_t* v = series->GetPixels();
    int lo = 30000, hi = -30000;
    minMax(v, n, &lo, &hi);
    auto* a = vtkUnsignedShortArray::New();
    a->SetNumberOfValues(static_cast<vtkIdType>(n));
    unsigned short* out = a->GetPointer(0);
    // Subtracting the minimum makes signed values fit an unsigned type: -1024..3071 is stored as
    // 0..4095 with shift 1024. The widest possible span, 65535, still fits.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned short>(v[i] - lo);
    shift = static_cast<float>(-lo);
    cacheRange(a, 0, hi - lo);
    scalars = a;
  } else if (type == 2) {
    float lo = FLT_MAX, hi = -FLT_MAX;
    minMax(series->GetFloatPixels(), n, &lo, &hi);
    scalars = toBytes(series->GetFloatPixels(), n, lo, hi, &shift, &scale);
  } else if (type == 1) {
    const auto* v = reinterpret_cast<const uint16_t*>(series->GetPixels());
    int lo = 65535, hi = 0;
    minMax(v, n, &lo, &hi);
    scalars = toBytes(v, n, lo, hi, &shift, &scale);
  } else {
    int lo = 32000, hi = -32000;
    minMax(series->GetPixels(), n, &lo, &hi);
    scalars = toBytes(series->GetPixels(), n, lo, hi, &shift, &scale);
  }
  // Reduced volumes are given the full byte range, whatever values actually occur.
  if (!full) cacheRange(scalars, 0, 255);
  image->GetPointData()->SetScalars(scalars);
  scalars->Delete();
  // shift and scale above turn stored values into the image's; the view data's turn output
  // values (stored x slope + intercept, in which the window is given) into them.
  if (const CSeriesImage* first = series->GetImage(0)) {
    if (const SliceHeaderRecord* r = first->GetRecord()) {
      const float slope = r->RescaleSlope != 0.0f ? r->RescaleSlope : 1.0f;
      // From image = (stored + shift) x scale and output = stored x slope + intercept follows
      // image = (output + shift x slope - intercept) x scale / slope. With slope 2, intercept
      // -1000, shift 24 and scale 1, stored 500 is output 0, and (0 + 1048) x 0.5 = 524 = 500 +
      // 24. The shift must be updated with the original slope, and a slope of 0 counts as 1 to
      // avoid dividing by it.
      shift = shift * slope - r->RescaleIntercept;
      scale = scale / slope;
    }
  }

  auto* record = new CViewData;
  record->SetIsPet(series->GetModality() == 1);
  // These are the combined values from above, so the view can apply them directly to window limits
  // given in output units.
  record->SetValueShift(shift);
  record->SetValueScale(scale);
  record->SetImage(image);
  mv_math::Matrix patient = series->GetPatientMatrix();
  mv_math::Matrix user = series->GetUserMatrix();
  record->SetPatientMatrix(patient.data);
  record->SetUserMatrix(user.data);
  record->SetBodyEntry(series->GetBodyEntry());
  record->SetBodyPose(series->GetBodyPose());
  record->SetIdentityTexts(series->GetIdentityTextA(), series->GetIdentityTextB());
  record->SetDefaultWindowLevel(static_cast<float>(series->GetWindowWidth()),
                                static_cast<float>(series->GetWindowCenter()));
  return record;
}
