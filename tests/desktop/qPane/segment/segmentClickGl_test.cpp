// A region-growing click in a 2D viewer under X, driven with xdotool, reaching the
// segmentation tool through the image viewers' bridge: the painted voxels are those under
// VTK's own contour of the seed's region on the shown slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include <vtkCellArray.h>
#include <vtkContourFilter.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>

#include "desktop/qPane/segment/segmentTool.h"
#include "desktop/qPane/segment/segmentToolHook.h"
#include "engine/platform/GLView.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSegment.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/public/imageSDK/viewer/rzInteractFixture.h"
#include "tests/support/Processes.h"

namespace {

using namespace rzImageSDK;
using Voxel = std::tuple<int, int, int>;

constexpr double kCx = 20, kCy = 18;  // the cone's apex, in voxels

class Observer : public ge::Ref {};

std::set<Voxel> nonZero(vtkImageData* image) {
  std::set<Voxel> out;
  int d[3];
  image->GetDimensions(d);
  for (int z = 0; z < d[2]; ++z)
    for (int y = 0; y < d[1]; ++y)
      for (int x = 0; x < d[0]; ++x)
        if (image->GetScalarComponentAsDouble(x, y, z, 0) != 0) out.insert({x, y, z});
  return out;
}

// Voxels under the points of VTK's contour at `iso` of slice k, region nearest to `seed`.
std::set<Voxel> vtkRegion(vtkImageData* source, int k, double iso, const double seed[3]) {
  int d[3];
  double sp[3];
  source->GetDimensions(d);
  source->GetSpacing(sp);
  vtkNew<vtkImageData> slice;
  slice->SetDimensions(d[0], d[1], 1);
  slice->SetSpacing(sp);
  slice->SetOrigin(0, 0, k * sp[2]);
  slice->AllocateScalars(VTK_DOUBLE, 1);
  for (int y = 0; y < d[1]; ++y)
    for (int x = 0; x < d[0]; ++x)
      slice->SetScalarComponentFromDouble(x, y, 0, 0,
                                          source->GetScalarComponentAsDouble(x, y, k, 0));
  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(slice);
  contour->SetValue(0, iso);
  vtkNew<vtkPolyDataConnectivityFilter> region;
  region->SetInputConnection(contour->GetOutputPort());
  region->SetExtractionModeToClosestPointRegion();
  region->SetClosestPoint(seed[0], seed[1], seed[2]);
  region->Update();
  vtkPolyData* out = region->GetOutput();
  std::set<Voxel> voxels;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < out->GetNumberOfLines(); ++c) {
    out->GetLines()->GetCellAtId(c, ids);
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) {
      double p[3];
      out->GetPoint(ids->GetId(i), p);
      voxels.insert({int(p[0] / sp[0] + 0.5), int(p[1] / sp[1] + 0.5), int(p[2] / sp[2] + 0.5)});
    }
  }
  return voxels;
}

// The data's voxels wrapped as the tool wraps them (the caller deletes the image).
vtkImageData* wrap(rzImageData* data) {
  std::unique_ptr<rzVolumeInfo> v(rzSegment::makeVolumeInfo(data));
  if (!v) return nullptr;
  SegmentVolumeInfo info{};
  info.voxels = v->voxels;
  std::copy(v->dimensions, v->dimensions + 3, info.dims);
  std::copy(v->spacing, v->spacing + 3, info.spacing);
  info.type = v->voxelType;
  return segmentTool::makeImageData(&info);
}

class SegmentClickGl : public rztest::InteractGlTest {
 protected:
  void SetUp() override {
    InteractGlTest::SetUp();
    if (HasFatalFailure()) return;
    view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::EXACT_FIT);
    installSegmentToolHook();
    window = addWindow(20, 10, 120, 100);
    rztest::VolumeSpec spec;
    spec.dims[0] = 40, spec.dims[1] = 40, spec.dims[2] = 10;
    // A cone: every iso value below its apex is a circle around it.
    image = rztest::makeVolume(spec, [](int x, int y, int) {
      return std::round(1000 - 20 * std::hypot(x - kCx, y - kCy));
    });
    ASSERT_NE(image, nullptr);
    window->setImageData(image);
    window->getActorManager()->getImageActor()->setImageData(image);
    observer = new Observer();
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer, nullptr, [this](ge::Ref*, int, KyUI::KyNotificationData*) { ++changed; },
        kMsgLabelDataChanged, nullptr);
    frames(scene, 2);
  }
  void TearDown() override {
    removeSegmentToolHook();
    releaseSegmentToolForThread();
    if (observer) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(observer);
      observer->release();
    }
    if (image) image->release();
    InteractGlTest::TearDown();
  }
  // World (x, y) on the shown slice: the window's centre is world (0, 0), world y runs
  // down, one point is one millimetre; xdotool points run from the window's top left.
  void clickAtWorld(float x, float y) {
    const int before = changed;
    for (float dx : {1.0f, 0.0f})
      xdotool({"mousemove", std::to_string(static_cast<int>(80 + x + dx)),
               std::to_string(static_cast<int>(kH - (60 - y)))});
    xdotool({"click", "1"});
    ASSERT_TRUE(runUntil([&] { return changed > before; }));
  }

  rztest::PlaneWindow* window = nullptr;
  rzImageData* image = nullptr;
  Observer* observer = nullptr;
  int changed = 0;
};

TEST_F(SegmentClickGl, RegionGrowingClickPaintsTheContourOfTheSeedsRegion) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  window->image()->setMode(rzInteractorImage::kModeContour);
  vtkImageData* source = wrap(image);
  ASSERT_NE(source, nullptr);

  struct Click {
    int x, y;
  } clicks[] = {{25, 20}, {14, 12}};
  for (const Click& c : clicks) {
    SCOPED_TRACE(testing::Message() << "click " << c.x << "," << c.y);
    clickAtWorld(static_cast<float>(c.x), static_cast<float>(c.y));
    rzImageData* mask = image->getDerivedCopy();
    ASSERT_NE(mask, nullptr);
    vtkImageData* painted = wrap(mask);
    ASSERT_NE(painted, nullptr);
    const auto got = nonZero(painted);
    painted->Delete();
    ASSERT_FALSE(got.empty());
    const int k = std::get<2>(*got.begin());
    EXPECT_EQ(k, 5);  // the middle slice is shown
    const double iso = source->GetScalarComponentAsDouble(c.x, c.y, k, 0);
    const double seed[3] = {double(c.x), double(c.y), k * source->GetSpacing()[2]};
    // The click before was erased first: only this click's outline is in the mask.
    EXPECT_EQ(got, vtkRegion(source, k, iso, seed));
    for (auto& [x, y, z] : got)
      EXPECT_LE(std::fabs(std::hypot(x - kCx, y - kCy) - (1000 - iso) / 20), 1.5);
  }
  source->Delete();
}

}  // namespace
