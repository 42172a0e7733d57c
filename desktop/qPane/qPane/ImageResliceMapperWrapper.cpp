#include "desktop/qPane/qPane/ImageResliceMapperWrapper.h"

#include <vtkAbstractImageInterpolator.h>
#include <vtkGarbageCollector.h>
#include <vtkImageData.h>
#include <vtkImageResliceMapper.h>
#include <vtkImageResliceToColors.h>
#include <vtkImageSlice.h>
#include <vtkInformation.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPlane.h>
#include <vtkPlaneCollection.h>
#include <vtkRenderer.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>

#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"

namespace zx_reslice {

// VTK's reslice mapper, drawing through the viewer's slice mapper and handing the input
// image itself to its reslice filter at every render after a data request.
class ResliceCore : public vtkImageResliceMapper {
 public:
  static ResliceCore* New();
  vtkTypeMacro(ResliceCore, vtkImageResliceMapper);

  // The base Render does its own hand-over when ResliceNeedUpdate is set, so the flag is
  // remembered, cleared for that call and put back afterwards.
  void Render(vtkRenderer* renderer, vtkImageSlice* prop) override {
    const bool handOver = ResliceNeedUpdate != 0;
    if (handOver) {
      // The input image itself, not the connection; the flag stays set, so every render
      // repeats the hand-over.
      ImageReslice->SetInputData(GetInput());
      ImageReslice->UpdateWholeExtent();
      ++handOvers;
      // Left set, this would make the base reconnect the reslice filter to the pipeline and
      // replace the image given above.
      ResliceNeedUpdate = 0;
    }
    vtkImageResliceMapper::Render(renderer, prop);
    if (handOver) ResliceNeedUpdate = 1;
  }

  // VTK's level-of-detail update (protected in the base).
  void RunUpdate() { Update(); }

  void GetReslice(vtkMatrix4x4* matrix, int extent[6]) {
    matrix->DeepCopy(ResliceMatrix);
    ImageReslice->GetOutputExtent(extent);
  }

  // Writes the base's pass flags directly, without Modified(), so switching between render passes
  // does not change the core's modification time.
  void SetPasses(bool matte, bool color, bool depth) {
    MatteEnable = matte;
    ColorEnable = color;
    DepthEnable = depth;
  }

  int handOvers = 0;

 protected:
  // The base constructor has already made a slice mapper. It is released here, and the reference
  // from New() passes to the base, whose destructor drops it.
  ResliceCore() {
    SliceMapper->Delete();
    SliceMapper = CImageSliceMapperWrapper::New();
  }
  ~ResliceCore() override = default;

 private:
  ResliceCore(const ResliceCore&) = delete;
  void operator=(const ResliceCore&) = delete;
};

vtkStandardNewMacro(ResliceCore);

}  // namespace zx_reslice

vtkObjectFactoryNewMacro(CImageResliceMapperWrapper);

namespace {

// Takes the inner mapper out of its prop when a call ends, so that it sits in a prop only
// while this mapper works through it.
struct PropLoan {
  // Borrowed, not owned: the prop must outlive the loan.
  vtkImageSlice* prop;
  ~PropLoan() { prop->SetMapper(nullptr); }
};

}  // namespace

CImageResliceMapperWrapper::CImageResliceMapperWrapper()
    : core_(vtkSmartPointer<zx_reslice::ResliceCore>::New()),
      coreProp_(vtkSmartPointer<vtkImageSlice>::New()),
      coreMatrix_(vtkSmartPointer<vtkMatrix4x4>::New()) {
  SetNumberOfOutputPorts(1);
  SetNumberOfThreads(1);
  // Both mappers point at the same plane, so moving the plane in place reaches the core without
  // another call.
  core_->SetSlicePlane(SlicePlane);
  // coreProp_ takes its placement from this matrix, so LendProp only has to write coreMatrix_ to
  // move it.
  coreProp_->SetUserMatrix(coreMatrix_);
}

CImageResliceMapperWrapper::~CImageResliceMapperWrapper() = default;

