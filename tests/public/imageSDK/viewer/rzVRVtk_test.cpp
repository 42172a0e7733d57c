// Our processor ray caster against VTK's fixed-point ray-cast mapper on the same phantom,
// camera and window ramp (needs an X display).
#include <gtest/gtest.h>

#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "rzVRVtkScene.h"

namespace {

TEST(VRRayCasterVtkGl, CompositeImageAgreesWithVtk) {
  rztest::VRScene scene(96, 160, 0.9f);
  rzImageSDK::vrVolumeInfo volume;
  rzImageSDK::vrRayCaster caster;
  scene.setUp(caster, volume);
  caster.render();
  const rzImageSDK::vrImage image = caster.getImage();
  ASSERT_EQ(image.width, 160);
  ASSERT_EQ(image.height, 160);
  scene.renderVtk();
  const std::vector<uint8_t> reference = scene.vtkPixels();
  size_t lit = 0;
  for (uint8_t v : reference) lit += v > 20;
  EXPECT_GT(lit, reference.size() / 8) << "VTK drew the volume";
  EXPECT_GT(rztest::psnr(image.pixels, reference), 35.0);
}

}  // namespace
