/*
 * Drives an obliqueLocator through the notification centre with a CT volume loaded, and checks
 * what comes out at both ends: the commands its inner viewer receives and the message its owner
 * hears. The fixture swaps in a recording inner viewer, which has to be in place before the
 * locator is given data. Each step then clears the recorder, sends one message or volume, and
 * compares what was recorded since.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/viewtools/obliqueLocator.h"
#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/application/support/viewerRecorderMulti.h"
#include "tests/application/viewtools/ViewToolsGl.h"

namespace viewtoolstest {
namespace {

constexpr int kOwnerKey = 321;

class obliqueLocatorGl : public ViewToolsGl {
 protected:
  void SetUp() override {
    ViewToolsGl::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // again here.
    if (HasFatalFailure()) return;
    obliqueLocator::TEST_setViewerFactory([] { return zxtest::recordingViewerMulti::create(); });
  }
  void TearDown() override {
    obliqueLocator::TEST_setViewerFactory(nullptr);
    // The observer's callback refers to a vector local to the test body, which is gone by now.
    // Keeping the owner in the fixture lets this run even when an ASSERT ended the test early.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&owner);
    ViewToolsGl::TearDown();
  }
  // The owner's way: a square locator at z 200, named, keyed.
  obliqueLocator* addLocator() {
    obliqueLocator* locator = obliqueLocator::create();
    locator->setKey(kOwnerKey, nullptr);
    locator->setContentSize(ge::Size(300, 300));
    // With a zero anchor the position is the lower left corner: the locator spans x 900 to 1200
    // and y 380 to 680, centred on (1050, 530). The grey samples in the first test depend on these
    // numbers.
    locator->setAnchorPoint(ge::Vec2::ZERO);
    locator->setPosition(ge::Vec2(900, 380));
    scene->addChild(locator, 200, "obliqueLocator");
    return locator;
  }
  void post(int id, const std::string& text, ge::Ref* scope) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, true);
    data->release();
    frames(2);
  }
  // Commands the inner window received, by id.
  std::vector<int> commands(ge::Ref* inner, const std::vector<int>& only) {
    // Arrival order and repeats are kept, so comparing with a list also proves the sequence and
    // the count.
    std::vector<int> ids;
    for (const zxtest::ViewerEvent& e : recorder->reaching(inner))
      if (e.kind == zxtest::ViewerEvent::kCommand &&
          std::find(only.begin(), only.end(), e.id) != only.end())
        ids.push_back(e.id);
    return ids;
  }
  // The inner view shows neither overlay text nor measurements.
  static void expectBareView(rzImageSDK::rzViewerMulti* inner) {
    rzImageSDK::rzViewerBrowser* browser = rzImageSDK::rzViewerMulti::browserOf(inner->getActiveSlot());
    ASSERT_NE(nullptr, browser);
    // Without this the loop below would pass on a view that has no tiles.
    ASSERT_FALSE(browser->getTiles().empty());
    for (rzImageSDK::rzViewerImage* tile : browser->getTiles()) {
      EXPECT_TRUE(tile->isOverlayCleared());
      EXPECT_TRUE(tile->areROIsCleared());
    }
  }
  struct Owner : ge::Ref {};
  Owner owner;
};

TEST_F(obliqueLocatorGl, ShowsTheVolumeInAnAxialView) {
  obliqueLocator* locator = addLocator();
  // Before any data the plane messages are ignored.
  post(9160, R"({"x":"0","y":"0","z":"0","type":"axial"})", locator);
  // The inner viewer does not exist until setImageData is called.
  EXPECT_EQ(nullptr, locator->getInnerViewer());
  rzImageSDK::rzImageData* volume = makeCtVolume();
  ASSERT_NE(nullptr, volume);
  recorder->clear();
  locator->setImageData(volume);
  rzImageSDK::rzViewerMulti* inner = locator->getInnerViewer();
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(locator, inner->getParent());
  EXPECT_EQ(volume, inner->getActiveImageData());
  EXPECT_EQ(1, inner->getActiveViewKind());
  // A lone 9147 also shows that the 9160 posted before the data was not stored and replayed.
  EXPECT_EQ((std::vector<int>{9147}), commands(inner, {9147, 9052, 9160, 9161}));
  expectBareView(inner);
  frames(4);
  saveFrame("obliqueLocator");
  // The disc in the middle of the volume is bright, its corners dark.
  EXPECT_GT(meanGrey(1040, 520, 20, 20), 150.0);
  EXPECT_LT(meanGrey(905, 385, 10, 10), 60.0);
  // The same volume again leaves the view; another replaces it.
  recorder->clear();
  locator->setImageData(volume);
  EXPECT_TRUE(commands(inner, {9147}).empty());
  rzImageSDK::rzImageData* other = makeCtVolume("other");
  locator->setImageData(other);
  EXPECT_EQ(other, inner->getActiveImageData());
  // The second volume takes over the existing slot of the same inner viewer instead of adding one.
  EXPECT_EQ(1u, inner->getSlots().size());
  expectBareView(inner);
  volume->release();
  other->release();
}

// 9160 -> 9160, 9147 and 9161 -> 9161, 9052 to the inner window; its 9131 reaches the owner
// with the owner's key and no scope, and a 9131 of another scope never reaches the locator.
TEST_F(obliqueLocatorGl, RelaysPlanesAndTheCutLine) {
  obliqueLocator* locator = addLocator();
  rzImageSDK::rzImageData* volume = makeCtVolume();
  locator->setImageData(volume);
  // The volume is not used by the test after this; the first test holds its reference longer
  // because it still compares the pointer.
  volume->release();
  rzImageSDK::rzViewerMulti* inner = locator->getInnerViewer();
  ASSERT_NE(nullptr, inner);
  const std::vector<int> relayed = {9147, 9052, 9160, 9161};
  struct Case {
    int id;
    std::string text;
    std::vector<int> want;
  };
  const Case cases[] = {
      {9160, R"({"x":"15.5","y":"15.5","z":"15","type":"axial"})", {9160, 9147}},
      {9161, R"({"px":"15","py":"15","pz":"15","nx":"0","ny":"0.7071","nz":"0.7071"})", {9161, 9052}},
  };
  for (const Case& c : cases) {
    recorder->clear();
    post(c.id, c.text, locator);
    EXPECT_EQ(c.want, commands(inner, relayed)) << c.id;
    // The message went to the inner window with its payload.
    for (const zxtest::ViewerEvent& e : recorder->reaching(inner))
      if (e.kind == zxtest::ViewerEvent::kCommand && e.id == c.id) EXPECT_EQ(c.text, e.text);
  }
  // Unscoped, the planes do not reach the locator.
  recorder->clear();
  // Same payload as the first case, so the scope is the one difference.
  post(9160, cases[0].text, nullptr);
  EXPECT_TRUE(commands(inner, relayed).empty());

  std::vector<std::pair<int, std::string>> heard;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &owner, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) {
        heard.push_back({data->getNotificationKey(), data->getString()});
      },
      9131, nullptr);
  const std::string line = R"({"x1":"0","y1":"0","z1":"15","x2":"31","y2":"31","z2":"15"})";
  // No key is set on this data, so the owner's key seen below must have been added by the locator.
  auto* data = new KyUI::KyNotificationData();
  data->setString(line);
  inner->command(9131, data);  // as its views report a moved cut line
  data->release();
  ASSERT_TRUE(runUntil([&] { return !heard.empty(); }));
  // Extra frames give a duplicate delivery time to arrive before the count is checked.
  frames(2);
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(kOwnerKey, heard[0].first);
  EXPECT_EQ(line, heard[0].second);
  struct Other : ge::Ref {};
  Other elsewhere;
  recorder->clear();
  post(9131, line, &elsewhere);
  frames(2);
  // The post above is itself a 9131, so the check is on the sender, not on an empty list.
  for (const zxtest::ViewerEvent& e : recorder->posts(9131))
    EXPECT_NE(locator->getObjectID(), e.senderId);
}

}  // namespace
}  // namespace viewtoolstest
