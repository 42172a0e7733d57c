// The series browser in a real window: tiles, grids and their layout, paging, the cine
// loop and the commands it relays between its owner and its tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Widget.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace rzImageSDK;
using rztest::intData;

// `slices` axial slices of columns x rows voxels of 1 x 1 x 2 mm (world y to the feet).
rzImageData* browserVolume(int slices, int columns = 16, int rows = 12) {
  rztest::VolumeSpec spec;
  spec.dims[0] = columns;
  spec.dims[1] = rows;
  spec.dims[2] = slices;
  // With this matrix the columns run along world x, the rows along world z and the slices along
  // negative y, 2 mm apart. Slice i therefore lies at y = -2 i: slice 4 at -8, slice 6 at -12. The
  // cursor and point tests below depend on those numbers.
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, 0, 0));
  // At the default 16 x 12 size each voxel gets its own value: x stays below 20, and x + 20 y
  // reaches at most 15 + 220 = 235, below the 300 of one slice.
  rzImageData* data = rztest::makeVolume(spec, [](int x, int y, int z) { return x + 20 * y + 300 * z; });
  for (int i = 0; i < data->getSliceCount(); ++i) data->getSliceInfo(i)->name.clear();
  return data;
}

// The indices come in tile order, which is row by row from the top left, as the layout test below
// shows, so a page of consecutive slices reads as a rising list.
std::vector<int> shownSlices(const rzViewerBrowser* browser) {
  std::vector<int> out;
  for (const rzViewerImage* tile : browser->getTiles()) out.push_back(tile->getSliceIndex());
  return out;
}

// Fixture for one browser that stands alone unless a test calls withOwner. Posts are queued, so a
// test calls deliver() before it looks at what record() has collected.
class rzViewerBrowserGl : public rztest::BrowserUiTest {
 protected:
  // The browser goes first, while the owner it was given still exists; then the reference taken in
  // withOwner is dropped, and the base class tears down last. A test that never called withOwner
  // has a null owner and skips the release.
  void TearDown() override {
    removeBrowser();
    if (owner) owner->release();
    BrowserUiTest::TearDown();
  }
  void withOwner() {
    owner = rzViewerMulti::create();
    // Balanced by the release in TearDown. A second call in the same test would overwrite the
    // pointer and lose the first reference; the commands fixture further down already calls
    // withOwner in its SetUp.
    owner->retain();
    browser->setOwner(owner);
  }
  // Every post of the id to the scope, as the int value of its data (-1 without data).
  std::vector<int>* record(int id, ge::Ref* scope) {
    // The observer writes through a pointer into the map. Elements of a std::map stay where they
    // are when others are inserted, so vectors handed out earlier remain valid while more ids are
    // recorded. Recording one id for two scopes would mix both in the same vector.
    rztest::recordPosts(listener, id, scope, &posted[id]);
    return &posted[id];
  }

  rzViewerMulti* owner = nullptr;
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
  // New data opens on its middle slice: 10 / 2 = 5, which leaves room to step both ways.
  EXPECT_EQ(browser->getCurrentSliceIndex(), 5);
  EXPECT_EQ(browser->getSliceCount(), 10);
  EXPECT_TRUE(browser->canStepForward());
  EXPECT_TRUE(browser->canStepBack());
  ge::Vec3 step;
  browser->getSliceStep(&step);
  // The step is checked by its length along y, 2 mm, since the slices of this volume are stacked
  // along that axis; its sign is left open.
  EXPECT_FLOAT_EQ(std::fabs(step.y), 2.0f);

  browser->setViewKind(kViewCoronal);
  EXPECT_EQ(browser->getViewKind(), kViewCoronal);
  EXPECT_EQ(browser->getTiles()[0]->getViewKind(), kViewCoronal);
  // Coronal slices of this volume step along its rows, so the count turns from the 10 stored
  // slices into the 12 default rows.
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
  // The first tile stands on the middle slice, 10 / 2 = 5, and each further tile takes the slice
  // after its neighbour's.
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
  // Byte 765 = 3 x 255 is the red of the last table entry: black in the inverse table, where entry
  // 0 is white.
  EXPECT_EQ(rgb[765], 0);

