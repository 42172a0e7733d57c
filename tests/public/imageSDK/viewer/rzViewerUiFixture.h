#pragma once
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace rztest {

/// A data object with the int value, autoreleased.
inline KyUI::KyNotificationData* intData(int value) {
  auto* d = new KyUI::KyNotificationData();
  d->autorelease();
  d->setIntValue(value);
  return d;
}

/// Every later post of the id to the scope appends the int value of its data (-1 without
/// data) to `seen`; `listener` observes.
inline void recordPosts(ge::Ref* listener, int id, ge::Ref* scope, std::vector<int>* seen) {
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, scope,
      [seen](ge::Ref*, int, KyUI::KyNotificationData* d) { seen->push_back(d ? d->getIntValue() : -1); },
      id, nullptr);
}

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

/// A series browser filling the window (its one tile laid out), an object to observe
/// with, and the data the test keeps until the end.
class BrowserUiTest : public ViewerUiTest {
 protected:
  class Listener : public ge::Ref {};

  void SetUp() override {
    ViewerUiTest::SetUp();
    if (HasFatalFailure()) return;
    browser = rzImageSDK::rzViewerBrowser::create();
    ASSERT_NE(browser, nullptr);
    browser->setContentSize(ge::Size(kW, kH));
    scene->addChild(browser);
    browser->layoutTiles();
    listener = new Listener();
    frames(scene, 1);
  }
  void TearDown() override {
    removeBrowser();
    for (rzImageSDK::rzImageData* d : data) d->release();
    if (listener) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
      listener->release();
    }
    ViewerUiTest::TearDown();
  }
  void removeBrowser() {
    if (!browser) return;
    browser->removeFromParentAndCleanup(true);
    browser = nullptr;
    frames(scene, 1);
  }
  rzImageSDK::rzImageData* keep(rzImageSDK::rzImageData* d) {
    data.push_back(d);
    return d;
  }
  void deliver() { frames(scene, 3); }

  rzImageSDK::rzViewerBrowser* browser = nullptr;
  Listener* listener = nullptr;
  std::vector<rzImageSDK::rzImageData*> data;
};

}  // namespace rztest
