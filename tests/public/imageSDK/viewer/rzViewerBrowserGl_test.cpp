// The series browser in a real window: tiles, grids and their layout, paging, the cine
// loop and the commands it relays between its owner and its tiles.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/ui/Widget.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"

namespace {

using namespace rzImageSDK;

class BrowserListener : public ge::Ref {};

// `slices` axial slices of columns x rows voxels of 1 x 1 x 2 mm (world y to the feet).
rzImageData* browserVolume(int slices, int columns = 16, int rows = 12) {
  rztest::VolumeSpec spec;
  spec.dims[0] = columns;
  spec.dims[1] = rows;
  spec.dims[2] = slices;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, 0, 0));
  rzImageData* data = rztest::makeVolume(spec, [](int x, int y, int z) { return x + 20 * y + 300 * z; });
  for (int i = 0; i < data->getSliceCount(); ++i) data->getSliceInfo(i)->name.clear();
  return data;
}

KyUI::KyNotificationData* intData(int value) {
  auto* d = new KyUI::KyNotificationData();
  d->autorelease();
  d->setIntValue(value);
  return d;
}

std::vector<int> shownSlices(const rzViewerBrowser* browser) {
  std::vector<int> out;
  for (const rzViewerImage* tile : browser->getTiles()) out.push_back(tile->getSliceIndex());
  return out;
}

class rzViewerBrowserGl : public rztest::ViewerUiTest {
 protected:
  void SetUp() override {
    ViewerUiTest::SetUp();
    if (HasFatalFailure()) return;
    browser = rzViewerBrowser::create();
    ASSERT_NE(browser, nullptr);
    browser->setContentSize(ge::Size(kW, kH));
    scene->addChild(browser);
    listener = new BrowserListener();
    frames(scene, 1);
  }
  void TearDown() override {
    if (browser) browser->removeFromParentAndCleanup(true);
    if (owner) owner->release();
    for (rzImageData* d : data) d->release();
    if (listener) {
      KyUI::KyNotificationCenter::getInstance()->removeObserver(listener);
      listener->release();
    }
    ViewerUiTest::TearDown();
  }
  rzImageData* keep(rzImageData* d) {
    data.push_back(d);
    return d;
  }
  void deliver() { frames(scene, 3); }
  void withOwner() {
    owner = rzViewerMulti::create();
    owner->retain();
    browser->setOwner(owner);
  }
  // Every post of the id to the scope, as the int value of its data (-1 without data).
  std::vector<int>* record(int id, ge::Ref* scope) {
    auto* seen = &posted[id];
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener, scope,
        [seen](ge::Ref*, int, KyUI::KyNotificationData* d) {
          seen->push_back(d ? d->getIntValue() : -1);
        },
        id, nullptr);
    return seen;
  }

  rzViewerBrowser* browser = nullptr;
  rzViewerMulti* owner = nullptr;
  BrowserListener* listener = nullptr;
  std::vector<rzImageData*> data;
  std::map<int, std::vector<int>> posted;
};

TEST_F(rzViewerBrowserGl, StartsWithOneTileAndPassesDataToIt) {
  EXPECT_EQ(browser->getViewKind(), kViewNone);
  EXPECT_TRUE(browser->isLinked());
  ASSERT_EQ(browser->getTiles().size(), 1u);
  EXPECT_EQ(browser->getActiveTile(), browser->getTiles()[0]);
  EXPECT_EQ(browser->getTiles()[0]->getGroupNode(), browser);
  browser->setNotificationKey(5, browser);
  EXPECT_EQ(browser->getTiles()[0]->getNotificationKey(), 5);

  rzImageData* volume = keep(browserVolume(10));
  rzImageData* fusion = keep(browserVolume(10));
  browser->setImageData(volume);
  browser->setFusionData(fusion);
  EXPECT_EQ(browser->getImageData(), volume);
  EXPECT_EQ(browser->getFusionData(), fusion);
  EXPECT_EQ(browser->getCurrentSliceIndex(), 5);
  EXPECT_EQ(browser->getSliceCount(), 10);
  EXPECT_TRUE(browser->canStepForward());
  EXPECT_TRUE(browser->canStepBack());
  ge::Vec3 step;
  browser->getSliceStep(&step);
  EXPECT_FLOAT_EQ(std::fabs(step.y), 2.0f);

  browser->setViewKind(kViewCoronal);
  EXPECT_EQ(browser->getViewKind(), kViewCoronal);
  EXPECT_EQ(browser->getTiles()[0]->getViewKind(), kViewCoronal);
  EXPECT_EQ(browser->getSliceCount(), 12);
  browser->setWindowLevel(300.0f, 20.0f);
  float w = 0, c = 0;
  browser->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 300.0f);
  EXPECT_FLOAT_EQ(c, 20.0f);
}