  // Fewer tiles: the active one, among the removed, hands over to the new last tile.
  browser->command(9134, nullptr, browser->getTiles()[3]);
  ASSERT_EQ(browser->getActiveTile(), browser->getTiles()[3]);
  browser->setGrid(1, 2);
  ASSERT_EQ(browser->getTiles().size(), 2u);
  // Tile 3 was active and is gone with the smaller grid. The active pointer must move to a tile
  // that still exists, here index 1, or later commands would act on a removed one.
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
  // The browser stays hidden between the change of grid and the visit that lays it out, so new
  // tiles are never seen at unset positions.
  EXPECT_FALSE(browser->isVisible());
  frames(scene, 1);
  EXPECT_FALSE(browser->isLayoutPending());
  EXPECT_TRUE(browser->isVisible());
  // w = (151 - 2) / 3, h = (100 - 1) / 2; the last column sits at W - w, the last row at 0.
  const float w = 149.0f / 3.0f, h = 49.5f;
  const float xs[3] = {0.0f, w + 1.0f, 151.0f - w};
  // Positions count from the bottom, while tiles are ordered from the top: row 0 sits at h + 1 =
  // 50.5 and row 1 at 0.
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
  // The rectangle includes the browser's own position. Tile 0, still the active one, lies at (0,
  // 50.5) inside the browser, which at (10, 20) gives (10, 70.5).
  ASSERT_TRUE(browser->getActiveTileRect(&rect));
  EXPECT_FLOAT_EQ(rect.origin.x, 10.0f);
  EXPECT_FLOAT_EQ(rect.origin.y, 20.0f + h + 1.0f);
  EXPECT_FLOAT_EQ(rect.size.width, w);
}

