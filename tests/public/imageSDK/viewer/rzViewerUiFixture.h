#pragma once
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace rztest {

/// The UI window of zxtest::UiGlTest with the image SDK's resources on the search path, the
/// notification centre ticking with the director and a scene to show.
class ViewerUiTest : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    if (HasFatalFailure()) return;
    ge::FileUtils::getInstance()->addSearchPath(resourceRoot(), true);
    KyUI::setMainScheduler(director->getScheduler());
    scene = makeScene();
  }
  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    UiGlTest::TearDown();
    KyUI::KyNotificationCenter::destroyInstance();
  }

  ge::Scene* scene = nullptr;
};

}  // namespace rztest