TEST_F(rzViewerBrowserGl, NewTilesContinueTheFirstTilesSlicesAndLook) {
  browser->setImageData(keep(browserVolume(10)));
  browser->setWindowLevel(500.0f, 100.0f);
  browser->getTiles()[0]->loadClut("bwInverse.plist");
  browser->setGrid(2, 2);
  ASSERT_EQ(browser->getTiles().size(), 4u);
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{5, 6, 7, 8}));
  for (rzViewerImage* tile : browser->getTiles()) {
    EXPECT_EQ(tile->getGroupNode(), browser);
    float w = 0, c = 0;
    tile->getWindowLevel(&w, &c);
    EXPECT_FLOAT_EQ(w, 500.0f);
    EXPECT_FLOAT_EQ(c, 100.0f);
    unsigned char rgb[768];
    tile->getClutColors(rgb);
    EXPECT_EQ(rgb[0], 255);  // inverted
  }
  unsigned char rgb[768];
  browser->getClut(rgb);
  EXPECT_EQ(rgb[765], 0);

  // Fewer tiles: the active one, among the removed, hands over to the new last tile.
  browser->command(9134, nullptr, browser->getTiles()[3]);
  ASSERT_EQ(browser->getActiveTile(), browser->getTiles()[3]);
  browser->setGrid(1, 2);
  ASSERT_EQ(browser->getTiles().size(), 2u);
  EXPECT_EQ(browser->getActiveTile(), browser->getTiles()[1]);
  // The same grid again changes nothing; a zero grid has one tile.
  browser->setGrid(1, 2);
  EXPECT_EQ(browser->getTiles().size(), 2u);
  browser->setGrid(0, -3);
  EXPECT_EQ(browser->getTiles().size(), 1u);
  EXPECT_EQ(browser->getRows(), 1);
}

TEST_F(rzViewerBrowserGl, TilesAreLaidOutOneUnitApartAtTheNextVisit) {
  browser->setImageData(keep(browserVolume(10)));
  browser->setContentSize(ge::Size(151, 100));
  browser->setGrid(2, 3);
  EXPECT_TRUE(browser->isLayoutPending());
  EXPECT_FALSE(browser->isVisible());
  frames(scene, 1);
  EXPECT_FALSE(browser->isLayoutPending());
  EXPECT_TRUE(browser->isVisible());
  // w = (151 - 2) / 3, h = (100 - 1) / 2; the last column sits at W - w, the last row at 0.
  const float w = 149.0f / 3.0f, h = 49.5f;
  const float xs[3] = {0.0f, w + 1.0f, 151.0f - w};
  const float ys[2] = {h + 1.0f, 0.0f};
  ASSERT_EQ(browser->getTiles().size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const rzViewerImage* tile = browser->getTiles()[i];
    EXPECT_FLOAT_EQ(tile->getPosition().x, xs[i % 3]);
    EXPECT_FLOAT_EQ(tile->getPosition().y, ys[i / 3]);
    EXPECT_FLOAT_EQ(tile->getContentSize().width, w);
    EXPECT_FLOAT_EQ(tile->getContentSize().height, h);
  }
  browser->setPosition(ge::Vec2(10, 20));
  ge::Rect rect;
  ASSERT_TRUE(browser->getActiveTileRect(&rect));
  EXPECT_FLOAT_EQ(rect.origin.x, 10.0f);
  EXPECT_FLOAT_EQ(rect.origin.y, 20.0f + h + 1.0f);
  EXPECT_FLOAT_EQ(rect.size.width, w);
}

TEST_F(rzViewerBrowserGl, CentredPageOfALongSeriesAndTheFirstOfAShortOne) {
  struct Case {
    int slices, rows, columns, start;
  } cases[] = {{40, 2, 2, 18}, {6, 2, 2, 0}, {8, 2, 2, 0}, {9, 2, 2, 2}, {10, 1, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slices);
    browser->setGrid(1, 1);
    browser->setImageData(keep(browserVolume(c.slices)));
    browser->setGrid(c.rows, c.columns);
    browser->centrePage();
    EXPECT_EQ(browser->getPageStart(), c.start);
    EXPECT_EQ(browser->getTiles()[0]->getSliceIndex(), c.start);
    EXPECT_EQ(browser->getTiles().back()->getSliceIndex(), c.start + c.rows * c.columns - 1);
  }
}