TEST_F(rzViewerBrowserGl, CentredPageOfALongSeriesAndTheFirstOfAShortOne) {
  struct Case {
    // The expected starts follow (slices - tiles) / 2 rounded down once a series is longer than
    // two pages: 40 slices on 4 tiles give 18, 9 on 4 give 2, 10 on 1 give 4. Up to two pages the
    // start is 0, so 8 slices on 4 tiles, exactly two pages, do not give 2.
    int slices, rows, columns, start;
  } cases[] = {{40, 2, 2, 18}, {6, 2, 2, 0}, {8, 2, 2, 0}, {9, 2, 2, 2}, {10, 1, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slices);
    // Back to one tile before the data changes, so that no case starts from the grid or slices of
    // the one before.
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
  // This area would hold 10 x 8 = 80 tiles of 100 x 100, far over the limit. The grid expected is
  // half of that each way, 5 x 4 = 20.
  browser->setContentSize(ge::Size(1000, 800));
  browser->command(9027, nullptr, nullptr);
  EXPECT_EQ(browser->getColumns(), 5);
  EXPECT_EQ(browser->getRows(), 4);
  EXPECT_EQ(browser->getTiles().size(), 20u);
  // Partial tiles are not counted: 250 / 100 gives 2 columns and 120 / 100 gives 1 row, which is
  // under the limit and needs no shrinking.
  browser->setContentSize(ge::Size(250, 120));
  browser->command(9027, nullptr, nullptr);
  EXPECT_EQ(browser->getColumns(), 2);
  EXPECT_EQ(browser->getRows(), 1);
}

TEST_F(rzViewerBrowserGl, PresetGridsAreRefusedWhileATileIsMaximised) {
  browser->setImageData(keep(browserVolume(10)));
  // Each entry is a command with the rows and columns it sets. The 1 x 1 preset comes last on
  // purpose: with one tile left, a 2 x 2 preset that was wrongly accepted later would show as four
  // tiles.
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
  // The data names the tile by its object id and carries the same key and scope that the browser
  // was given above.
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
  // Going back from the first slice wraps to the last, and the forward command below wraps from 9
  // to 0 again.
  EXPECT_EQ(browser->getPageStart(), 9);
  EXPECT_EQ(browser->getCurrentSliceIndex(), 9);
  browser->command(9070, nullptr, nullptr);
  EXPECT_EQ(browser->getPageStart(), 0);
  browser->command(9005, intData(8), nullptr);
  EXPECT_EQ(browser->getCurrentSliceIndex(), 8);
  deliver();
  // The earlier commands have posted to the owner as well. Clearing after a delivery leaves the
  // two 9086 commands alone to be counted.
  shown->clear();
  browser->command(9086, intData(-3), nullptr);
  EXPECT_EQ(browser->getPageStart(), 9);
  browser->command(9086, intData(20), nullptr);
  // A step past an end lands on the opposite end and is not taken modulo the count: 9 + 20 gives
  // 0, where 29 % 10 would give 9.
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
  // Commands 9001 and 9002 clamp where paging wraps. Five on from 6 would pass the end, so the
  // page stops at 10 - 2 = 8, the last start that fills both tiles. Without data the command is
  // still accepted, and at the last page it changes nothing.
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
  // The loop above used counters 0 to 59, so this 61st tick is the first to step, from 1 to 2.
  // Another 60 ticks step once more, and after slice 2 of 3 comes 0. No frame is drawn until the
  // cine stops, so the scheduler adds no ticks of its own.
  browser->cineTick(0.0f);
  EXPECT_EQ(browser->getPageStart(), 2);
  for (int i = 0; i < 60; ++i) browser->cineTick(0.0f);
  EXPECT_EQ(browser->getPageStart(), 0);
  // While it runs, 9069 and 9070 change the speed.
  browser->command(9070, nullptr, nullptr);
  // Faster means a shorter interval, here 60 down to 40 ticks.
  EXPECT_EQ(browser->getCineInterval(), 40);
  browser->command(9088, intData(1), nullptr);
  browser->command(9088, intData(1), nullptr);
  EXPECT_EQ(browser->getCineInterval(), 20);
  for (int i = 0; i < 80; ++i) browser->command(9069, nullptr, nullptr);
  // The interval has a ceiling: 80 steps of the 20 seen above would make 20 + 1600 = 1620, but it
  // stops at 1500.
  EXPECT_EQ(browser->getCineInterval(), 1500);
  browser->command(9086, intData(-1), nullptr);  // no paging by hand
  EXPECT_EQ(browser->getPageStart(), 0);
  browser->command(9068, nullptr, nullptr);
  EXPECT_FALSE(browser->getCineRunning());
  EXPECT_FALSE(browser->isScheduled("browser:" + std::to_string(browser->getObjectID())));
  deliver();
  // One post for the start and one for the stop; the changes of speed in between post no state.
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
  // Matrices are stored by columns: elements 8 to 10 are the plane's normal and 12 to 14 its
  // origin.
  const ge::Vec3 n(plane.m[8], plane.m[9], plane.m[10]);
  for (int i = 1; i < 3; ++i) {
    ge::Mat4 m;
    float s = 0.0f;
    browser->getTiles()[i]->getObliquePlane(&m, &s);
    const ge::Vec3 d = ge::Vec3(m.m[12], m.m[13], m.m[14]) - ge::Vec3(plane.m[12], plane.m[13], plane.m[14]);
    // Projecting the offset on the normal gives the distance between planes, so tile i must lie i
    // x 1 mm from the first.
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
  // The middle tile lay 1 mm along the normal from the first tile's plane, and two steps of 1 mm
  // bring it to 3. The variable plane still holds the first tile's place from before the step.
  EXPECT_NEAR(moved.dot(n), 3.0f, 1e-4f);
}

TEST_F(rzViewerBrowserGl, PointPlacementCentresTheActiveTile) {
  browser->setImageData(keep(browserVolume(10)));
  browser->setGrid(1, 3);
  browser->command(9134, nullptr, browser->getTiles()[1]);
  browser->moveToPoint(ge::Vec3(4.0f, -8.0f, 3.0f));  // slice 4
  // The page is arranged around the active tile. The middle one takes slice 4, so the page starts
  // one earlier, at 3.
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
  // This extra reference keeps the tile readable after the browser has gone. A count of 1 at the
  // end means that no other holder is left.
  tile->retain();
  browser->removeFromParentAndCleanup(true);
  // The removal may have destroyed the browser, and TearDown calls removeBrowser again, so the
  // pointer must not be left dangling.
  browser = nullptr;
  deliver();
  EXPECT_EQ(tile->getReferenceCount(), 1u);
  EXPECT_EQ(tile->getParent(), nullptr);
  tile->release();
}

}  // namespace

namespace {

using namespace rzImageSDK;

// Gives -1 both for a tile without an interactor and for an interactor of another type, since a
// dynamic_cast of null is null.
int modeOf(const rzViewerImage* tile) {
  auto* interactor = dynamic_cast<rzInteractorImage*>(tile->getInteractor());
  return interactor ? interactor->getMode() : -1;
}

// Two tiles over a 10-slice volume, owned by a multi-viewer whose scope the tests watch.
class rzViewerBrowserCommandsGl : public rzViewerBrowserGl {
 protected:
  void SetUp() override {
    rzViewerBrowserGl::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the lines below would go on with a browser that may not exist.
    if (HasFatalFailure()) return;
    withOwner();
    browser->setImageData(keep(browserVolume(10)));
    browser->setGrid(1, 2);
    // Posts caused by the setup go out here, before a test has registered an observer, and so do
    // not appear in its counts.
    deliver();
    // After the setup a shows slice 5, the middle of ten, and b slice 6.
    a = browser->getTiles()[0];
    b = browser->getTiles()[1];
  }
  // The JSON texts of the id's posts to the owner's scope.
  std::vector<std::string>* texts(int id) {
    // As in record(), the callback keeps a pointer to a map element, which stays valid when other
    // ids are added. A post without data is stored as an empty text, so it still counts.
    auto* seen = &strings[id];
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener, owner,
        [seen](ge::Ref*, int, KyUI::KyNotificationData* d) {
          seen->push_back(d ? d->getString() : std::string());
        },
        id, nullptr);
    return seen;
  }
  rzViewerImage* a = nullptr;
  rzViewerImage* b = nullptr;
  std::map<int, std::vector<std::string>> strings;
};

TEST_F(rzViewerBrowserCommandsGl, ATilesCommandGoesToTheOwnerAndActsWhenHandedBack) {
  std::vector<int>* relayed = record(9013, owner);
  a->command(9013, nullptr, nullptr);  // the tile posts it to the browser, queued
  deliver();
  ASSERT_EQ(relayed->size(), 1u);
  // The tile's request has been passed on but not carried out. The view changes when the same
  // command arrives with the owner as its sender.
  EXPECT_EQ(a->getViewKind(), kViewAxial);
  browser->command(9013, nullptr, owner);
  EXPECT_EQ(a->getViewKind(), kViewSagittal);
  EXPECT_EQ(b->getViewKind(), kViewSagittal);
}

TEST_F(rzViewerBrowserCommandsGl, OwnerOnlyCommandsIgnoreEveryoneElse) {
  const int initial = modeOf(a);
  // If the tiles already were in mode 3, an ignored command could not be told from one that was
  // obeyed.
  ASSERT_NE(initial, 3);
  for (int id : {9046, 9092}) browser->command(id, nullptr, a);
  EXPECT_EQ(modeOf(a), initial);
  EXPECT_EQ(modeOf(b), initial);
  browser->command(9046, nullptr, owner);
  EXPECT_EQ(modeOf(a), 3);
  EXPECT_EQ(modeOf(b), 3);
  // Tools without a routing condition reach every tile from anyone.
  browser->command(9041, nullptr, owner);
  browser->command(9051, nullptr, nullptr);
  EXPECT_EQ(modeOf(a), 7);
  EXPECT_EQ(modeOf(b), 7);
}

TEST_F(rzViewerBrowserCommandsGl, ActivationFromATileAndFromTheOwner) {
  std::vector<int>* relayed = record(9134, owner);
  browser->command(9134, nullptr, b);
  EXPECT_EQ(browser->getActiveTile(), b);
  EXPECT_EQ(b->getCrossLinesEnabled(), 1);
  deliver();
  EXPECT_EQ(relayed->size(), 1u);
  // Moves b alone, so that the page start of 3 expected below can come from no other tile: a is
  // still on 5. The count of relayed posts must stay at 1, as an activation from the owner is not
  // sent back to it.
  b->setSliceIndex(3, false);
  browser->command(9134, nullptr, owner);
  EXPECT_EQ(browser->getPageStart(), 3);
  deliver();
  EXPECT_EQ(relayed->size(), 1u);
  // A viewer that is not a tile activates nothing.
  browser->command(9134, nullptr, nullptr);
  EXPECT_EQ(browser->getActiveTile(), b);
}

TEST_F(rzViewerBrowserCommandsGl, LinkedPanAndZoomSkipTheSenderAndGoOnToTheOwner) {
  std::vector<std::string>* zooms = texts(9090);
  std::vector<int>* pans = record(9089, owner);
  const ge::Vec3 aCamera = a->getCameraPosition(), bCamera = b->getCameraPosition();
  auto* pan = intData(0);
  pan->setString("{\"x\":\"10\",\"y\":\"0\"}");
  browser->command(9089, pan, a);
  EXPECT_EQ(a->getCameraPosition(), aCamera);
  EXPECT_NE(b->getCameraPosition(), bCamera);
  auto* zoom = new KyUI::KyNotificationData();
  zoom->autorelease();
  zoom->setFloatValue(2.0f);
  zoom->setString("{\"validFocal\":\"1\"}");
  browser->command(9090, zoom, a);
  // The owner's own observers take queued deliveries too (one a frame).
  for (int i = 0; i < 30 && KyUI::KyNotificationCenter::getInstance()->getPendingCount() > 0; ++i)
    frames(scene, 1);
  EXPECT_EQ(pans->size(), 1u);
  ASSERT_EQ(zooms->size(), 1u);
  // The zoom was sent with validFocal 1 and reaches the owner with 0, so the browser rewrites the
  // text before passing it on. The default of -1 tells a missing key from a real 0.
  EXPECT_EQ(KyUI::UIJson::getJsonInt(zooms->front(), "validFocal", -1), 0);
  // A tile showing native slices takes no linked pan or zoom from another tile.
  b->setViewKind(kViewNative);
  ASSERT_EQ(b->getViewKind(), kViewNative);
  const ge::Vec3 native = b->getCameraPosition();
  const float nativeZoom = b->getViewport().zoom;
  auto* pan2 = intData(0);
  pan2->setString("{\"x\":\"10\",\"y\":\"0\"}");
  browser->command(9089, pan2, a);
  auto* zoom2 = intData(0);
  zoom2->setFloatValue(2.0f);
  zoom2->setString("{\"validFocal\":\"1\"}");
  browser->command(9090, zoom2, a);
  EXPECT_EQ(b->getCameraPosition(), native);
  EXPECT_EQ(b->getViewport().zoom, nativeZoom);
}

TEST_F(rzViewerBrowserCommandsGl, CursorFromATileMovesTheOthersInTheirPlanes) {
  std::vector<std::string>* cursors = texts(9111);
  browser->command(9134, nullptr, a);
  auto* point = intData(0);
  point->setString("{\"x\":\"3\",\"y\":\"-2\",\"z\":\"4\"}");
  browser->command(9111, point, a);
  ge::Vec3 p;
  b->getCursorPoint(&p);
  EXPECT_FLOAT_EQ(p.x, 3.0f);
  EXPECT_FLOAT_EQ(p.z, 4.0f);
  // The tile takes the point's x and z, which lie in its plane, and ignores its y of -2, which
  // would mean another slice.
  EXPECT_FLOAT_EQ(p.y, -12.0f);  // b's slice 6 stays
  deliver();
  EXPECT_EQ(cursors->size(), 1u);
  // From the owner the page moves around the point: a on slice 1, b on 2.
  point = intData(0);
  point->setString("{\"x\":\"3\",\"y\":\"-2\",\"z\":\"4\"}");
  browser->command(9111, point, owner);
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{1, 2}));
}