// Setters and getters with VTK's debug lines; a setter marks the mapper modified only when
// the value changes.
#define ZX_CORE_SET(name, type, ...)                                                      \
  void CImageResliceMapperWrapper::Set##name(type value) {                                \
    vtkDebugMacro(<< GetClassName() << " (" << this << "): setting " #name " to " << value); \
    const type stored = __VA_ARGS__;                                                      \
    if (core_->Get##name() == stored) return;                                             \
    core_->Set##name(stored);                                                             \
    Modified();                                                                           \
  }
#define ZX_CORE_GET(name, type)                                                        \
  type CImageResliceMapperWrapper::Get##name() {                                       \
    vtkDebugMacro(<< GetClassName() << " (" << this << "): returning " #name " of "    \
                  << core_->Get##name());                                              \
    return core_->Get##name();                                                         \
  }

// Clamping happens before the comparison, so repeating an out-of-range value does not mark the
// mapper modified again. For example SetSlabType(3), VTK's Sum, stores 2 (Mean), and
// SetImageSampleFactor(0) stores 1.
ZX_CORE_SET(JumpToNearestSlice, vtkTypeBool, value)
ZX_CORE_GET(JumpToNearestSlice, vtkTypeBool)
ZX_CORE_SET(SlabThickness, double, value)
ZX_CORE_GET(SlabThickness, double)
ZX_CORE_SET(SlabType, int, std::clamp(value, int{VTK_IMAGE_SLAB_MIN}, int{VTK_IMAGE_SLAB_MEAN}))
ZX_CORE_GET(SlabType, int)
ZX_CORE_SET(SlabSampleFactor, int, std::clamp(value, 1, 2))
ZX_CORE_GET(SlabSampleFactor, int)
ZX_CORE_SET(ImageSampleFactor, int, std::clamp(value, 1, 16))
ZX_CORE_GET(ImageSampleFactor, int)
ZX_CORE_SET(AutoAdjustImageQuality, vtkTypeBool, value)
ZX_CORE_GET(AutoAdjustImageQuality, vtkTypeBool)
ZX_CORE_SET(ResampleToScreenPixels, vtkTypeBool, value)
ZX_CORE_GET(ResampleToScreenPixels, vtkTypeBool)
ZX_CORE_SET(SeparateWindowLevelOperation, vtkTypeBool, value)
ZX_CORE_GET(SeparateWindowLevelOperation, vtkTypeBool)

#undef ZX_CORE_SET
#undef ZX_CORE_GET

const char* CImageResliceMapperWrapper::GetSlabTypeAsString() {
  switch (core_->GetSlabType()) {
    case VTK_IMAGE_SLAB_MIN:
      return "Min";
    case VTK_IMAGE_SLAB_MAX:
      return "Max";
    case VTK_IMAGE_SLAB_MEAN:
      return "Mean";
    default:
      return "";
  }
}

// The core goes first because it decides which plane results from a null argument; this mapper
// then adopts that plane. The old plane is still referenced here during the comparison, so a newly
// made one cannot reuse its address and pass for it.
void CImageResliceMapperWrapper::SetSlicePlane(vtkPlane* plane) {
  core_->SetSlicePlane(plane);  // a null plane makes a new one
  vtkPlane* installed = core_->GetSlicePlane();
  if (SlicePlane == installed) return;
  installed->Register(this);
  if (SlicePlane) SlicePlane->UnRegister(this);
  SlicePlane = installed;
  Modified();
}

// No copy of the interpolator is kept here, so a change is recognised by the core's modification
// time moving forward.
void CImageResliceMapperWrapper::SetInterpolator(vtkAbstractImageInterpolator* interpolator) {
  const vtkMTimeType before = core_->GetMTime();
  core_->SetInterpolator(interpolator);
  if (core_->GetMTime() > before) Modified();
}

vtkAbstractImageInterpolator* CImageResliceMapperWrapper::GetInterpolator() {
  return core_->GetInterpolator();
}

// Runs even inside GetMTime, so it relies on VTK's setters ignoring unchanged values. A setter
// that always called Modified() would make the mapper look changed at every query.
void CImageResliceMapperWrapper::SyncCore() {
  core_->SetInputConnection(HasInput() ? GetInputConnection(0, 0) : nullptr);
  core_->SetBorder(Border);
  core_->SetBackground(Background);
  core_->SetSliceAtFocalPoint(SliceAtFocalPoint);
  core_->SetSliceFacesCamera(SliceFacesCamera);
  core_->SetNumberOfThreads(NumberOfThreads);
  core_->SetStreaming(Streaming);
  core_->SetClippingPlanes(ClippingPlanes);
}

bool CImageResliceMapperWrapper::HasInput() { return GetNumberOfInputConnections(0) > 0; }

bool CImageResliceMapperWrapper::LendProp(vtkRenderer* renderer) {
  vtkImageSlice* prop = GetCurrentProp();
  if (!prop || !HasInput()) {
    coreProp_->SetMapper(nullptr);
    return false;
  }
  coreProp_->SetMapper(core_);
  coreProp_->SetProperty(prop->GetProperty());
  vtkMatrix4x4* matrix = prop->GetMatrix();
  // Copied only when one of the 16 elements differs, because a copy advances the matrix's
  // modification time, which the core's own time can take in.
  if (!std::equal(matrix->GetData(), matrix->GetData() + 16, coreMatrix_->GetData()))
    coreMatrix_->DeepCopy(matrix);
  if (renderer) coreProp_->SetAllocatedRenderTime(prop->GetAllocatedRenderTime(), renderer);
  return true;
}

// The prop is lent first so that the core can count changes to its property and matrix. The
// maximum is computed before the loan ends.
vtkMTimeType CImageResliceMapperWrapper::GetMTime() {
  SyncCore();
  LendProp(nullptr);
  PropLoan loan{coreProp_};
  return std::max(vtkImageMapper3D::GetMTime(), core_->GetMTime());
}

// The work runs in either case and is told whether a prop was lent. The loan is declared before
// LendProp so that the early return ends it too. The renderer is removed from the consumers only
// if this call added it, which leaves an existing registration alone.
template <typename Work>
auto CImageResliceMapperWrapper::WithLentProp(vtkRenderer* renderer, Work work) {
  PropLoan loan{coreProp_};
  if (!LendProp(renderer)) return work(false);
  const bool lend = renderer && !coreProp_->IsConsumer(renderer);
  if (lend) coreProp_->AddConsumer(renderer);
  auto result = work(true);
  if (lend) coreProp_->RemoveConsumer(renderer);
  return result;
}

vtkTypeBool CImageResliceMapperWrapper::ProcessRequest(vtkInformation* request,
                                                       vtkInformationVector** inInfo,
                                                       vtkInformationVector* outInfo) {
  // The base fills this mapper's own image information first; its result is dropped, and the
  // core's result is the one returned.
  if (request->Has(vtkStreamingDemandDrivenPipeline::REQUEST_INFORMATION()))
    vtkImageMapper3D::ProcessRequest(request, inInfo, outInfo);
  SyncCore();
  return WithLentProp(GetCurrentRenderer(), [&](bool) {
    return core_->ProcessRequest(request, inInfo, outInfo);
  });
}

// With a prop lent, the update goes through coreProp_, which updates its mapper as VTK does in a
// render. Otherwise the core's protected Update is reached through RunUpdate.
void CImageResliceMapperWrapper::Update() {
  SyncCore();
  if (HasInput()) UpdateInformation();
  WithLentProp(GetCurrentRenderer(), [&](bool lent) {
    if (lent)
      coreProp_->Update();
    else
      core_->RunUpdate();
    // WithLentProp stores the result in a variable, so the work has to return some value.
    return 0;
  });
}

void CImageResliceMapperWrapper::ReleaseGraphicsResources(vtkWindow* window) {
  core_->ReleaseGraphicsResources(window);
}

double* CImageResliceMapperWrapper::GetBounds() {
  SyncCore();
  LendProp(nullptr);
  PropLoan loan{coreProp_};
  const double* bounds = core_->GetBounds();
  // Copied into this mapper's own array, so the returned pointer stays with this object; a later
  // call overwrites its contents.
  std::copy(bounds, bounds + 6, Bounds);
  return Bounds;
}

void CImageResliceMapperWrapper::GetIndexBounds(double extent[6]) {
  SyncCore();
  LendProp(nullptr);
  PropLoan loan{coreProp_};
  core_->GetIndexBounds(extent);
}

// The core draws with the caller's prop, not coreProp_, which only serves its lookups of the
// current prop. The pass flags are copied at each call because a renderer may change them between
// passes, and the measured draw time is copied back for callers that ask this mapper.
void CImageResliceMapperWrapper::Render(vtkRenderer* renderer, vtkImageSlice* prop) {
  SyncCore();
  LendProp(renderer);
  PropLoan loan{coreProp_};
  core_->SetPasses(MatteEnable, ColorEnable, DepthEnable);
  core_->Render(renderer, prop);
  TimeToDraw = core_->GetTimeToDraw();
}

int CImageResliceMapperWrapper::TEST_GetHandOverCount() const { return core_->handOvers; }

void CImageResliceMapperWrapper::TEST_GetReslice(vtkMatrix4x4* matrix, int extent[6]) {
  core_->GetReslice(matrix, extent);
}

// coreProp_ references core_ during a loan, so both are reported to let the collector trace
// reference loops that run through them.
void CImageResliceMapperWrapper::ReportReferences(vtkGarbageCollector* collector) {
  vtkImageMapper3D::ReportReferences(collector);
  vtkGarbageCollectorReport(collector, core_, "Core");
  vtkGarbageCollectorReport(collector, coreProp_, "CoreProp");
}