TEST_F(rzViewerBrowserGl, AutomaticGridShrinksToAtMost25Tiles) {
  // 100 x 100 slices of 1 mm: the first tile's display size is 100 x 100.
  browser->setImageData(keep(browserVolume(2, 100, 100)));
  ge::Size size;
  ASSERT_TRUE(browser->getTiles()[0]->getDisplaySize(&size));
  ASSERT_FLOAT_EQ(size.width, 100.0f);
  browser->setContentSize(ge::Size(1000, 800));
  browser->command(9027, nullptr, nullptr);
  EXPECT_EQ(browser->getColumns(), 5);
  EXPECT_EQ(browser->getRows(), 4);
  EXPECT_EQ(browser->getTiles().size(), 20u);
  browser->setContentSize(ge::Size(250, 120));
  browser->command(9027, nullptr, nullptr);
  EXPECT_EQ(browser->getColumns(), 2);
  EXPECT_EQ(browser->getRows(), 1);
}

TEST_F(rzViewerBrowserGl, PresetGridsAreRefusedWhileATileIsMaximised) {
  browser->setImageData(keep(browserVolume(10)));
  const int presets[][3] = {{9024, 1, 2}, {9025, 2, 1}, {9026, 2, 2}, {9023, 1, 1}};
  for (const auto& p : presets) {
    browser->command(p[0], nullptr, nullptr);
    EXPECT_EQ(browser->getRows(), p[1]);
    EXPECT_EQ(browser->getColumns(), p[2]);
  }
  browser->setNotificationKey(3, browser);
  rzViewerImage* tile = browser->getTiles()[0];
  auto* maximise = intData(0);
  maximise->setNotificationKey(3, browser);
  maximise->setObjectId(static_cast<int>(tile->getObjectID()));
  maximise->setString("{\"w\":\"160\",\"h\":\"120\"}");
  tile->command(9140, maximise, nullptr);
  ASSERT_TRUE(browser->getMaximized());
  browser->command(9026, nullptr, nullptr);
  EXPECT_EQ(browser->getTiles().size(), 1u);
}

TEST_F(rzViewerBrowserGl, PagingWrapsAndStopsAtTheEnds) {
  withOwner();
  std::vector<int>* shown = record(9020, owner);
  browser->setImageData(keep(browserVolume(10)));
  browser->setPageStart(0);
  browser->command(9069, nullptr, nullptr);
  EXPECT_EQ(browser->getPageStart(), 9);
  EXPECT_EQ(browser->getCurrentSliceIndex(), 9);
  browser->command(9070, nullptr, nullptr);
  EXPECT_EQ(browser->getPageStart(), 0);
  browser->command(9005, intData(8), nullptr);
  EXPECT_EQ(browser->getCurrentSliceIndex(), 8);
  deliver();
  shown->clear();
  browser->command(9086, intData(-3), nullptr);
  EXPECT_EQ(browser->getPageStart(), 9);
  browser->command(9086, intData(20), nullptr);
  EXPECT_EQ(browser->getPageStart(), 0);
  deliver();
  EXPECT_EQ(shown->size(), 2u);

  // Pages of two tiles.
  browser->setGrid(1, 2);
  browser->setPageStart(2);
  browser->command(9086, intData(-2), nullptr);
  EXPECT_EQ(browser->getPageStart(), 6);
}

TEST_F(rzViewerBrowserGl, StepsFromTheOwnerStopAtTheLastPage) {
  withOwner();
  browser->setImageData(keep(browserVolume(10)));
  browser->setGrid(1, 2);
  browser->setPageStart(6);  // tiles at 6 and 7
  browser->command(9001, intData(5), owner);
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{8, 9}));
  EXPECT_EQ(browser->getPageStart(), 8);
  browser->command(9001, nullptr, owner);
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{8, 9}));
  browser->command(9002, intData(20), owner);
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{0, 1}));
  EXPECT_FALSE(browser->canStepBack());
}