TEST_F(rzViewerBrowserCommandsGl, CutPlanesReachTheOwnerOncePerFrame) {
  std::vector<int>* cuts = record(9131, owner);
  browser->command(9131, intData(1), a);
  browser->command(9131, intData(2), a);
  deliver();
  // Two posts within one frame merge, and the later value wins.
  EXPECT_EQ(*cuts, std::vector<int>{2});
}

TEST_F(rzViewerBrowserCommandsGl, FlipsInANativeViewTurnOnlyTheActiveTile) {
  browser->setViewKind(kViewNative);
  browser->command(9134, nullptr, b);
  const ge::Vec3 aUp = a->getViewport().up, bUp = b->getViewport().up;
  browser->command(9049, nullptr, nullptr);
  EXPECT_EQ(a->getViewport().up, aUp);
  EXPECT_NE(b->getViewport().up, bUp);
  browser->setViewKind(kViewAxial);
  // Read afresh, because the value taken in the native view is no baseline for the axial one. The
  // active tile is b, so a turn of a shows that the flip now reaches beyond the active tile.
  const ge::Vec3 aUp2 = a->getViewport().up;
  browser->command(9049, nullptr, nullptr);
  EXPECT_NE(a->getViewport().up, aUp2);
}

// The opposite of the linked pan 9089: that one skips its sender, while 9082 moves the sender and
// leaves the other tile alone.
TEST_F(rzViewerBrowserCommandsGl, PanFromATileMovesThatTileAlone) {
  const ge::Vec3 aCamera = a->getCameraPosition(), bCamera = b->getCameraPosition();
  auto* pan = intData(0);
  pan->setString("{\"x\":\"10\",\"y\":\"5\"}");
  browser->command(9082, pan, b);
  EXPECT_EQ(a->getCameraPosition(), aCamera);
  EXPECT_NE(b->getCameraPosition(), bCamera);
  browser->command(9082, pan, nullptr);  // from no viewer: nothing
  EXPECT_EQ(a->getCameraPosition(), aCamera);
}

