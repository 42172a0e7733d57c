// Side by side with VTK's vtkImageReslice on the same volume and plane.
#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkShortArray.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

// The tests create their filters with create() and leave them unreleased, so the main pool is
// cleared after each parameter value.
class ResliceVtk : public ::testing::TestWithParam<rzInterpolation> {
 protected:
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

TEST_P(ResliceVtk, ObliquePlaneAgreesWithVtkWithinOne) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 96, spec.dims[1] = 80, spec.dims[2] = 48;
  spec.spacing[0] = 0.7f, spec.spacing[1] = 0.7f, spec.spacing[2] = 1.25f;
  std::mt19937 rnd(301);
  std::uniform_int_distribution<int> noise(-60, 60);
  // The fixed seed feeds the noise in the order makeVolume visits the voxels. Values stay between
  // -1160 and 760 (900 - 200 + 60), so they fit 16 bits and cannot be taken for the background of
  // -32768.
  rzImageData* data = rztest::makeVolume(spec, [&](int x, int y, int z) {
    return 900.0 * std::sin(x * 0.21) * std::cos(y * 0.17 + z * 0.3) - 200.0 + noise(rnd);
  });
  ASSERT_NE(data, nullptr);

  ge::Mat4 axes;
  ge::Mat4::createRotation(ge::Vec3(0.3f, 1.0f, 0.2f), 0.6f, &axes);
  // Elements 12 to 14 hold the translation. The point lies near the middle of the 66.5 x 55.3 x
  // 58.75 mm box, so the tilted plane cuts a large part of it.
  axes.m[12] = 33.0f, axes.m[13] = 28.0f, axes.m[14] = 30.0f;
  rzImageReslice2D* ours = rzImageReslice2D::create();
  ours->setInterpolation(GetParam());
  ours->setPhaseInput(data);
  ours->setResliceAxes(axes);
  ours->update();
  const rzSlice* out = ours->getOutput()->getSlice(0);
  ASSERT_NE(out, nullptr);

  // The same voxels in VTK, in the data's own frame (origin 0, the data's spacing).
  vtkNew<vtkImageData> image;
  image->SetDimensions(spec.dims);
  image->SetSpacing(spec.spacing[0], spec.spacing[1], spec.spacing[2]);
  image->SetOrigin(0, 0, 0);
  vtkNew<vtkShortArray> scalars;
  // The last argument, 1, tells VTK not to free the buffer. The voxels still belong to `data`,
  // which therefore has to stay alive until VTK has resliced them.
  scalars->SetArray(static_cast<short*>(data->getVolumeBuffer()),
                    static_cast<vtkIdType>(spec.dims[0]) * spec.dims[1] * spec.dims[2], 1);
  image->GetPointData()->SetScalars(scalars);

  // Our output grid in the axes' frame: the translation of axes^-1 x data^-1 x slice matrix.
  const ge::Mat4 grid = axes.getInversed() * data->getMatrix().getInversed() * out->matrix;
  vtkNew<vtkMatrix4x4> vtkAxes;
  // ge::Mat4 stores columns one after another while SetElement takes row and column: m[12] becomes
  // element (0, 3).
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) vtkAxes->SetElement(r, c, axes.m[c * 4 + r]);
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInputData(image);
  reslice->SetResliceAxes(vtkAxes);
  reslice->SetOutputSpacing(out->spacingX, out->spacingY, out->spacingX);
  // Both grids must start at the same pixel, or the comparison below would be shifted. Depth is 0
  // because the plane passes through the axes' own origin.
  reslice->SetOutputOrigin(grid.m[12], grid.m[13], 0.0);
  reslice->SetOutputExtent(0, out->columns - 1, 0, out->rows - 1, 0, 0);
  reslice->SetBackgroundLevel(-32768.0);
  // One thread: VTK's own worker threads are not built for the sanitizers.
  reslice->SetEnableSMP(false);
  reslice->SetNumberOfThreads(1);
  if (GetParam() == rzInterpolation::Cubic)
    reslice->SetInterpolationModeToCubic();
  else
    reslice->SetInterpolationModeToLinear();
  reslice->Update();
  vtkImageData* theirs = reslice->GetOutput();
  // The cast below reads the output as shorts, so the type is checked first.
  ASSERT_EQ(theirs->GetScalarType(), VTK_SHORT);
  const short* expected = static_cast<const short*>(theirs->GetScalarPointer());

  const short* got = static_cast<const short*>(out->pixels);
  int worst = 0, inside = 0;
  for (int j = 0; j < out->rows; ++j)
    for (int i = 0; i < out->columns; ++i) {
      const int a = got[j * out->columns + i], b = expected[j * out->columns + i];
      worst = std::max(worst, std::abs(a - b));
      // Pixels that VTK filled from the volume. Without a minimum, two images of pure background
      // would pass.
      inside += b != -32768;
      // One grey level leaves room for rounding. It also ties the borders together: a pixel that
      // is background in one image and tissue in the other differs by tens of thousands.
      ASSERT_LE(std::abs(a - b), 1) << "pixel " << i << "," << j << ": ours " << a << ", VTK " << b;
    }
  EXPECT_GT(inside, out->columns * out->rows / 4);
  RecordProperty("max_difference", worst);
  data->release();
}

INSTANTIATE_TEST_SUITE_P(Interpolators, ResliceVtk,
                         ::testing::Values(rzInterpolation::Linear, rzInterpolation::Cubic));

}  // namespace