TEST_F(rzViewerBrowserGl, CineLoopPagesOnItsIntervalAndTellsTheOwner) {
  withOwner();
  std::vector<int>* state = record(9071, owner);
  browser->setImageData(keep(browserVolume(3)));
  browser->setPageStart(1);
  browser->command(9068, nullptr, nullptr);
  ASSERT_TRUE(browser->getCineRunning());
  EXPECT_TRUE(browser->isScheduled("browser:" + std::to_string(browser->getObjectID())));
  // Counter 0 does not step; every 60th tick does, wrapping after the last slice.
  for (int i = 0; i < 60; ++i) browser->cineTick(0.0f);
  EXPECT_EQ(browser->getPageStart(), 1);
  browser->cineTick(0.0f);
  EXPECT_EQ(browser->getPageStart(), 2);
  for (int i = 0; i < 60; ++i) browser->cineTick(0.0f);
  EXPECT_EQ(browser->getPageStart(), 0);
  // While it runs, 9069 and 9070 change the speed.
  browser->command(9070, nullptr, nullptr);
  EXPECT_EQ(browser->getCineInterval(), 40);
  browser->command(9088, intData(1), nullptr);
  browser->command(9088, intData(1), nullptr);
  EXPECT_EQ(browser->getCineInterval(), 20);
  for (int i = 0; i < 80; ++i) browser->command(9069, nullptr, nullptr);
  EXPECT_EQ(browser->getCineInterval(), 1500);
  browser->command(9086, intData(-1), nullptr);  // no paging by hand
  EXPECT_EQ(browser->getPageStart(), 0);
  browser->command(9068, nullptr, nullptr);
  EXPECT_FALSE(browser->getCineRunning());
  EXPECT_FALSE(browser->isScheduled("browser:" + std::to_string(browser->getObjectID())));
  deliver();
  EXPECT_EQ(*state, (std::vector<int>{1, 0}));

  // A single slice has no cine.
  browser->setImageData(keep(browserVolume(1)));
  browser->command(9068, nullptr, nullptr);
  EXPECT_FALSE(browser->getCineRunning());
}

TEST_F(rzViewerBrowserGl, ObliqueTilesStepAlongTheFirstTilesNormal) {
  browser->setImageData(keep(browserVolume(10)));
  browser->setViewKind(kViewOblique);
  ge::Mat4 plane;
  float spacing = 0.0f;
  rzViewerImage* first = browser->getTiles()[0];
  first->getObliquePlane(&plane, &spacing);
  browser->setObliquePlane(plane);  // 1 mm, the smallest spacing
  first->getObliquePlane(&plane, &spacing);
  EXPECT_FLOAT_EQ(spacing, 1.0f);
  browser->setGrid(1, 3);
  ASSERT_EQ(browser->getTiles().size(), 3u);
  const ge::Vec3 n(plane.m[8], plane.m[9], plane.m[10]);
  for (int i = 1; i < 3; ++i) {
    ge::Mat4 m;
    float s = 0.0f;
    browser->getTiles()[i]->getObliquePlane(&m, &s);
    const ge::Vec3 d = ge::Vec3(m.m[12], m.m[13], m.m[14]) - ge::Vec3(plane.m[12], plane.m[13], plane.m[14]);
    EXPECT_NEAR(d.dot(n), static_cast<float>(i), 1e-4f);
    EXPECT_FLOAT_EQ(s, 1.0f);
  }
  // From the middle tile: the first plane lies one spacing before the given one.
  browser->command(9134, nullptr, browser->getTiles()[1]);
  browser->command(9001, intData(2), nullptr);
  ge::Mat4 m;
  float s = 0.0f;
  browser->getTiles()[1]->getObliquePlane(&m, &s);
  const ge::Vec3 moved = ge::Vec3(m.m[12], m.m[13], m.m[14]) - ge::Vec3(plane.m[12], plane.m[13], plane.m[14]);
  EXPECT_NEAR(moved.dot(n), 3.0f, 1e-4f);
}

TEST_F(rzViewerBrowserGl, PointPlacementCentresTheActiveTile) {
  browser->setImageData(keep(browserVolume(10)));
  browser->setGrid(1, 3);
  browser->command(9134, nullptr, browser->getTiles()[1]);
  browser->moveToPoint(ge::Vec3(4.0f, -8.0f, 3.0f));  // slice 4
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(browser->getPageStart(), 3);
  ge::Vec3 p;
  browser->getCurrentPoint(&p);
  EXPECT_FLOAT_EQ(p.y, -8.0f);
  EXPECT_FLOAT_EQ(p.x, 4.0f);
}

TEST_F(rzViewerBrowserGl, CleanupLetsTheTilesGo) {
  browser->setImageData(keep(browserVolume(4)));
  browser->setGrid(1, 2);
  rzViewerImage* tile = browser->getTiles()[1];
  tile->retain();
  browser->removeFromParentAndCleanup(true);
  browser = nullptr;
  deliver();
  EXPECT_EQ(tile->getReferenceCount(), 1u);
  EXPECT_EQ(tile->getParent(), nullptr);
  tile->release();
}

}  // namespace