TEST_F(rzViewerBrowserCommandsGl, LinkingTakesOnlyTheBrowsersOwnKey) {
  browser->setNotificationKey(4, owner);
  auto* unlink = intData(0);
  // Key 5 does not match the browser's 4, so the first attempt must leave it linked. The same data
  // with key 4 then takes effect.
  unlink->setNotificationKey(5, owner);
  browser->command(9142, unlink, owner);
  EXPECT_TRUE(browser->isLinked());
  unlink->setNotificationKey(4, owner);
  browser->setPageStart(9);  // the first tile on 9, the second past the end
  a->setSliceIndex(12, false);
  browser->command(9142, unlink, owner);
  EXPECT_FALSE(browser->isLinked());
  // Ten slices end at index 9, so the pair cannot stay where it was put and starts over at 0 and
  // 1.
  EXPECT_EQ(shownSlices(browser), (std::vector<int>{0, 1}));
}

// On a phone the browser's first entry loads the paging layout (stored, as every layout of
// the program, under its encoded name) with both buttons above the tiles and the language's
// texts; a click pages through the owner, a later entry loads nothing more, and
// single-slice data hides them.
TEST_F(rzViewerBrowserCommandsGl, PhoneLayoutPagingButtonsLoadOnTheFirstEntry) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // Kept to undo the search path changes. The temporary language folder disappears at the end of
  // the test, so the paths and the language table are both restored before the checks begin.
  const std::vector<std::string> paths = files->getSearchPaths();
  zxtest::TempDir language;
  ASSERT_TRUE(zxtest::writeFile(language.file("lang.xml"),
                                "<plist version=\"1.0\"><dict><key>btnNext</key>"
                                "<string>Next page</string></dict></plist>"));
  files->addSearchPath(language.path(), true);
  files->addSearchPath(rztest::resourceRoot() + "/app", false);
  // The table has to be read before the layout loads, as the buttons take their texts from it.
  KyUI::UILocalConfig::loadLanguageTable();
  KyUI::TEST_setDeviceKind(2);
  rzViewerBrowser* phone = rzViewerBrowser::create();
  phone->setContentSize(ge::Size(kW, kH));
  phone->setOwner(owner);
  phone->setImageData(keep(browserVolume(10)));
  scene->addChild(phone, 5);
  // Called by hand instead of waiting for a visit, since the device kind is set back on the next
  // line, before a frame is drawn.
  phone->layoutTiles();
  KyUI::TEST_setDeviceKind(0);
  files->setSearchPaths(paths);
  KyUI::UILocalConfig::loadLanguageTable();
  frames(scene, 1);

  ge::Node* root = phone->getChildByName("root");
  ASSERT_NE(root, nullptr) << "the paging layout did not load";
  EXPECT_EQ(root->getLocalZOrder(), 10);
  EXPECT_EQ(zxtest::sizeText(root->getContentSize()), zxtest::sizeText(phone->getContentSize()));
  auto* next = dynamic_cast<ge::ui::Button*>(root->getDescendantByName("btnNext"));
  auto* prior = dynamic_cast<ge::ui::Button*>(root->getDescendantByName("btnPrior"));
  ASSERT_NE(next, nullptr);
  ASSERT_NE(prior, nullptr);
  EXPECT_EQ(next->getLocalZOrder(), 10000);
  EXPECT_EQ(next->getTitleText(), "Next page") << "the language's text of its name";
  // The temporary table has an entry for btnNext alone, so this button gets no title.
  EXPECT_EQ(prior->getTitleText(), "");

  // Both buttons inside the window, apart.
  std::vector<int>* forward = record(9001, owner);
  std::vector<int>* back = record(9002, owner);
  prior->setAnchorPoint(ge::Vec2(0, 0));
  prior->setPosition(root->convertToNodeSpace(ge::Vec2(0, 0)));
  next->setAnchorPoint(ge::Vec2(0, 0));
  next->setPosition(root->convertToNodeSpace(ge::Vec2(kW - 60, 0)));
  // A frame passes before the touch, so that it meets the buttons at their new places. The touch
  // lies 30 points inside the left and lower edges of btnNext.
  frames(scene, 1);
  touch(Phase::Began, kW - 30, 30);
  touch(Phase::Ended, kW - 30, 30);
  deliver();
  EXPECT_EQ(forward->size(), 1u) << "a click on btnNext goes to the owner as 9001";
  EXPECT_TRUE(back->empty());

  // Leaving the scene drops the parent's reference. This one carries the browser over to the
  // second addChild, after which the scene holds it again and it can be released.
  phone->retain();
  phone->removeFromParentAndCleanup(false);
  scene->addChild(phone, 5);
  phone->release();
  int roots = 0;
  for (ge::Node* child : phone->getChildren()) roots += child->getName() == "root" ? 1 : 0;
  EXPECT_EQ(roots, 1) << "only the first entry loads the layout";

  EXPECT_TRUE(next->isVisible());
  phone->setImageData(keep(browserVolume(1)));
  EXPECT_FALSE(next->isVisible());
  EXPECT_FALSE(prior->isVisible());
  // TearDown handles the fixture's own browser, not this one, so it is removed here while the
  // owner is still alive.
  phone->removeFromParentAndCleanup(true);
  frames(scene, 1);
}

TEST_F(rzViewerBrowserCommandsGl, PagingButtonsStepThroughTheOwner) {
  std::vector<int>* next = record(9001, owner);
  std::vector<int>* prior = record(9002, owner);
  // The handler picks the message by the widget's name. The third name matches neither button, so
  // each count below must stay at 1.
  for (const char* name : {"btnNext", "btnPrior", "other"}) {
    ge::ui::Widget* button = ge::ui::Widget::create();
    button->setName(name);
    browser->onPagingButton(button);
  }
  deliver();
  EXPECT_EQ(next->size(), 1u);
  EXPECT_EQ(prior->size(), 1u);
}

}  // namespace
