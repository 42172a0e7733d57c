// The multi-viewer in a real window: its views and their layout, linked groups, command
// routing and view switches, the window manager's layouts, and the volume viewer with its
// processor-rendered frames, turntable and standard orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIBase.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"

namespace {

using namespace rzImageSDK;

// All posts and observers of these tests go through this one shared centre. It outlives each test,
// so whatever a test registers under its listener has to be removed again in TearDown.
KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

// Axial slices (rows along +z, slices towards the feet, -y) of 1 x 1 x 2 mm.
rzImageData* ctVolume(int slices = 12, int columns = 16, int rows = 12, int modality = kModalityCT,
                      double base = 0) {
  // The caller owns the returned volume and normally hands it to data(), which releases it in
  // TearDown. The defaults give 12 slices of 16 columns by 12 rows.
  rztest::VolumeSpec spec;
  spec.dims[0] = columns;
  spec.dims[1] = rows;
  spec.dims[2] = slices;
  spec.modality = modality;
  // The arguments are the row direction, the column direction, the slice direction and the
  // position of the first voxel. Slice k therefore lies at y = -2k: with 20 slices the last one is
  // at y = -38, and the middle of the stack is at y = -19.
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(0, 0, 0));
  // The value grows along all three axes, so neighbouring voxels differ in every direction: voxel
  // (1, 2, 3) holds base + 1 + 40 + 90 = base + 131. The base shifts the whole volume, which gives
  // the phases of a merged series different contents.
  rzImageData* data = rztest::makeVolume(
      spec, [base](int x, int y, int z) { return base + x + 20 * y + 30 * z; });
  for (int i = 0; i < data->getSliceCount(); ++i) {
    // This window, 800 wide around 300, is what the tests expect from a view whose window nobody
    // changed, and what command 9028 brings back. Changing it here breaks those expectations.
    data->getSliceInfo(i)->windowWidth = 800;
    data->getSliceInfo(i)->windowCenter = 300;
    // No file behind the slices: no information loader outlives the test.
    data->getSliceInfo(i)->name.clear();
  }
  return data;
}

// The router's forwards, recorded instead of carried out.
class RecordingMulti : public rzViewerMulti {
 public:
  // The inherited create() would build a plain rzViewerMulti without the recording override, so
  // the object is made by hand in the same steps. It comes back autoreleased: show() must give it
  // a parent before the pool is drained.
  static RecordingMulti* make() {
    auto* m = new RecordingMulti();
    m->init();
    m->autorelease();
    return m;
  }
  // The slot is turned into its index in getSlots() so that expectations can be written as plain
  // numbers; a slot outside the list is recorded as -1. As long as pass is false the command ends
  // here and no view changes, so one row of the routing table cannot influence the next.
  void forward(KeyViewProperty* slot, int id, KyUI::KyNotificationData* data) override {
    int index = -1;
    for (size_t i = 0; i < getSlots().size(); ++i)
      if (getSlots()[i] == slot) index = static_cast<int>(i);
    forwards.emplace_back(index, id);
    if (pass) rzViewerMulti::forward(slot, id, data);
  }
  // Pairs of slot index and command id in the order of the calls. The order counts: the routing
  // test compares the whole vector, not a set.
  std::vector<std::pair<int, int>> forwards;
  bool pass = false;
};

// Common ground for all the viewer tests, including the two fixtures derived from it below. It
// holds the references and nodes a test creates and takes them down in a fixed order, so that a
// test body can stop at any failed ASSERT without cleaning up after itself.
class rzViewerMultiGl : public rztest::ViewerUiTest {
 protected:
  // A bare object that serves only as the identity under which observers are registered. One
  // removeObserver(listener) call then drops all of a test's observers together.
  class Listener : public ge::Ref {};
  void SetUp() override {
    ViewerUiTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be
    // checked here before anything is built on the window.
    if (HasFatalFailure()) return;
    listener = new Listener();
  }
  void TearDown() override {
    // The order matters. The nodes leave the scene first, then one more frame runs while the image
    // data is still held, and only after that are the references in kept given up. Releasing the
    // data before the frame could leave a view that still takes part in it with a volume that is
    // gone.
    for (ge::Node* n : nodes) n->removeFromParentAndCleanup(true);
    nodes.clear();
    frames(scene, 1);
    // One release for each entry balances both ways into the list: the retain made by keep() and
    // the creation reference taken over by data().
    for (ge::Ref* r : kept) r->release();
    // The observers must go before the listener itself does. The callbacks behind them write into
    // posted and into variables of the test, so none may remain registered once the test is over.
    centre()->removeObserver(listener);
    listener->release();
    ViewerUiTest::TearDown();
  }
  template <typename T>
  T* keep(T* object) {
    // For objects that come back autoreleased, such as those from create() or mergeSeries(): the
    // extra reference carries them through the frames of the test. Volumes the test already owns
    // go through data() instead; taking them through here as well would leave one reference too
    // many.
    object->retain();
    kept.push_back(object);
    return object;
  }
  rzImageData* data(rzImageData* d) {
    // No retain here: the reference the caller got from makeVolume is passed on to the list.
    // Calling this twice for one volume would release it twice.
    kept.push_back(d);
    return d;
  }
  template <typename T>
  T* show(T* node) {
    // The scene holds the reference to the node, while nodes keeps just the pointer for TearDown.
    // A test that removes a node for good must therefore also take it out of nodes, as
    // PlaneKindsShowTheirImage does.
    scene->addChild(node);
    nodes.push_back(node);
    return node;
  }
  // Each delivered post adds its integer to the list, or -1 if it carried no payload. The returned
  // pointer stays valid while other ids are recorded, because a std::map does not move its values,
  // but erasing this id ends it. Posts may be queued, so run deliver() before reading the list.
  std::vector<int>* record(int id, ge::Ref* scope) {
    rztest::recordPosts(listener, id, scope, &posted[id]);
    return &posted[id];
  }
  rzViewerMulti* multi(float w = kW, float h = kH) {
    // The viewer gets its size before any series is added. Views added at size zero have no
    // fraction to keep, so a later resize would leave them at their old place.
    rzViewerMulti* m = show(rzViewerMulti::create());
    m->setContentSize(w, h);
    return m;
  }
  // Several frames rather than one, because the handler of a delivered post may post again and
  // that second message needs a frame of its own. The add button is such a chain: 9135 first, then
  // 9021.
  void deliver() { frames(scene, 3); }

  Listener* listener = nullptr;
  std::vector<ge::Ref*> kept;
  std::vector<ge::Node*> nodes;
  std::map<int, std::vector<int>> posted;
};

// ---- Views ---------------------------------------------------------------------------------

TEST_F(rzViewerMultiGl, AddSeriesMakesViewsOfTheKind) {
  rzViewerMulti* m = multi();
  // With no slot at all the active kind reads 0, the same value as a native view. Callers that
  // need to tell the two apart can use getActiveViewInfo, which returns false without an active
  // view.
  EXPECT_EQ(m->getActiveViewKind(), 0);
  EXPECT_EQ(m->getBackGroundColorOpacity(), 255);
  m->createAddButton();
  ge::Node* button = m->getChildByName("addSeries");
  ASSERT_NE(button, nullptr);

  rzImageData* ct = data(ctVolume());
  rzImageData* single = data(ctVolume(1));
  single->getSliceInfo(0)->matrix.m[12] = 5;  // still a slice list, never a volume
  // Three kinds of refusal follow. A missing series returns before anything is touched, so the add
  // button stays. An unknown kind, or a reslicing kind for a single slice, adds no slot either but
  // has already hidden the button.
  m->addSeries(1, true, ge::Rect(0, 0, 80, 120), nullptr, nullptr);
  EXPECT_TRUE(button->isVisible()) << "no data: nothing at all";
  m->addSeries(7, true, ge::Rect(0, 0, 80, 120), ct, nullptr);
  EXPECT_TRUE(m->getSlots().empty());
  EXPECT_FALSE(button->isVisible());
  // Shown again by hand, so that the next refused call has to hide the button itself for the check
  // to pass.
  button->setVisible(true);
  m->addSeries(2, true, ge::Rect(0, 0, 80, 120), single, nullptr);
  EXPECT_TRUE(m->getSlots().empty()) << "a reslicing view needs a volume";
  EXPECT_FALSE(button->isVisible());

  // Kind 0 shows the slices as they are and so accepts the single slice that kind 2 has just
  // refused. Being the first slot it becomes the active one, and the volume view added after it
  // does not take that over.
  m->addSeries(0, false, ge::Rect(0, 0, 80, 120), single, nullptr);
  m->addSeries(5, true, ge::Rect(80, 0, 80, 120), ct, nullptr);
  ASSERT_EQ(m->getSlots().size(), 2u);
  EXPECT_EQ(m->getActiveSlot(), m->getSlots()[0]);
  EXPECT_EQ(m->getBackGroundColorOpacity(), 0);
  rzViewerBrowser* browser = rzViewerMulti::browserOf(m->getSlots()[0]);
  rzViewerVR* volume = rzViewerMulti::volumeOf(m->getSlots()[1]);
  ASSERT_NE(browser, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(browser->getParent(), m);
  EXPECT_EQ(browser->getOwner(), m);
  EXPECT_EQ(volume->getPosition(), ge::Vec2(80, 0));
  EXPECT_EQ(volume->getViewKind(), kViewVR);
  EXPECT_EQ(volume->getImageData(), ct);
  EXPECT_EQ(m->getSlots()[1]->getViewKind(), 5);

  m->removeAllSeries();
  EXPECT_TRUE(m->getSlots().empty());
  EXPECT_EQ(m->getActiveSlot(), nullptr);
  EXPECT_EQ(browser->getParent(), nullptr);
}

TEST_F(rzViewerMultiGl, ResizeKeepsEveryViewAtItsFraction) {
  rzViewerMulti* m = multi(300, 600);
  rzImageData* ct = data(ctVolume());
  m->addSeries(1, true, ge::Rect(0, 400, 300, 200), ct, nullptr);
  m->addSeries(2, true, ge::Rect(0, 200, 300, 200), ct, nullptr);
  m->addSeries(3, true, ge::Rect(0, 0, 300, 200), ct, nullptr);
  // Halving the size halves every rectangle: the first view's y of 400 in a height of 600 becomes
  // 200 in 300, the second goes from 200 to 100 and the third stays at 0. Each view ends up 150 x
  // 100.
  m->setContentSize(150, 300);
  for (int i = 0; i < 3; ++i) {
    ge::Node* view = rzViewerMulti::viewNode(m->getSlots()[i]);
    EXPECT_FLOAT_EQ(view->getPosition().y, 200.0f - 100.0f * i) << i;
    EXPECT_FLOAT_EQ(view->getContentSize().width, 150.0f) << i;
    EXPECT_FLOAT_EQ(view->getContentSize().height, 100.0f) << i;
  }
  // Placed again at its own size, the views stay at their fractions and lay their tiles out
  // again at the next visit.
  frames(scene, 1);
  m->setContentSize(150, 300);
  for (size_t i = 0; i < m->getSlots().size(); ++i) {
    KeyViewProperty* slot = m->getSlots()[i];
    EXPECT_FLOAT_EQ(rzViewerMulti::viewNode(slot)->getPosition().y, 200.0f - 100.0f * i) << i;
    EXPECT_TRUE(rzViewerMulti::browserOf(slot)->isLayoutPending()) << i;
  }
  // A volume view withdraws its cross lines at every size the multi-viewer is given, its
  // own too (the view's size does not change, so only the multi-viewer withdraws them).
  m->addSeries(kViewVR, true, ge::Rect(0, 0, 150, 100), ct, nullptr);
  ASSERT_NE(rzViewerMulti::volumeOf(m->getSlots().back()), nullptr);
  // Whatever adding the volume view posted is delivered before the recorder exists. The count
  // below therefore covers the one setContentSize call and nothing earlier.
  deliver();
  const std::vector<int>* withdrawn = record(kMsgHideViewFrame, nullptr);
  m->setContentSize(150, 300);
  deliver();
  EXPECT_EQ(withdrawn->size(), 1u);
  // From a zero size the views stay where they are.
  rzViewerMulti* empty = show(rzViewerMulti::create());
  empty->addSeries(1, true, ge::Rect(10, 20, 30, 40), ct, nullptr);
  // The size before this call is zero, so there is nothing to take a fraction of, and the
  // rectangle given to addSeries is kept as it was.
  empty->setContentSize(100, 100);
  EXPECT_EQ(rzViewerMulti::viewNode(empty->getSlots()[0])->getPosition(), ge::Vec2(10, 20));
}

TEST_F(rzViewerMultiGl, NativeViewKindFromTheSliceAxes) {
  const struct {
    ge::Vec3 row, column;
    int entry, position, kind;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}, 0, 0, 1},           // head first supine: axial
      {{0, 0, 1}, {0, 1, 0}, 0, 0, 2},           // sagittal
      {{1, 0, 0}, {0, 1, 0}, 0, 0, 3},           // coronal
      {{0.70711f, 0.70711f, 0}, {0, 0, 1}, 0, 0, 1},  // equal magnitudes: axis 0
      {{1, 0, 0}, {0, 0, 1}, 1, 2, 1},           // feet first, decubitus: x is A/P
      {{0, 0, 1}, {0, 1, 0}, 1, 2, 3},
      {{1, 0, 0}, {1, 0, 0}, 0, 0, 0},           // both along one axis: no plane
      {{1, 0, 0}, {0, 1, 0}, 2, 3, 3},           // entry not recorded: position ignored
  };
  // The largest component of the row and of the column each names a body axis, and the pair of
  // axes names the plane. Entry and position can exchange x and z: row z with column y is sagittal
  // for the first entry, but coronal for entry 1 with position 2, where z runs left to right.
  for (const auto& c : cases) {
    rzSlice slice;
    // The third axis and the origin are the same for every case, even where the row itself lies
    // along z. The result therefore rests on the row, the column and the two patient fields alone.
    slice.matrix.set(c.row, c.column, ge::Vec3(0, 0, 1), ge::Vec3(0, 0, 0));
    slice.patientEntry = c.entry;
    slice.patientPosition = c.position;
    EXPECT_EQ(rzViewerMulti::nativeViewKind(&slice), c.kind)
        << c.row.x << "," << c.row.y << "," << c.row.z << " entry " << c.entry;
  }
  EXPECT_EQ(rzViewerMulti::nativeViewKind(nullptr), 0);
}

TEST_F(rzViewerMultiGl, LinkedGroupsAndNewViews) {
  rzViewerMulti* m = multi();
  rzImageData* ct = data(ctVolume(40));
  rzImageData* other = data(ctVolume(40));
  m->addSeries(0, false, ge::Rect(0, 0, 40, 120), ct, nullptr);   // unlinked
  m->addSeries(1, true, ge::Rect(40, 0, 40, 120), ct, nullptr);
  m->addSeries(2, true, ge::Rect(80, 0, 40, 120), other, nullptr);
  m->addSeries(3, true, ge::Rect(120, 0, 40, 120), ct, nullptr);
  // A reference to the live slot list, in the order the series were added. The comparisons below
  // use slot pointers, so the order within each collected group is checked too.
  const auto& s = m->getSlots();
  std::vector<KeyViewProperty*> out;
  using List = std::vector<KeyViewProperty*>;
  // The same vector is reused for every query without being cleared, and each expectation is
  // exact. The collecting methods must therefore replace the contents of the vector, not append to
  // them.
  m->collectLinked(s[0], &out);
  EXPECT_EQ(out, List({s[0]})) << "an unlinked slot is alone";
  // Slot 0 shows the same series but is left out because it is not linked. Slot 2 is linked but
  // shows other data. That leaves slots 1 and 3.
  m->collectSameData(s[1], &out);
  EXPECT_EQ(out, List({s[1], s[3]}));
  // This group ignores the data: the linked axial, sagittal and coronal views all belong to it,
  // although slot 2 shows another series.
  m->collectMultiPlanar(s[1], &out);
  EXPECT_EQ(out, List({s[1], s[2], s[3]}));
  m->collectSameKind(s[2], &out);
  EXPECT_EQ(out, List({s[2]}));
  m->collectLinkedOfKind(3, &out);
  EXPECT_EQ(out, List({s[3]}));
  // A partner is looked for among the linked slots only, so the unlinked slot 0 has none. For slot
  // 2 it is slot 1, the first linked slot in the list, even though the two show different series.
  EXPECT_EQ(m->findLinkedPartner(s[0]), nullptr);
  EXPECT_EQ(m->findLinkedPartner(s[2]), s[1]);

  // The unlinked 2D view of 40 slices in one tile starts in the middle; a linked view
  // added next to a linked one starts at its partner's point.
  EXPECT_EQ(rzViewerMulti::browserOf(s[0])->getPageStart(), 19);
  ge::Vec3 sagittal, axial;
  rzViewerMulti::browserOf(s[1])->getCurrentPoint(&axial);
  // Despite the variable's name this is slot 3, a coronal view. Its y is compared because y is the
  // axis along which the axial partner steps through its slices, so equal values mean that the new
  // view took over the partner's position.
  rzViewerMulti::browserOf(s[3])->getCurrentPoint(&sagittal);
  EXPECT_NEAR(sagittal.y, axial.y, 1e-3);
}

// Every view follows its linked partner; the first view is its own partner and keeps its
// page. A volume view as source gives its window.
TEST_F(rzViewerMultiGl, AllViewsFollowTheFirstPartnerAndAVolumeGivesItsWindow) {
  rzViewerMulti* m = multi();
  rzImageData* ct = data(ctVolume(40));
  m->addSeries(0, true, ge::Rect(0, 0, 60, 120), ct, nullptr);
  m->addSeries(0, true, ge::Rect(60, 0, 60, 120), ct, nullptr);
  m->addSeries(5, true, ge::Rect(120, 0, 40, 120), ct, nullptr);
  const auto& s = m->getSlots();
  rzViewerBrowser* first = rzViewerMulti::browserOf(s[0]);
  rzViewerBrowser* second = rzViewerMulti::browserOf(s[1]);
  // Two different starting pages, so that the common index 5 afterwards can come only from the
  // second view following the first. Had the first followed the second, both would show 30.
  first->setPageStart(5);
  second->setPageStart(30);
  m->syncAllViews();
  EXPECT_EQ(first->getCurrentSliceIndex(), 5);
  EXPECT_EQ(second->getCurrentSliceIndex(), 5);

  rzViewerVR* volume = rzViewerMulti::volumeOf(s[2]);
  ASSERT_NE(volume, nullptr);
  volume->setWindowLevel(500, 40);
  // The first argument is the view that is changed, the second the one it takes its state from.
  // All four flags are set, so the slice is asked for as well, yet a volume source has no slice to
  // give and index 5 must survive.
  m->syncView(s[0], s[2], true, true, true, true);
  float w = 0, c = 0;
  first->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 500.0f);
  EXPECT_FLOAT_EQ(c, 40.0f);
  EXPECT_EQ(first->getCurrentSliceIndex(), 5) << "a volume view gives no slice";
}

// The scenes' queries of the active view; the window given to a 2D view goes to every
// linked view of its series.
TEST_F(rzViewerMultiGl, QueriesOfTheActiveView) {
  rzViewerMulti* m = multi();
  // An offset that is not zero, so that the rectangle queried below proves to be in the
  // coordinates of the multi-viewer's parent and not in its own.
  m->setPosition(ge::Vec2(3, 4));
  int kind = -1, modality = -1, id = -1;
  // Without an active view the query returns false. The outputs start at -1, which none of the
  // expected values below equals.
  EXPECT_FALSE(m->getActiveViewInfo(&kind, &modality, &id));
  rzImageData* a = data(ctVolume());
  rzImageData* b = data(ctVolume());
  m->addSeries(1, true, ge::Rect(10, 0, 50, 120), a, nullptr);
  m->addSeries(2, true, ge::Rect(60, 0, 50, 120), a, nullptr);
  m->addSeries(3, true, ge::Rect(110, 0, 50, 120), b, nullptr);
  KeyViewProperty* active = m->getSlots()[0];
  ASSERT_TRUE(m->getActiveViewInfo(&kind, &modality, &id));
  EXPECT_EQ(kind, kViewAxial);
  EXPECT_EQ(modality, kModalityCT);
  EXPECT_EQ(id, static_cast<int>(active->getObjectID()));
  EXPECT_EQ(m->getActiveImageData(), a);

  ge::Rect rect;
  ASSERT_TRUE(m->getActiveViewRect(&rect));
  rzViewerImage* tile = rzViewerMulti::browserOf(active)->getActiveTile();
  // The origin adds up three levels: the multi-viewer at (3, 4), the view's rectangle at (10, 0)
  // and the tile's place inside its browser. The first two make (13, 4).
  EXPECT_EQ(rect.origin, ge::Vec2(13, 4) + tile->getPosition());
  EXPECT_EQ(zxtest::sizeText(rect.size), zxtest::sizeText(tile->getContentSize()));

  // The window goes to the active view and to the linked view of the same series. The third view
  // is linked too but shows the other series, so it keeps the 800 and 300 that ctVolume wrote into
  // its slices.
  m->setWindowLevel(500, 50);
  const float expected[3][2] = {{500, 50}, {500, 50}, {800, 300}};
  for (int i = 0; i < 3; ++i) {
    float w = 0, c = 0;
    rzViewerMulti::browserOf(m->getSlots()[i])->getWindowLevel(&w, &c);
    EXPECT_FLOAT_EQ(w, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(c, expected[i][1]) << i;
  }
  float w = 0, c = 0;
  ASSERT_TRUE(m->getWindowLevel(&w, &c));
  EXPECT_FLOAT_EQ(w, 500);
}

// ---- Routing -------------------------------------------------------------------------------

TEST_F(rzViewerMultiGl, RoutingTable) {
  // Slots: 0 axial, 1 sagittal (both linked, data A), 2 coronal unlinked (A), 3 volume
  // rendering linked (A), 4 native linked (data B).
  RecordingMulti* m = show(RecordingMulti::make());
  m->setContentSize(ge::Size(kW, kH));
  rzImageData* a = data(ctVolume());
  rzImageData* b = data(ctVolume());
  m->addSeries(1, true, ge::Rect(0, 0, 32, 120), a, nullptr);
  m->addSeries(2, true, ge::Rect(32, 0, 32, 120), a, nullptr);
  m->addSeries(3, false, ge::Rect(64, 0, 32, 120), a, nullptr);
  m->addSeries(5, true, ge::Rect(96, 0, 32, 120), a, nullptr);
  m->addSeries(0, true, ge::Rect(128, 0, 32, 120), b, nullptr);
  using F = std::vector<std::pair<int, int>>;
  // Each row gives a command id, the slot whose viewer sends it, and the forwards expected in
  // order. The groups can be read from the rows: 9037 reaches the linked 2D views of the same
  // series {0, 1}, 9022 adds the other series {0, 1, 4}, and 9043 adds the volume view {0, 1, 3,
  // 4}. The unlinked slot 2 appears only in rows that address it directly.
  const struct {
    int id, target;
    F expected;
  } cases[] = {
      {9005, 0, {{0, 9005}}},
      {9005, 3, {}},
      {9009, 0, {}},
      {9009, 3, {{3, 9009}}},
      {9022, 0, {{0, 9022}, {1, 9022}, {4, 9022}}},
      {9022, 3, {{3, 9022}}},
      {9028, 0, {{0, 9028}, {1, 9028}, {0, 9031}, {1, 9031}, {4, 9031}}},
      {9028, 3, {{3, 9028}}},
      {9035, 2, {{2, 9035}}},
      {9036, 2, {{2, 9036}}},
      {9037, 1, {{0, 9037}, {1, 9037}}},
      {9042, 0, {{0, 9042}, {1, 9042}, {4, 9042}}},
      {9043, 1, {{0, 9043}, {1, 9043}, {3, 9043}, {4, 9043}}},
      {9045, 0, {}},
      {9045, 3, {{3, 9045}}},
      {9046, 0, {}},
      {9060, 0, {}},  // no measurement in progress
      {9068, 3, {{3, 9068}}},
      {9073, 2, {{2, 9073}}},
      {9073, 0, {{0, 9073}, {1, 9073}}},
      {9089, 0, {}},  // not a fusion protocol
      {9090, 0, {{1, 9090}}},
      {9091, 0, {{1, 9091}, {1, 9092}, {4, 9092}}},
      {9111, 0, {{1, 9111}, {4, 9111}}},
      {9111, 3, {}},
      {9149, 0, {}},
      {9999, 0, {}},
  };
  // Some commands turn into two. 9028 sent to slot 0 goes to slots 0 and 1, which share the
  // series, and is followed by 9031 to slots 0, 1 and 4. Others leave out the sender: 9091 from
  // slot 0 reaches slot 1, then 9092 reaches slots 1 and 4.
  for (const auto& c : cases) {
    m->forwards.clear();
    // The sender selects the slot: the router looks up which slot owns this viewer. The cast is
    // needed because command() takes a ge::Ref.
    ge::Ref* sender = dynamic_cast<ge::Ref*>(m->getSlots()[c.target]->getViewer());
    auto* payload = new KyUI::KyNotificationData();
    // The forwards are made during this call, so the payload can be released and the record
    // compared without running a frame.
    m->command(c.id, payload, sender);
    payload->release();
    EXPECT_EQ(m->forwards, c.expected) << "id " << c.id << " to slot " << c.target;
  }

  // A command without a viewer as sender goes to the active slot.
  m->forwards.clear();
  m->command(9036, nullptr, listener);
  EXPECT_EQ(m->forwards, F({{0, 9036}}));

  // 9010 to an oblique view changes nothing and reports nothing.
  {
    RecordingMulti* o = show(RecordingMulti::make());
    o->setContentSize(ge::Size(kW, kH));
    o->addSeries(4, true, ge::Rect(0, 0, kW, kH), a, nullptr);
    std::vector<int>* reports = record(9159, scene);
    // Anything posted while the oblique view was being added is delivered and thrown away, so the
    // list is empty when the command under test is sent.
    deliver();
    reports->clear();
    o->command(9010, nullptr);
    deliver();
    EXPECT_TRUE(reports->empty());
    EXPECT_EQ(o->getSlots()[0]->getViewKind(), 4);
    // These two lines belong together. The erase destroys the vector that the recorder for 9159
    // writes to, so the observer must be gone before the next frame delivers anything. It also
    // lets the next block record 9159 afresh, without a second recorder counting each post twice.
    posted.erase(9159);
    centre()->removeObserver(listener);
  }

  // 9134 from a view makes it active and tells the other linked views only.
  std::vector<int>* active = record(9134, scene);
  std::vector<int>* volume = record(9159, scene);
  m->forwards.clear();
  m->command(9134, nullptr, dynamic_cast<ge::Ref*>(m->getSlots()[1]->getViewer()));
  deliver();
  EXPECT_EQ(m->getActiveSlot(), m->getSlots()[1]);
  // All linked slots except the sender are told, the volume view and the view of the other series
  // included. Slot 2 is not linked and hears nothing.
  EXPECT_EQ(m->forwards, F({{0, 9134}, {3, 9134}, {4, 9134}}));
  EXPECT_EQ(*active, std::vector<int>({-1}));
  // The value tells whether the active view is a volume view: 0 here for the sagittal slot, and 1
  // in the view switch test after a change to volume rendering.
  EXPECT_EQ(*volume, std::vector<int>({0}));
}

TEST_F(rzViewerMultiGl, ViewSwitchesInPlace) {
  rzViewerMulti* m = multi();
  rzImageData* ct = data(ctVolume(12));
  rzImageData* pt = data(ctVolume(12));
  m->addSeries(1, true, ge::Rect(0, 0, 80, 120), ct, pt);
  m->addSeries(0, false, ge::Rect(80, 0, 80, 120), ct, nullptr);
  KeyViewProperty* axial = m->getSlots()[0];
  KeyViewProperty* native = m->getSlots()[1];
  std::vector<int>* reports = record(9159, scene);

  m->command(9012, nullptr);  // already axial
  deliver();
  EXPECT_TRUE(reports->empty());
  EXPECT_EQ(axial->getViewKind(), 1);

  // A native view cannot be turned oblique: its kind stays 0. Unlike the request for the kind
  // already shown, this one is still answered with a report.
  m->command(9010, nullptr, dynamic_cast<ge::Ref*>(native->getViewer()));
  deliver();
  EXPECT_EQ(native->getViewKind(), 0);
  EXPECT_EQ(*reports, std::vector<int>({0}));
  reports->clear();

  // 9019 depends on the current kind. From axial it goes to sagittal, and from coronal, which 9014
  // sets in between, it goes back to axial.
  m->command(9019, nullptr);  // axial -> sagittal
  EXPECT_EQ(axial->getViewKind(), 2);
  m->command(9014, nullptr);
  m->command(9019, nullptr);  // coronal -> axial
  EXPECT_EQ(axial->getViewKind(), 1);
  m->command(9010, nullptr);
  EXPECT_EQ(axial->getViewKind(), 4);
  // The reports of the switches so far are delivered and dropped; only their effect on the kind
  // was of interest. The same is done after the next switch, so that the volume switch below can
  // be checked for exactly one report.
  deliver();
  reports->clear();
  m->command(9012, nullptr);
  EXPECT_EQ(axial->getViewKind(), 1);
  deliver();
  reports->clear();

  // Volume rendering replaces the browser in the same rectangle; the slot stays active and
  // loses its fusion data.
  ge::Node* before = rzViewerMulti::viewNode(axial);
  m->command(9016, nullptr);
  deliver();
  rzViewerVR* volume = rzViewerMulti::volumeOf(axial);
  ASSERT_NE(volume, nullptr);
  EXPECT_NE(static_cast<ge::Node*>(volume), before);
  EXPECT_EQ(volume->getParent(), m);
  EXPECT_EQ(volume->getPosition(), ge::Vec2(0, 0));
  EXPECT_EQ(zxtest::sizeText(volume->getContentSize()), "80x120");
  EXPECT_EQ(axial->getViewKind(), 5);
  EXPECT_EQ(m->getActiveSlot(), axial);
  EXPECT_EQ(axial->getFusionData(), nullptr);
  EXPECT_EQ(axial->getImageData(), ct);
  EXPECT_EQ(*reports, std::vector<int>({1}));
  // Going from volume rendering to kind 6 stays within the volume form, so the viewer object is
  // kept. Only the change between a browser and a volume viewer creates a new one.
  m->command(9017, nullptr);
  EXPECT_EQ(axial->getViewKind(), 6);
  EXPECT_EQ(rzViewerMulti::volumeOf(axial), volume) << "the same viewer changes its kind";
  // From a volume view this command leads back to a browser, and to an oblique one, not to the
  // axial kind the slot had before.
  m->command(9010, nullptr);
  EXPECT_EQ(axial->getViewKind(), 4);
  EXPECT_NE(rzViewerMulti::browserOf(axial), nullptr);

  // A form switch makes a new viewer, and a new viewer is linked: a view left unlinked
  // joins the group with it.
  m->addSeries(2, false, ge::Rect(80, 0, 80, 120), ct, nullptr);
  KeyViewProperty* alone = m->getSlots()[2];
  EXPECT_FALSE(alone->getLinked());
  m->command(9016, nullptr, dynamic_cast<ge::Ref*>(alone->getViewer()));
  ASSERT_NE(rzViewerMulti::volumeOf(alone), nullptr);
  EXPECT_TRUE(alone->getLinked());
  // The sender is read from the slot again because the previous command replaced the viewer. A
  // pointer fetched before the switch would no longer belong to any slot.
  m->command(9013, nullptr, dynamic_cast<ge::Ref*>(alone->getViewer()));
  ASSERT_NE(rzViewerMulti::browserOf(alone), nullptr);
  EXPECT_EQ(alone->getViewKind(), kViewSagittal);
  EXPECT_TRUE(alone->getLinked());
}

// On a tablet or a phone a volume switch is refused with the language's text for it, and
// neither the view nor the scene hears of it.
TEST_F(rzViewerMultiGl, VolumeSwitchOnAMobileDeviceShowsTheLanguageText) {
  rzViewerMulti* m = multi();
  m->addSeries(1, true, ge::Rect(0, 0, kW, kH), data(ctVolume(12)), nullptr);
  KeyViewProperty* slot = m->getSlots()[0];
  ge::Node* before = rzViewerMulti::viewNode(slot);
  std::vector<int>* reports = record(9159, scene);
  deliver();
  // The expected text is read from the same language table as the shown one. The check that it is
  // not empty keeps the comparison below from passing on two empty strings.
  const std::string text = KyUI::UILocalConfig::getLanguageText("VRNotSupported");
  ASSERT_FALSE(text.empty());
  for (int device : {1, 2}) {
    SCOPED_TRACE(device == 1 ? "tablet" : "phone");
    // The device kind is global state, so it is set just for the one command and put back to 0
    // before any frame runs or any check can leave the test.
    KyUI::TEST_setDeviceKind(device);
    m->command(device == 1 ? 9016 : 9017, nullptr);
    KyUI::TEST_setDeviceKind(0);
    deliver();
    EXPECT_EQ(rzViewerMulti::viewNode(slot), before);
    EXPECT_EQ(slot->getViewKind(), kViewAxial);
    EXPECT_TRUE(reports->empty());
    // The message is looked up by name in the scene. If either the box or its text is missing,
    // shown is null and the ASSERT reports it instead of the test going on with a null pointer.
    ge::Node* toast = scene->getChildByName("messageBox");
    auto* shown = toast ? dynamic_cast<ge::ui::Text*>(toast->getDescendantByName("messageBox.text"))
                        : nullptr;
    ASSERT_NE(shown, nullptr) << "no toast";
    EXPECT_EQ(shown->getString(), text);
  }
}

TEST_F(rzViewerMultiGl, VolumeAndBackRestoresTheSlice) {
  // In "mpr" the axial view turned into volume rendering and back to axial shows the
  // slice it showed before, which its linked partners kept.
  appManager* window = keep(appManager::create());
  // An appManager is not a node itself. Its viewer is what gets drawn, and the caller has to place
  // it in the scene.
  show(window->getViewer());
  rzImageData* ct = data(ctVolume(20, 16, 16));
  window->setSingleSeries(ct, ge::Rect(0, 0, kW, kH), appManager::protocolFromName("mpr"));
  rzViewerMulti* m = window->getViewer();
  deliver();
  KeyViewProperty* slot = nullptr;
  for (KeyViewProperty* s : m->getSlots())
    if (s->getViewKind() == kViewAxial) slot = s;
  ASSERT_NE(slot, nullptr);
  rzViewerBrowser* browser = rzViewerMulti::browserOf(slot);
  // Four steps move the view away from the slice it opened on. Without them a view that simply
  // started afresh after the round trip would pass as well.
  for (int i = 0; i < 4; ++i) {
    centre()->postIntNotification(browser->getActiveTile(), 9002, 1, browser, false);
    deliver();
  }
  const int shown = browser->getCurrentSliceIndex();
  ge::Vec3 point;
  browser->getCurrentPoint(&point);
  // The browser is the sender and is replaced by this command, so the way back has to be sent by
  // the new volume viewer. Afterwards the browser is fetched from the slot again.
  m->command(9016, nullptr, browser);
  deliver();
  rzViewerVR* volume = rzViewerMulti::volumeOf(slot);
  ASSERT_NE(volume, nullptr);
  m->command(9012, nullptr, volume);
  deliver();
  rzViewerBrowser* back = rzViewerMulti::browserOf(slot);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(slot->getViewKind(), 1);
  EXPECT_EQ(back->getCurrentSliceIndex(), shown);
  ge::Vec3 again;
  back->getCurrentPoint(&again);
  // The slices are stacked along y, so y is the coordinate that tells which slice is shown. The
  // index alone would not show that the position in the patient came back too.
  EXPECT_NEAR(again.y, point.y, 1e-3);
}

TEST_F(rzViewerMultiGl, LocatorPointsTurnTheView) {
  rzViewerMulti* m = multi();
  rzImageData* ct = data(ctVolume(12));
  m->addSeries(1, true, ge::Rect(0, 0, 160, 120), ct, nullptr);
  KeyViewProperty* slot = m->getSlots()[0];
  const struct {
    const char* type;
    int kind;
  } cases[] = {{"axial", 3}, {"sag", 1}, {"axial", 3}, {"cor", 1}, {"slice", 1}};
  // The rows build on one another, because the same slot is used throughout: axial turns to
  // coronal, "sag" brings axial back, then the same again with "cor". The last type is not one the
  // view answers to, and it leaves the axial kind alone.
  for (const auto& c : cases) {
    std::string text;
    // The point lies inside the volume of 16 x 12 pixels and 12 slices: x = 7 and z = 5 are within
    // the slice, and y = -6 is slice 3 at 2 mm per slice.
    KyUI::UIJson::setJsonFloat(text, "x", 7.0f);
    KyUI::UIJson::setJsonFloat(text, "y", -6.0f);
    KyUI::UIJson::setJsonFloat(text, "z", 5.0f);
    KyUI::UIJson::setJsonString(text, "type", c.type);
    auto* payload = new KyUI::KyNotificationData();
    payload->setString(text);
    m->command(9160, payload);
    payload->release();
    EXPECT_EQ(slot->getViewKind(), c.kind) << c.type;
  }
}

// An oblique view made from an orthogonal one reports its plane to the scene: the locator
// point (the slice centre, named by the plane's patient letters) and the cut line (centre
// and view normal); the cut line given to a locator view becomes its cut-plane measurement.
TEST_F(rzViewerMultiGl, ObliquePlaneIsReportedAndCutsTheLocatorView) {
  rzImageData* ct = data(ctVolume(20, 16, 16));
  // record() keeps only integers, while these two messages carry their content as JSON text, so
  // the test registers its own observers and collects the strings by id.
  std::map<int, std::vector<std::string>> texts;
  for (int id : {9160, 9161})
    centre()->addObserver(
        listener, scene,
        [&texts](ge::Ref*, int id, KyUI::KyNotificationData* d) { texts[id].push_back(d->getString()); },
        id, nullptr);
  // The data's world: x left-right, y head-feet, z front-back.
  const struct {
    int from;
    const char* type;
  } cases[] = {{kViewAxial, "axial"}, {kViewSagittal, "axial"}, {kViewCoronal, "cor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    texts.clear();
    rzViewerMulti* m = multi();
    m->addSeries(c.from, true, ge::Rect(0, 0, kW, kH), ct, nullptr);
    KeyViewProperty* slot = m->getSlots()[0];
    // Sent while the view is still orthogonal. Since exactly one text of each id is expected after
    // the second call, this one must not have posted anything.
    m->command(9011, nullptr);  // not oblique yet: nothing
    m->command(9010, nullptr);
    ASSERT_EQ(slot->getViewKind(), kViewOblique);
    m->command(9011, nullptr);
    deliver();
    ASSERT_EQ(texts[9160].size(), 1u);
    ASSERT_EQ(texts[9161].size(), 1u);
    const rzSlice* r = rzViewerMulti::browserOf(slot)->getCurrentSlice();
    ASSERT_NE(r, nullptr);
    // The matrix is stored column by column: elements 0 to 2 are the row direction, 4 to 6 the
    // column direction, 8 to 10 the normal, and 12 to 14 the position of the first pixel.
    const float* a = r->matrix.m;
    const ge::Vec3 row(a[0], a[1], a[2]), column(a[4], a[5], a[6]), normal(a[8], a[9], a[10]);
    // The origin is the centre of the first pixel, so the middle is half of (count - 1) spacings
    // away. For 16 columns of 1 mm that is 7.5 mm along the row, not 8.
    const ge::Vec3 middle = ge::Vec3(a[12], a[13], a[14]) +
                            row * ((r->columns - 1) * r->spacingX * 0.5f) +
                            column * ((r->rows - 1) * r->spacingY * 0.5f);
    const std::string& point = texts[9160][0];
    const std::string& line = texts[9161][0];
    EXPECT_EQ(KyUI::UIJson::getJsonString(point, "type"), c.type) << point;
    const char* keys[2][3] = {{"x", "y", "z"}, {"px", "py", "pz"}};
    // The first pass checks the locator point, the second the point of the cut line, which uses
    // other key names for the same centre. The default of 1e9 makes a missing key fail instead of
    // passing as a coordinate of 0.
    for (int k = 0; k < 2; ++k) {
      const std::string& text = k == 0 ? point : line;
      EXPECT_NEAR(KyUI::UIJson::getJsonFloat(text, keys[k][0], 1e9f), middle.x, 1e-3) << text;
      EXPECT_NEAR(KyUI::UIJson::getJsonFloat(text, keys[k][1], 1e9f), middle.y, 1e-3) << text;
      EXPECT_NEAR(KyUI::UIJson::getJsonFloat(text, keys[k][2], 1e9f), middle.z, 1e-3) << text;
    }
    ge::Vec3 n(KyUI::UIJson::getJsonFloat(line, "nx", 0), KyUI::UIJson::getJsonFloat(line, "ny", 0),
               KyUI::UIJson::getJsonFloat(line, "nz", 0));
    // The sign of the normal is left open: a line and its reverse describe the same plane, so the
    // absolute value of the dot product is compared with 1.
    EXPECT_NEAR(std::fabs(n.getNormalized().dot(normal.getNormalized())), 1.0, 1e-4)
        << "the cut line's normal is the plane's: " << line;

    if (c.from != kViewCoronal) continue;
    // The locator's axial view shows where the coronal-like plane cuts it.
    rzViewerMulti* locator = multi();
    locator->addSeries(kViewAxial, true, ge::Rect(0, 0, kW, kH), ct, nullptr);
    // The tile is fetched before the command because the measurement is added to the tile's own
    // ROI actor. The list is empty in a new view, so one entry is exactly the one made by 9161.
    rzViewerImage* tile = rzViewerMulti::browserOf(locator->getSlots()[0])->getActiveTile();
    auto* payload = new KyUI::KyNotificationData();
    payload->setString(line);
    locator->command(9161, payload);
    payload->release();
    const auto& rois = tile->getROIActor()->getActors();
    ASSERT_EQ(rois.size(), 1u);
    EXPECT_EQ(rois.at(0)->getType(), 7);
  }
}

// A step from a view's own browser moves that view, not the active one; a step that
// cannot be made changes nothing; the scene hears of every step. An oblique view takes the
// plane given by a point and two axes.
TEST_F(rzViewerMultiGl, StepsAddressTheSendersViewAndPlanesComeFromAxes) {
  rzImageData* ct = data(ctVolume(20, 16, 16));
  rzViewerMulti* m = multi();
  m->addSeries(0, false, ge::Rect(0, 0, 80, 120), ct, nullptr);
  m->addSeries(0, false, ge::Rect(80, 0, 80, 120), ct, nullptr);
  m->addSeries(4, true, ge::Rect(0, 0, 80, 120), ct, nullptr);
  rzViewerBrowser* first = rzViewerMulti::browserOf(m->getSlots()[0]);
  rzViewerBrowser* second = rzViewerMulti::browserOf(m->getSlots()[1]);
  // The first slot is the active one. Every step below is sent by the second browser, so a router
  // that ignored the sender would move the wrong view and fail.
  ASSERT_EQ(m->getActiveSlot(), m->getSlots()[0]);
  first->setPageStart(3);
  second->setPageStart(3);
  std::vector<int>* steps = record(9001, scene);
  // The payload is the number of slices to move: 3 + 2 = 5.
  m->command(9001, rztest::intData(2), second);
  EXPECT_EQ(second->getCurrentSliceIndex(), 5);
  EXPECT_EQ(first->getCurrentSliceIndex(), 3);
  // Index 19 is the last of the 20 slices, so the step that follows has nowhere to go. The scene
  // is still told about it, which gives the second entry in steps.
  second->setPageStart(19);
  m->command(9001, nullptr, second);
  EXPECT_EQ(second->getCurrentSliceIndex(), 19);
  deliver();
  EXPECT_EQ(*steps, std::vector<int>({-1, -1})) << "posted without payload, each time";

  std::string text;
  // The point is the middle of the volume: 15 / 2 = 7.5 in x and z, and -38 / 2 = -19 in y. The
  // axes are (1, 0, 0) and (0, 0.6, 0.8), both of unit length and at right angles, and their cross
  // product is (0, -0.8, 0.6), the normal expected below.
  for (const auto& member : std::vector<std::pair<const char*, float>>{
           {"x1", 7.5f}, {"y1", -19.0f}, {"z1", 7.5f}, {"nx1", 1}, {"ny1", 0}, {"nz1", 0},
           {"nx2", 0}, {"ny2", 0.6f}, {"nz2", 0.8f}})
    KyUI::UIJson::setJsonFloat(text, member.first, member.second);
  auto* plane = new KyUI::KyNotificationData();
  plane->setString(text);
  m->command(9139, plane, first);  // not oblique: nothing
  m->command(9139, plane, rzViewerMulti::browserOf(m->getSlots()[2]));
  plane->release();
  const rzSlice* shown = rzViewerMulti::browserOf(m->getSlots()[2])->getCurrentSlice();
  ASSERT_NE(shown, nullptr);
  const float* a = shown->matrix.m;
  const ge::Vec3 normal = ge::Vec3(a[8], a[9], a[10]).getNormalized();
  EXPECT_NEAR(std::fabs(normal.dot(ge::Vec3(0, -0.8f, 0.6f))), 1.0, 1e-4);
  // The vector from the plane's origin to the given point must have no component along the normal.
  // This holds wherever the resliced image starts within the plane, so the test does not depend on
  // its extent.
  EXPECT_NEAR((ge::Vec3(7.5f, -19, 7.5f) - ge::Vec3(a[12], a[13], a[14])).dot(normal), 0.0, 1e-3)
      << "the plane passes through the point";
  EXPECT_EQ(first->getCurrentSliceIndex(), 3);
}

TEST_F(rzViewerMultiGl, MprScrollMovesTheOtherCrossPoints) {
  appManager* window = keep(appManager::create());
  show(window->getViewer());
  rzImageData* ct = data(ctVolume(20, 16, 16));
  window->setSingleSeries(ct, ge::Rect(0, 0, kW, kH), appManager::protocolFromName("mpr"));
  rzViewerMulti* m = window->getViewer();
  ASSERT_EQ(m->getSlots().size(), 3u);
  deliver();
  rzViewerBrowser* axial = nullptr;
  std::vector<rzViewerImage*> others;
  // In "mpr" one of the three views is axial. The tiles of the other two are kept, because the
  // cross point messages are observed on the tile and not on its browser.
  for (KeyViewProperty* s : m->getSlots()) {
    if (s->getViewKind() == kViewAxial) axial = rzViewerMulti::browserOf(s);
    else others.push_back(rzViewerMulti::browserOf(s)->getActiveTile());
  }
  ASSERT_NE(axial, nullptr);
  ASSERT_EQ(others.size(), 2u);
  std::map<rzViewerImage*, std::string> planes;
  // One observer for each tile, so that both views are known to have been told. A later message
  // overwrites an earlier one, which leaves the position after the last step.
  for (rzViewerImage* tile : others)
    centre()->addObserver(
        listener, tile,
        [&planes, tile](ge::Ref*, int, KyUI::KyNotificationData* d) { planes[tile] = d->getString(); },
        9113, nullptr);
  ge::Vec3 start;
  axial->getCurrentPoint(&start);
  // Three wheel steps on the axial view, as its tile posts them.
  for (int i = 0; i < 3; ++i) {
    centre()->postIntNotification(axial->getActiveTile(), 9001, 1, axial, false);
    deliver();
  }
  ge::Vec3 moved;
  axial->getCurrentPoint(&moved);
  // Slices are 2 mm apart, so more than 1.9 means the view moved by at least one of them. Without
  // this check the comparison below could succeed with nothing moved at all.
  EXPECT_GT(std::fabs(moved.y - start.y), 1.9f) << "the axial view moved";
  for (rzViewerImage* tile : others) {
    ASSERT_FALSE(planes[tile].empty());
    EXPECT_NEAR(KyUI::UIJson::getJsonFloat(planes[tile], "y", 1e9f), moved.y, 1e-3)
        << planes[tile];
  }
}

TEST_F(rzViewerMultiGl, ProtocolsBuildTheirViews) {
  appManager* window = keep(appManager::create());
  rzViewerMulti* viewer = window->getViewer();
  EXPECT_EQ(viewer->getLocalZOrder(), -100);
  EXPECT_EQ(viewer->getOwner(), window);
  // The key object passed in is null, yet the viewer ends up with the window as its key object.
  // That pair of key and object is how a group's messages are told apart.
  window->setNotificationKey(42, nullptr);
  EXPECT_EQ(viewer->getNotificationKey(), 42);
  EXPECT_EQ(viewer->getNotificationKeyObject(), window);

  rzImageData* ct = data(ctVolume());
  rzImageData* pt = data(ctVolume(12, 16, 12, kModalityPT));
  window->setSingleSeries(ct, ge::Rect(10, 20, 600, 400), appManager::protocolFromName("mpr"));
  EXPECT_EQ(viewer->getPosition(), ge::Vec2(10, 20));
  EXPECT_EQ(viewer->getContentSize().height, 400);
  ASSERT_EQ(viewer->getSlots().size(), 3u);
  EXPECT_EQ(viewer->getSlots()[0]->getViewKind(), 1);
  // Half of the 600 width goes to the axial view. Both the slot's rectangle and the size of the
  // real node are checked, because the slot keeps its own copy.
  EXPECT_EQ(viewer->getSlots()[0]->rect.size.width, 300);
  EXPECT_EQ(rzViewerMulti::viewNode(viewer->getSlots()[0])->getContentSize().width, 300);
  EXPECT_EQ(viewer->getSlots()[2]->getViewKind(), 3);
  EXPECT_EQ(window->getProtocol(), 4);

  // PET-CT fusion puts the CT series first whatever the order given.
  window->setTwoSeries(pt, ct, ge::Rect(0, 0, 800, 600), 10);
  ASSERT_EQ(viewer->getSlots().size(), 1u);
  EXPECT_EQ(viewer->getSlots()[0]->getImageData(), ct);
  EXPECT_EQ(viewer->getSlots()[0]->getFusionData(), pt);

  // Tiled 2D views, row by row from the top.
  rzImageData* third = data(ctVolume(12, 16, 12, kModalityMR));
  // Three series are laid out as 2 x 2 tiles of 400 x 300. The y axis points up, so the top row
  // with the first two series starts at y = 300 and the third series lands at (0, 0).
  window->setSeriesList({ct, pt, third}, ge::Rect(0, 0, 800, 600));
  ASSERT_EQ(viewer->getSlots().size(), 3u);
  EXPECT_EQ(viewer->getSlots()[0]->rect.origin.y, 300);
  EXPECT_EQ(viewer->getSlots()[2]->rect.origin.y, 0);
  EXPECT_EQ(viewer->getSlots()[1]->rect.origin.x, 400);

  // Reslicing views need a volume: a single slice gets none of them.
  rzImageData* single = data(ctVolume(1));
  // Protocol 4 is the one "mpr" stands for, made of three reslicing views. All of them are refused
  // for one slice, so no slot is left. Protocol 6 shows a native 2D view and accepts the slice.
  window->setImageData(single, 4);
  EXPECT_TRUE(viewer->getSlots().empty());
  window->setImageData(single, 6);
  ASSERT_EQ(viewer->getSlots().size(), 1u);
  EXPECT_EQ(viewer->getSlots()[0]->getViewKind(), 0);

  window->setImageData(ct, 9);
  EXPECT_EQ(window->getProtocol(), 9);
  ASSERT_EQ(viewer->getSlots().size(), 1u);
  EXPECT_EQ(viewer->getActiveViewKind(), 5);
  // This window's viewer was never put into the scene, so the node removal in TearDown does not
  // reach it. Its series are dropped here, while the volumes are still held.
  window->clearSeries();
}

// ---- Window manager ------------------------------------------------------------------------

TEST_F(rzViewerMultiGl, WindowLayoutsAndRectangles) {
  // Layouts are rows x columns with 2 units between windows, and sizes are rounded down. "1x2" in
  // 1000 gives (1000 - 2) / 2 = 499, the second starting at 501. "3x1" in 602 gives 598 / 3 = 199,
  // the first window being the top one at 602 - 199 = 403. "2x2" opens no further windows: the
  // single one fills the area.
  const struct {
    const char* layout;
    ge::Rect area;
    std::vector<ge::Rect> expected;
  } cases[] = {
      {"1x2", {0, 0, 1000, 600}, {{0, 0, 499, 600}, {501, 0, 499, 600}}},
      {"3x1", {0, 0, 800, 602}, {{0, 403, 800, 199}, {0, 202, 800, 199}, {0, 0, 800, 199}}},
      {"2x2", {0, 0, 400, 300}, {{0, 0, 400, 300}}},
      {"1x3", {10, 20, 160, 120}, {{10, 20, 52, 120}, {64, 20, 52, 120}, {118, 20, 52, 120}}},
      // 97 / 3 leaves a pixel over: the last column is flush with the right edge.
      {"1x3", {0, 0, 101, 50}, {{0, 0, 32, 50}, {34, 0, 32, 50}, {69, 0, 32, 50}}},
      {"2x1", {0, 0, 100, 101}, {{0, 52, 100, 49}, {0, 0, 100, 49}}},
  };
  for (const auto& c : cases) {
    // A new manager for every row, since a layout starts from the windows already there. It begins
    // with a single window.
    winManager* wm = keep(winManager::create());
    wm->setRect(c.area);
    wm->setLayout(c.layout);
    ASSERT_EQ(wm->getWindows().size(), c.expected.size()) << c.layout;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const ge::Rect& r = wm->getWindows()[i]->getRect();
      EXPECT_TRUE(r.equals(c.expected[i]))
          << c.layout << " window " << i << ": " << r.origin.x << "," << r.origin.y << " "
          << r.size.width << "x" << r.size.height;
    }
  }
}

TEST_F(rzViewerMultiGl, SmallerLayoutsKeepTheCurrentWindow) {
  for (int current : {2, 0, 1}) {
    winManager* wm = keep(winManager::create());
    wm->setRect(ge::Rect(0, 0, 300, 100));
    wm->setLayout("1x3");
    // A copy, not a reference: setLayout changes the manager's list, and the pointers from before
    // are needed to see which window survived.
    const std::vector<appManager*> before = wm->getWindows();
    ASSERT_EQ(before.size(), 3u);
    wm->setCurrentIndex(current);
    // The window that remains is the current one, wherever it stood. Keeping simply the first
    // would fail for the indices 2 and 1.
    wm->setLayout("1x1");
    ASSERT_EQ(wm->getWindows().size(), 1u);
    EXPECT_EQ(wm->getCurrentWindow(), before[current]) << "current " << current;
  }
  winManager* wm = keep(winManager::create());
  wm->setRect(ge::Rect(0, 0, 9.5f, 500));
  wm->setLayout("1x3");
  EXPECT_EQ(wm->getWindows().size(), 1u) << "an area under 10 wide changes nothing";
  // The layout asked for while the area was too narrow has been remembered. The first usable area
  // opens its three windows without another setLayout call.
  wm->setRect(ge::Rect(0, 0, 300, 100));
  ASSERT_EQ(wm->getWindows().size(), 3u);
  // An index past the end is clamped to the last window, here from 5 to 2.
  wm->setCurrentIndex(5);
  EXPECT_EQ(wm->getCurrentWindow(), wm->getWindows()[2]);
  EXPECT_EQ(wm->getCurrentIndex(), 2);
}

TEST_F(rzViewerMultiGl, WindowManagerNotifications) {
  winManager* wm = keep(winManager::create());
  // A node of its own as the notify scope, so that what the manager reports can be told from what
  // is posted to the scene or to the manager itself.
  KyUI::KyLayout* forward = show(KyUI::KyLayout::create());
  wm->setNotifyScope(forward);
  show(wm->getCurrentWindow()->getViewer());
  wm->setRect(ge::Rect(0, 0, kW, kH));
  centre()->postStringNotification(nullptr, 9163, "1x2", wm, false);
  deliver();
  ASSERT_EQ(wm->getWindows().size(), 2u);
  appManager* second = wm->getWindows()[1];
  EXPECT_EQ(second->getViewer()->getParent(), scene) << "new windows join the first's parent";
  ge::Node* add = second->getViewer()->getChildByName("addSeries");
  ASSERT_NE(add, nullptr);

  // The add button of the second window makes it current (9135, then 9021) and stops the
  // cine of the window that was current.
  appManager* first = wm->getWindows()[0];
  // The first window needs a running cine before the second one is chosen. Otherwise the cleared
  // animation flag further down would prove nothing.
  first->setImageData(data(ctVolume()), 1);
  first->getViewer()->command(9068, nullptr);
  ASSERT_TRUE(first->getViewer()->getAnimationFlag());
  std::vector<int>* added = record(9021, nullptr);
  // The button's handler is called directly instead of simulating a touch. Its messages still take
  // the usual way through the centre and need deliver().
  second->getViewer()->onAddButton(add);
  deliver();
  EXPECT_EQ(wm->getCurrentWindow(), second);
  EXPECT_FALSE(first->getViewer()->getAnimationFlag());
  EXPECT_EQ(added->size(), 1u);

  // A protocol goes to the current window and is reported to the forward scope.
  std::vector<int>* reports = record(9159, forward);
  std::vector<int>* reposted = record(9162, forward);
  rzImageData* ct = data(ctVolume());
  // The second window starts with a 2D protocol, so that "vr" is a real change, from 6 to 9. The
  // report of 1 says that the active view is now a volume view.
  second->setImageData(ct, 6);
  centre()->postStringNotification(nullptr, 9162, "vr", wm, false);
  deliver();
  EXPECT_EQ(second->getProtocol(), 9);
  EXPECT_EQ(second->getViewer()->getActiveViewKind(), 5);
  EXPECT_EQ(*reports, std::vector<int>({1}));
  EXPECT_EQ(reposted->size(), 1u);
  EXPECT_EQ(first->getProtocol(), 1) << "the other window keeps its protocol";
}

TEST_F(rzViewerMultiGl, PlaneKindsShowTheirImage) {
  // Three bright bars through the middle, one along each axis: wherever a plane cuts, the
  // middle of its view is bright and the corners are dark.
  rztest::VolumeSpec spec;
  // A cube of 24 voxels at 1 mm in each direction, so the bars have the same proportions whichever
  // plane is cut.
  spec.dims[0] = spec.dims[1] = spec.dims[2] = 24;
  spec.spacing[2] = 1.0f;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3());
  rzImageData* d = data(rztest::makeVolume(spec, [](int x, int y, int z) {
    // Counts in how many directions the voxel lies in the middle band from 7 to 16. Two are
    // enough, the third being the direction the bar runs in: (12, 12, 0) counts 2 and is bright,
    // (0, 0, 12) counts 1 and is dark.
    const int inside = (x > 6 && x < 17) + (y > 6 && y < 17) + (z > 6 && z < 17);
    return inside >= 2 ? 1000 : -1000;
  }));
  for (int k = 0; k < d->getSliceCount(); ++k) {
    // A window of 800 around 300 spans -100 to 700, so 1000 shows as white and -1000 as black.
    // That leaves both thresholds below a wide margin.
    d->getSliceInfo(k)->windowWidth = 800;
    d->getSliceInfo(k)->windowCenter = 300;
    d->getSliceInfo(k)->name.clear();
  }
  for (int kind : {0, 1, 2, 3}) {
    SCOPED_TRACE(kind);
    rzViewerMulti* m = multi();
    m->addSeries(kind, false, ge::Rect(0, 0, kW, kH), d, nullptr);
    frames(scene, 6);
    const Pixel middle = at(kW / 2, kH / 2);
    EXPECT_GT(middle.r, 200);
    const Pixel corner = at(3, 3);
    EXPECT_LT(corner.r, 60);
    // The viewer must go before the next kind is drawn at the same place, or the pixels read could
    // be those of the old view. It also leaves nodes, which would otherwise give TearDown a
    // pointer to a removed viewer.
    m->removeFromParentAndCleanup(true);
    nodes.erase(std::find(nodes.begin(), nodes.end(), m));
  }
}

TEST_F(rzViewerMultiGl, ThreeWindowsDrawInTheirOwnRectangles) {
  winManager* wm = keep(winManager::create());
  show(wm->getCurrentWindow()->getViewer());
  wm->setRect(ge::Rect(0, 0, kW, kH));
  wm->setLayout("1x3");
  ASSERT_EQ(wm->getWindows().size(), 3u);
  // A bright series in each window: constant 1000 with window 800/300 shows white.
  std::vector<rzImageData*> series;
  for (int i = 0; i < 3; ++i) {
    rztest::VolumeSpec spec;
    spec.dims[0] = spec.dims[1] = 32;
    spec.dims[2] = 4;
    spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3());
    rzImageData* d = data(rztest::makeVolume(spec, [](int, int, int) { return 1000; }));
    for (int k = 0; k < d->getSliceCount(); ++k) {
      d->getSliceInfo(k)->windowWidth = 800;
      d->getSliceInfo(k)->windowCenter = 300;
    }
    appManager* w = wm->getWindows()[i];
    // Each series is placed in the rectangle the layout computed for its window, so the pixels
    // checked below depend on the window manager and the viewer together.
    w->setSingleSeries(d, w->getRect(), 6);
  }
  frames(scene, 6);
  for (int i = 0; i < 3; ++i) {
    const ge::Rect& r = wm->getWindows()[i]->getRect();
    int bright = 0, total = 0;
    for (int y = static_cast<int>(r.getMinY()); y < static_cast<int>(r.getMaxY()); y += 3)
      for (int x = static_cast<int>(r.getMinX()); x < static_cast<int>(r.getMaxX()); x += 3) {
        // Every third pixel in both directions is sampled. A quarter is asked for and not all,
        // because a square slice does not fill a tall window: fitted to the width of a 52 x 120
        // window it covers about 43 percent of it.
        ++total;
        if (at(x, y).r > 200) ++bright;
      }
    EXPECT_GT(bright, total / 4) << "window " << i << " shows its image";
  }
  // The two-unit gaps between the windows stay free of any image.
  for (int x : {52, 53, 106, 107})
    for (int y = 0; y < kH; y += 4) ASSERT_LT(at(x, y).r, 200) << x << "," << y;
}

// ---- Volume viewer -------------------------------------------------------------------------

class rzViewerVRGl : public rzViewerMultiGl {
 protected:
  // The data comes last, once the viewer is in the scene and has its size and kind, so the volume
  // is set up with both in place. A null series leaves a viewer without a volume. Any kind other
  // than kViewVR gives the MIP form.
  rzViewerVR* viewer(rzImageData* d, int kind = kViewVR) {
    rzViewerVR* v = show(rzViewerVR::create());
    v->setContentSize(ge::Size(kW, kH));
    if (kind == kViewVR) v->setVR();
    else v->setMIP();
    if (d) v->setImageData(d);
    return v;
  }
};

TEST_F(rzViewerVRGl, ShowsProcessorFrames) {
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = 24;
  spec.spacing[2] = 1.0f;
  rzImageData* d = data(rztest::makeVolume(spec, [](int x, int y, int z) {
    // The centre of 24 voxels numbered from 0 to 23 is 11.5. The sphere has a radius of 8 voxels
    // and so leaves a margin of dark voxels on all sides.
    const double r = std::sqrt((x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5) + (z - 11.5) * (z - 11.5));
    return r < 8 ? 1000.0 : 0.0;
  }));
  for (int k = 0; k < d->getSliceCount(); ++k) {
    d->getSliceInfo(k)->windowWidth = 400;
    d->getSliceInfo(k)->windowCenter = 200;
  }
  rzViewerVR* v = viewer(d);
  rzActorVR* actor = v->getActor();
  ASSERT_NE(actor, nullptr);
  EXPECT_TRUE(actor->isShown());
  // The image is not there at once after the data is set. Frames are run until the actor has shown
  // one, with runUntil setting the limit, instead of assuming a fixed number of frames.
  ASSERT_TRUE(runUntil([&] {
    frames(scene, 1);
    return actor->getImagesShown() > 0;
  }));
  frames(scene, 3);
  EXPECT_TRUE(actor->getSprite()->isVisible());
  // The sphere sits in the middle of the window; the corners stay dark.
  const Pixel middle = at(kW / 2, kH / 2);
  const Pixel corner = at(2, 2);
  // The channels are added up because volume rendering may colour the sphere. The checks ask for
  // bright against dark, not for a certain shade.
  EXPECT_GT(middle.r + middle.g + middle.b, 150);
  EXPECT_LT(corner.r + corner.g + corner.b, 60);
}

TEST_F(rzViewerVRGl, TurntableStepsAroundTheFocus) {
  // Steps of 5 degrees: the 36-step cycle of the frame index is a half turn, two cycles
  // bring the start camera back.
  rzViewerVR* v = viewer(data(ctVolume(12)));
  const rzViewport start = v->getViewport();
  // 36 steps of 5 degrees make 180. The camera is then on the opposite side of the focus, at twice
  // its distance from where it started, while the frame index has already gone round to 0. A full
  // turn therefore takes two cycles of the index.
  for (int i = 0; i < 36; ++i) v->commandInt(9070, 0);
  EXPECT_EQ(v->getFrameIndex(), 0);
  rzViewport half = v->getViewport();
  EXPECT_NEAR(half.position.distance(start.position), 2 * start.distance, 1e-2f);
  EXPECT_NEAR(half.focus.distance(start.focus), 0.0f, 1e-3f);
  for (int i = 0; i < 36; ++i) v->commandInt(9070, 0);
  rzViewport end = v->getViewport();
  EXPECT_NEAR(end.position.distance(start.position), 0.0f, 1e-2f);
  EXPECT_NEAR(end.up.distance(start.up), 0.0f, 1e-4f);

  // Stepping back from frame 0 wraps to 35, and one step forward undoes it. The camera must return
  // to the start position together with the index.
  v->commandInt(9069, 0);  // back from frame 0
  EXPECT_EQ(v->getFrameIndex(), 35);
  v->commandInt(9070, 0);
  EXPECT_NEAR(v->getViewport().position.distance(start.position), 0.0f, 1e-2f);

  // The running turntable advances by the same steps on its ticks.
  std::vector<int>* state = record(9071, nullptr);
  v->commandInt(9068, 0);
  EXPECT_TRUE(v->getRotating());
  EXPECT_TRUE(v->isScheduled(v->rotationKey()));
  deliver();
  // The frames run by deliver() may already have turned the view. The rotation is stopped and
  // started again, and the start position is taken after that, so that the 72 steps are counted
  // from a known state.
  v->stopRotation();
  v->commandInt(9068, 0);
  const rzViewport rotatingStart = v->getViewport();
  int steps = 0, ticks = 0;
  while (steps < 72) {
    const int before = v->getFrameIndex();
    // The tick is called directly, which makes the count exact and independent of how many frames
    // the window draws.
    v->rotationTick();
    ++ticks;
    if (v->getFrameIndex() != before) ++steps;
  }
  // Step n comes on tick 1 + 60 (n - 1), so the 72nd step falls on tick 71 * 60 + 1 = 4261.
  EXPECT_EQ(ticks, 71 * 60 + 1) << "one step every 60 ticks, the first at once";
  EXPECT_EQ(v->getFrameIndex(), 0);
  EXPECT_NEAR(v->getViewport().position.distance(rotatingStart.position), 0.0f, 1e-2f);
  v->commandInt(9068, 0);
  EXPECT_FALSE(v->getRotating());
  EXPECT_FALSE(v->isScheduled(v->rotationKey()));
  deliver();
  // Each start is reported as 1 and each stop as 0, for the two runs in this test. The manual
  // steps before them were made without starting a rotation.
  EXPECT_EQ(*state, std::vector<int>({1, 0, 1, 0}));
}

TEST_F(rzViewerVRGl, TurntableSpeedAndShortData) {
  rzViewerVR* v = viewer(data(ctVolume(12)));
  // While the turntable runs, 9069 and 9070 change its speed instead of moving by one step as they
  // do at rest.
  v->commandInt(9068, 0);
  std::vector<int> slower;
  for (int i = 0; i < 4; ++i) {
    v->commandInt(9069, 0);
    slower.push_back(v->getTicksPerStep());
  }
  // The interval grows by 20 ticks from the initial 60 and is held at 120, so the fourth call has
  // no effect.
  EXPECT_EQ(slower, std::vector<int>({80, 100, 120, 120}));
  std::vector<int> faster;
  for (int i = 0; i < 8; ++i) {
    v->commandInt(9070, 0);
    faster.push_back(v->getTicksPerStep());
  }
  // From 120 the interval drops by 20 each time. After 20 the next value would be 0, and the lower
  // limit of 5 takes its place, which keeps a step from coming on no tick at all.
  EXPECT_EQ(faster, std::vector<int>({100, 80, 60, 40, 20, 5, 5, 5}));
  v->commandInt(9068, 0);

  std::vector<int>* state = record(9071, nullptr);
  rzViewerVR* flat = viewer(data(ctVolume(1)));
  // A series with a single slice does not start to turn: the rotating flag stays off, no tick is
  // scheduled, and no 1 is reported.
  flat->commandInt(9068, 0);
  EXPECT_FALSE(flat->getRotating());
  deliver();
  EXPECT_EQ(*state, std::vector<int>({0}));
  EXPECT_FALSE(flat->isScheduled(flat->rotationKey()));
}

TEST_F(rzViewerVRGl, PresetsLookAlongTheVolumeAxes) {
  // Identity placement, head first supine: preset 1 ends on the +y side looking along -y
  // with up +z; preset 2 on the -y side.
  rztest::VolumeSpec spec;
  spec.dims[0] = 10;
  spec.dims[1] = 8;
  spec.dims[2] = 6;
  spec.spacing[2] = 1.0f;
  spec.matrix.setIdentity();
  rzImageData* d = data(rztest::makeVolume(spec, [](int, int, int) { return 0; }));
  for (int k = 0; k < d->getSliceCount(); ++k) d->getSliceInfo(k)->patientEntry = 0;
  rzViewerVR* v = viewer(d);
  // With unit spacing and the first voxel at the origin, the centre is half of (count - 1) on each
  // axis: 9 / 2, 7 / 2 and 5 / 2.
  const ge::Vec3 centre(4.5f, 3.5f, 2.5f);
  v->setViewPreset(1);
  rzViewport view = v->getViewport();
  EXPECT_NEAR(view.focus.distance(centre), 0, 1e-3);
  EXPECT_NEAR(view.direction.y, -1, 1e-4);
  EXPECT_NEAR(view.up.z, 1, 1e-4);
  // The threshold of 9 leaves some room for rounding below the expected distance of 10. The side
  // matters as well: the camera stands at larger y here and at smaller y for preset 2.
  EXPECT_GT(view.position.y, centre.y + 9.0f) << "at least 10 from the focus";
  v->setViewPreset(2);
  view = v->getViewport();
  EXPECT_NEAR(view.direction.y, 1, 1e-4);
  EXPECT_NEAR(view.up.z, 1, 1e-4);
  EXPECT_LT(view.position.y, centre.y - 9.0f);
}

TEST_F(rzViewerVRGl, PhaseChangeReachesTheRenderedVolume) {
  // Two phases of the same size whose values differ by 500. They are separate volumes with
  // separate buffers, which is what the pointer comparisons below depend on.
  rzImageData* a = data(ctVolume(8, 16, 12, kModalityCT, 0));
  rzImageData* b = data(ctVolume(8, 16, 12, kModalityCT, 500));
  rzImageData* merged = keep(rzImageData::mergeSeries({a, b}));
  ASSERT_NE(merged, nullptr);
  rzViewerMulti* m = multi();
  m->addSeries(5, true, ge::Rect(0, 0, kW, kH), merged, nullptr);
  rzViewerVR* v = rzViewerMulti::volumeOf(m->getSlots()[0]);
  ASSERT_NE(v, nullptr);
  rzActorVR* actor = v->getActor();
  ASSERT_NE(actor, nullptr);
  // Kept for comparison alone: it identifies the buffer of the first phase and is not read
  // through.
  const void* first = actor->getVolumeInfo().voxels;
  ASSERT_TRUE(runUntil([&] {
    frames(scene, 1);
    return actor->getImagesShown() > 0;
  }));
  // The count is taken before the phase changes. Asking for more than this afterwards excludes the
  // images of the old phase already shown.
  const int shown = actor->getImagesShown();
  m->setPhase(1);
  EXPECT_NE(actor->getVolumeInfo().voxels, first);
  EXPECT_EQ(actor->getVolumeInfo().voxels, merged->getPhase(1)->getVolumeBuffer());
  EXPECT_TRUE(runUntil([&] {
    frames(scene, 1);
    return actor->getImagesShown() > shown;
  })) << "the new phase is rendered";
}

TEST_F(rzViewerVRGl, ColoursAndWindowOfTheDriver) {
  // A PET float volume gets the inverse grey table and the white scale bar.
  rztest::VolumeSpec spec;
  // Both the pixel type and the modality are set, as the expected colours belong to a PET series
  // stored as floats.
  spec.pixelType = kPixelFloat;
  spec.modality = kModalityPT;
  rzViewerVR* pet = viewer(data(rztest::makeVolume(spec, [](int x, int, int) { return x; })));
  EXPECT_TRUE(pet->isScaleBarWhite());
  rzViewerVR* ct = viewer(data(ctVolume(12)));
  EXPECT_FALSE(ct->isScaleBarWhite());

  // The processor path never lets the width fall below 2.
  ct->getActor()->setWindowLevel(10, 50);
  // The width would become 10 - 20 = -10 and is held at 2. The centre has no such limit and moves
  // from 50 to 55.
  ct->getActor()->changeWindowLevel(-20, 5);
  float w = 0, c = 0;
  ASSERT_TRUE(ct->getWindowLevel(&w, &c));
  EXPECT_FLOAT_EQ(w, 2.0f);
  EXPECT_FLOAT_EQ(c, 55.0f);
  std::string text;
  // Command 9035 takes window width and centre as JSON members of one text. 9028 afterwards
  // returns to the 800 and 300 stored with the slices.
  KyUI::UIJson::setJsonFloat(text, "ww", 300.0f);
  KyUI::UIJson::setJsonFloat(text, "wl", 40.0f);
  ct->commandString(9035, text);
  ct->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 300.0f);
  EXPECT_FLOAT_EQ(c, 40.0f);
  ct->commandInt(9028, 0);
  ct->getWindowLevel(&w, &c);
  EXPECT_FLOAT_EQ(w, 800.0f);
  EXPECT_FLOAT_EQ(c, 300.0f);
}

TEST_F(rzViewerVRGl, KindSwitchKeepsTheTrackball) {
  rzViewerVR* v = viewer(nullptr);
  rzInteractorBase* trackball = v->getInteractor();
  ASSERT_NE(trackball, nullptr);
  EXPECT_EQ(trackball->getKind(), rzInteractorBase::kKindTrackVR);
  EXPECT_EQ(static_cast<rzInteractorImage*>(trackball)->getMode(), rzInteractorImage::kModeOrbit);
  // The kind changes but the interactor object must stay the same one, so its mode and whoever
  // holds a pointer to it are not affected.
  v->setMIP();
  EXPECT_EQ(v->getViewKind(), kViewMIP);
  EXPECT_EQ(v->getInteractor(), trackball);
  // 9042 turns the drag into window changes, and 9036 gives it back to orbiting. The mode is read
  // from the same trackball object, not from a new one.
  v->commandInt(9042, 0);
  EXPECT_EQ(static_cast<rzInteractorImage*>(trackball)->getMode(), rzInteractorImage::kModeWindowLevel);
  v->commandInt(9036, 0);
  EXPECT_EQ(static_cast<rzInteractorImage*>(trackball)->getMode(), rzInteractorImage::kModeOrbit);
  // Without data nothing renders and nothing fails.
  v->commandInt(9068, 0);
  EXPECT_FALSE(v->getRotating());
  v->commandInt(9072, 1);
}

TEST_F(rzViewerVRGl, MaximiseInAGroup) {
  rzViewerMulti* m = multi();
  // The key has to be set before the series are added, and the payload below repeats the same key
  // and object. That is what marks the message as belonging to this group.
  m->setNotificationKey(7, m);
  rzImageData* ct = data(ctVolume(12));
  m->addSeries(5, true, ge::Rect(0, 0, 80, 120), ct, nullptr);
  m->addSeries(6, true, ge::Rect(80, 0, 80, 120), ct, nullptr);
  rzViewerVR* target = rzViewerMulti::volumeOf(m->getSlots()[0]);
  rzViewerVR* other = rzViewerMulti::volumeOf(m->getSlots()[1]);
  auto toggle = [&] {
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(7, m);
    // The object id names the viewer to be enlarged. A viewer of the group with another id reacts
    // to the same message by moving out of sight.
    data->setObjectId(static_cast<int>(target->getObjectID()));
    data->setString("{\"w\":\"160\",\"h\":\"120\"}");
    // As the notification reaches every window of the key.
    target->command(9140, data, nullptr);
    other->command(9140, data, nullptr);
    data->release();
    deliver();
  };
  std::vector<int>* maximised = record(9141, nullptr);
  // The first call enlarges the target to the size in the payload and moves the other view to
  // (10000, 10000). The other also counts as maximised, which is how the second call knows to
  // bring it back to (80, 0).
  toggle();
  EXPECT_TRUE(target->getMaximized());
  EXPECT_EQ(zxtest::sizeText(target->getContentSize()), "160x120");
  EXPECT_EQ(other->getPosition(), ge::Vec2(10000, 10000));
  EXPECT_TRUE(other->getMaximized());
  toggle();
  EXPECT_FALSE(target->getMaximized());
  EXPECT_EQ(zxtest::sizeText(target->getContentSize()), "80x120");
  EXPECT_EQ(other->getPosition(), ge::Vec2(80, 0));
  // One report for each toggle, although both viewers handled the message.
  EXPECT_EQ(*maximised, std::vector<int>({1, 0}));
}

// ---- Volume view through the hook ---------------------------------------------------------

// What the driver asks of a view made through the hook, recorded; frames are handed in by
// the test as the view would hand them.
struct HookLog {
  // All calls in one list, in order and with a short text each. The sizes carry their numbers,
  // which lets a test check a resize by comparing strings.
  std::vector<std::string> calls;
  std::vector<rzVolumeCamera> cameras;
  std::vector<rzImageData*> volumes;
  std::vector<bool> volumeCameras;  // whether each volume came with a camera
  // Filled in by the factory. Through it the test plays the part of the view and hands frames to
  // the driver.
  rzVolumeFrameReceiver* receiver = nullptr;
  int made = 0, deleted = 0;
  bool refuse = false;
};
// The factory is a plain function pointer and cannot carry a test object, so it and the sources
// reach the log through this variable. It must be set for as long as any source exists, because
// even the destructor writes to the log.
HookLog* hookLog = nullptr;

class RecordingViewSource : public rzVolumeViewSource {
 public:
  RecordingViewSource(float w, float h) : w_(w), h_(h) {}
  ~RecordingViewSource() override { ++hookLog->deleted; }
  void setSize(float w, float h) override {
    w_ = w, h_ = h;
    hookLog->calls.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  void getSize(float* w, float* h) const override { *w = w_, *h = h_; }
  void setVolume(rzImageData* volume, const rzVRPreset* preset,
                 const rzVolumeCamera* camera) override {
    hookLog->volumes.push_back(volume);
    hookLog->volumeCameras.push_back(camera != nullptr);
    hookLog->calls.push_back(preset ? "volume+preset" : "volume");
  }
  void setPreset(const rzVRPreset&) override { hookLog->calls.push_back("preset"); }
  void setCamera(const rzVolumeCamera& camera) override {
    hookLog->cameras.push_back(camera);
    hookLog->calls.push_back("camera");
  }
  // The level is remembered here and given back by getWindowLevel, so a test can see that the
  // driver reads it from the view. A change by a delta is only logged and leaves the remembered
  // level as it is.
  void setWindowLevel(float w, float c) override {
    w_level_ = w, c_level_ = c;
    hookLog->calls.push_back("window");
  }
  void changeWindowLevel(float, float) override { hookLog->calls.push_back("window delta"); }
  void setColors(const uint8_t*) override { hookLog->calls.push_back("colours"); }
  void beginInteraction() override { hookLog->calls.push_back("begin"); }
  void endInteraction(float) override { hookLog->calls.push_back("end"); }
  void getWindowLevel(float* w, float* c) const override { *w = w_level_, *c = c_level_; }
  void stop() override { hookLog->calls.push_back("stop"); }

 private:
  float w_, h_, w_level_ = 0, c_level_ = 0;
};

rzVolumeViewSource* makeRecordingSource(float w, float h, rzVolumeFrameReceiver* receiver) {
  // A null return is the way to decline: the attempt is not counted in made, and the driver falls
  // back on its own ray casters. Otherwise the caller takes over the new object and has to delete
  // it.
  if (hookLog->refuse) return nullptr;
  ++hookLog->made;
  hookLog->receiver = receiver;
  return new RecordingViewSource(w, h);
}

class rzVolumeHookGl : public rzViewerVRGl {
 protected:
  void SetUp() override {
    rzViewerVRGl::SetUp();
    hookLog = &log;
    // Installed before the test body runs, since the factory is asked when a viewer sets up its
    // volume. A viewer made earlier would already be on the processor path.
    setVolumeViewFactory(&makeRecordingSource);
  }
  void TearDown() override {
    // The base goes first because it takes down the viewers and with them their sources, whose
    // destructor still counts in the log. Clearing hookLog before that would make the destructor
    // write through a null pointer.
    rzViewerVRGl::TearDown();
    setVolumeViewFactory(nullptr);
    hookLog = nullptr;
  }
  // Matches by prefix, so "size" finds every resize whatever its numbers. It also means that
  // "volume" includes "volume+preset" and "window" includes "window delta".
  std::vector<std::string> callsOf(const char* name) const {
    std::vector<std::string> out;
    for (const std::string& c : log.calls)
      if (c.rfind(name, 0) == 0) out.push_back(c);
    return out;
  }
  // As the window posts them; delivered with the next frame.
  void windowPost(rzViewerVR* v, int id) {
    centre()->postNotification(v, id, nullptr, v, true);
    frames(scene, 1);
  }
  HookLog log;
};

TEST_F(rzVolumeHookGl, ViewGetsVolumeCameraAndWindowAndItsFramesAreShown) {
  rzImageData* ct = data(ctVolume(12));
  rzViewerVR* v = viewer(ct);
  rzActorVR* actor = v->getActor();
  ASSERT_NE(actor, nullptr);
  ASSERT_EQ(log.made, 1);
  EXPECT_TRUE(actor->usesView());
  ASSERT_EQ(log.volumes, std::vector<rzImageData*>({ct}));
  EXPECT_EQ(callsOf("volume"), std::vector<std::string>({"volume"})) << "no preset";

  // The first camera fixes the parallel scale at half the height x zoom.
  v->getCamera()->markChanged();
  v->requestRender();
  ASSERT_FALSE(log.cameras.empty());
  int pw = 0, ph = 0;
  v->getCamera()->getViewportSize(&pw, &ph);
  const float zoom = v->getViewport().zoom;
  // With a viewport 120 high and a zoom of 1 this would be 60.
  EXPECT_NEAR(log.cameras.back().parallelScale, ph * zoom * 0.5, 1e-3);
  const rzViewport view = v->getViewport();
  EXPECT_NEAR(log.cameras.back().focalPoint[1], view.focus.y, 1e-4);
  EXPECT_NEAR(log.cameras.back().position[2], view.position.z, 1e-4);
  EXPECT_NEAR(log.cameras.back().viewUp[2], view.up.z, 1e-4);
  // Every corner of the volume lies between the near and far planes.
  {
    const rzVolumeCamera& cam = log.cameras.back();
    // The unit viewing direction. The distance of a point along it from the camera is what the two
    // clipping planes are measured in.
    ge::Vec3 dir(float(cam.focalPoint[0] - cam.position[0]), float(cam.focalPoint[1] - cam.position[1]),
                 float(cam.focalPoint[2] - cam.position[2]));
    dir.normalize();
    int dims[3];
    float spacing[3];
    ct->getDimensions(dims);
    ct->getSpacing(spacing);
    const ge::Mat4& m = ct->getMatrix();
    // The three bits of the number choose the corner: bit a adds the full length of axis a. Corner
    // 5, for instance, is the far end of the row axis and of the slice axis, the latter (12 - 1) *
    // 2 = 22 mm away.
    for (int corner = 0; corner < 8; ++corner) {
      ge::Vec3 p(m.m[12], m.m[13], m.m[14]);
      for (int a = 0; a < 3; ++a)
        if (corner & (1 << a))
          p += ge::Vec3(m.m[4 * a], m.m[4 * a + 1], m.m[4 * a + 2]) * (spacing[a] * (dims[a] - 1));
      const float along = (p - ge::Vec3(float(cam.position[0]), float(cam.position[1]),
                                        float(cam.position[2]))).dot(dir);
      EXPECT_GT(along, cam.clippingRange[0]) << corner;
      EXPECT_LT(along, cam.clippingRange[1]) << corner;
    }
  }
  EXPECT_TRUE(callsOf("size").empty()) << "the same size resizes nothing";
  // After a resize the scale still follows the zoom alone.
  v->setContentSize(ge::Size(kW / 2, kH / 2));
  v->setZoom(zoom * 2);
  v->getCamera()->markChanged();
  v->requestRender();
  EXPECT_EQ(callsOf("size"), std::vector<std::string>({"size " + std::to_string(kW / 2) + "x" +
                                                       std::to_string(kH / 2)}));
  // Here ph is still the height from before the resize. The scale is ph * (2 * zoom) * 0.5 = ph *
  // zoom: doubling the zoom doubles it, and halving the window changes nothing.
  EXPECT_NEAR(log.cameras.back().parallelScale, ph * zoom, 1e-3);
  // Back to the full size, so that the frame handed in below matches the window pixel for pixel
  // and the sprite needs no scaling.
  v->setContentSize(ge::Size(kW, kH));

  // Window and colours go to the view, and the level read back is the view's.
  v->setWindowLevel(350, 45);
  float w = 0, c = 0;
  ASSERT_TRUE(v->getWindowLevel(&w, &c));
  EXPECT_FLOAT_EQ(w, 350);
  EXPECT_FLOAT_EQ(c, 45);
  // The lower limit for the width belongs to the processor path. With a view in place the change
  // is passed on as it is and the view decides what becomes of it.
  actor->changeWindowLevel(-500, 0);
  EXPECT_EQ(callsOf("window delta").size(), 1u);
  // Setting up the viewer may already have sent colours, so the count is taken just before and one
  // more is expected.
  const size_t coloursBefore = callsOf("colours").size();
  unsigned char table[768] = {};
  v->setColors(table);
  EXPECT_EQ(callsOf("colours").size(), coloursBefore + 1);

  // A frame, bottom row first: red rows at the bottom, blue at the top of the window.
  EXPECT_FALSE(actor->getSprite()->isVisible());
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Four bytes for each pixel in the order red, green, blue, alpha. The alpha is set to full,
      // since the sprite might otherwise blend with what lies behind it.
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = y < kH / 2 ? 255 : 0;
      p[2] = y < kH / 2 ? 0 : 255;
      p[3] = 255;
    }
  log.receiver->onVolumeFrame(rzVolumeFrame{pixels.data(), kW, kH});
  EXPECT_TRUE(actor->getSprite()->isVisible());
  EXPECT_EQ(zxtest::sizeText(actor->getSprite()->getTexture()->getContentSize()),
            std::to_string(kW) + "x" + std::to_string(kH));
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleX(), 1.0f);
  EXPECT_FLOAT_EQ(actor->getSprite()->getScaleY(), 1.0f);
  frames(scene, 2);
  // The pixel reads need window coordinates, so the viewer's origin is converted first. The probes
  // stay a few rows away from the upper and lower edge.
  const ge::Vec2 origin = v->convertToWorldSpace(ge::Vec2::ZERO);
  const Pixel bottom = at(int(origin.x) + kW / 2, int(origin.y) + 4);
  const Pixel top = at(int(origin.x) + kW / 2, int(origin.y) + kH - 5);
  EXPECT_GT(bottom.r, 200);
  EXPECT_LT(bottom.b, 50);
  EXPECT_GT(top.b, 200);
  EXPECT_LT(top.r, 50);
  EXPECT_EQ(actor->getImagesShown(), 1) << "only the view's frame, no ray caster's";

  // A 4 x 2 frame makes an RGBA texture of that size.
  log.receiver->onVolumeFrame(rzVolumeFrame{pixels.data(), 4, 2});
  EXPECT_EQ(zxtest::sizeText(actor->getSprite()->getTexture()->getContentSize()), "4x2");

  // Removing the actor stops and frees the view.
  v->releaseActor();
  // The driver stops the view before it deletes it, and does each of them once. The counts also
  // show that the driver owns the object it got from the factory.
  EXPECT_EQ(callsOf("stop").size(), 1u);
  EXPECT_EQ(log.deleted, 1);
}

TEST_F(rzVolumeHookGl, InteractionHintsOncePerMovingInteraction) {
  rzViewerVR* v = viewer(data(ctVolume(12)));
  ASSERT_EQ(log.made, 1);
  // Only the two hints are picked out of the log. The cameras sent in between vary with the number
  // of frames and would make the comparison unstable.
  auto hints = [&] {
    std::vector<std::string> out;
    for (const std::string& c : log.calls)
      if (c == "begin" || c == "end") out.push_back(c);
    return out;
  };
  // One interaction as the window reports it: began, two drawn frames, ended. With moves set the
  // camera is marked as changed before each frame, otherwise the mark is cleared, as a frame run
  // earlier may have left it set.
  auto interaction = [&](bool moves) {
    windowPost(v, kMsgInteractionBegan);
    for (int i = 0; i < 2; ++i) {
      if (moves) v->getCamera()->markChanged();
      else v->getCamera()->clearChanged();
      windowPost(v, kMsgWindowDrawn);
    }
    windowPost(v, kMsgInteractionEnded);
  };
  windowPost(v, kMsgInteractionEnded);  // ended without a start: nothing
  v->getCamera()->markChanged();
  windowPost(v, kMsgWindowDrawn);  // drawn outside an interaction: nothing
  EXPECT_TRUE(hints().empty());
  interaction(false);
  EXPECT_TRUE(hints().empty()) << "an interaction that never moves the camera";
  const size_t camerasBefore = log.cameras.size();
  interaction(true);
  interaction(true);
  // The begin hint waits for the first drawn frame with a moved camera. Two drawn frames still
  // give one begin, and the end is sent only if a begin was.
  EXPECT_EQ(hints(), std::vector<std::string>({"begin", "end", "begin", "end"}));
  // Two moving interactions with two drawn frames each make at least 4 new cameras.
  EXPECT_GE(log.cameras.size(), camerasBefore + 4) << "a camera for each drawn frame that moved it";
}

TEST_F(rzVolumeHookGl, PhaseChangeSendsThePhaseToTheView) {
  rzImageData* a = data(ctVolume(8, 16, 12, kModalityCT, 0));
  rzImageData* b = data(ctVolume(8, 16, 12, kModalityCT, 500));
  rzImageData* merged = keep(rzImageData::mergeSeries({a, b}));
  ASSERT_NE(merged, nullptr);
  rzViewerMulti* m = multi();
  m->addSeries(5, true, ge::Rect(0, 0, kW, kH), merged, nullptr);
  rzViewerVR* v = rzViewerMulti::volumeOf(m->getSlots()[0]);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(log.volumes.size(), 1u);
  const size_t cameras = log.cameras.size();
  m->setPhase(1);
  // One volume came with addSeries and one comes with the phase. The buffers are compared, which
  // identifies the phase by its voxels whatever object carries them.
  ASSERT_EQ(log.volumes.size(), 2u);
  EXPECT_EQ(log.volumes[1]->getVolumeBuffer(), merged->getPhase(1)->getVolumeBuffer());
  EXPECT_EQ(log.cameras.size(), cameras + 1) << "the camera is sent again";
}

// New data goes to the view as it is given, without a camera of the data before: a series
// of two phases itself, not its current phase, after the first data's camera was sent.
TEST_F(rzVolumeHookGl, NewDataGoesToTheViewAsGivenWithoutACamera) {
  rzViewerVR* v = viewer(data(ctVolume(8, 16, 12)));
  ASSERT_EQ(log.volumes.size(), 1u);
  // Frames are run so that a camera for the first series has really been sent. Only then does the
  // missing camera with the second series say something.
  frames(scene, 2);
  ASSERT_FALSE(log.cameras.empty()) << "a camera of the first data";
  rzImageData* a = data(ctVolume(8, 16, 12, kModalityCT, 0));
  rzImageData* b = data(ctVolume(8, 16, 12, kModalityCT, 500));
  rzImageData* merged = keep(rzImageData::mergeSeries({a, b}));
  ASSERT_NE(merged, nullptr);
  // Makes sure that the series and its current phase are different objects. If they were the same,
  // the check on the volume handed over could not tell them apart.
  ASSERT_NE(merged->getPhase(merged->getCurrentPhase()), merged);
  v->setImageData(merged);
  ASSERT_EQ(log.volumes.size(), 2u);
  EXPECT_EQ(log.volumes[1], merged);
  EXPECT_FALSE(log.volumeCameras[1]);
}

TEST_F(rzVolumeHookGl, MaximisedWindowResizesTheViewAndKeepsItsCamera) {
  rzViewerMulti* m = multi();
  m->setNotificationKey(7, m);
  m->addSeries(5, true, ge::Rect(0, 0, 80, 120), data(ctVolume(12)), nullptr);
  rzViewerVR* v = rzViewerMulti::volumeOf(m->getSlots()[0]);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(log.made, 1);
  v->getCamera()->markChanged();
  v->requestRender();
  ASSERT_FALSE(log.cameras.empty());
  // A copy, because the list grows with every camera sent and its elements may move.
  const rzVolumeCamera before = log.cameras.back();
  auto toggle = [&] {
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(7, m);
    data->setObjectId(static_cast<int>(v->getObjectID()));
    data->setString("{\"w\":\"160\",\"h\":\"120\"}");
    v->command(9140, data, nullptr);
    data->release();
    deliver();
  };
  toggle();
  ASSERT_TRUE(v->getMaximized());
  // Exactly one resize for one toggle. Going back adds a second with the old size, so the two
  // strings at the end are the complete history.
  EXPECT_EQ(callsOf("size"), std::vector<std::string>({"size 160x120"}));
  const rzVolumeCamera wide = log.cameras.back();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(wide.position[i], before.position[i], 1e-3);
    EXPECT_NEAR(wide.focalPoint[i], before.focalPoint[i], 1e-3);
    EXPECT_NEAR(wide.viewUp[i], before.viewUp[i], 1e-4);
  }
  // The window becomes wider while its height stays at 120. Position, focus and up direction are
  // compared as well, so the enlarged view shows the same scene at the same scale.
  EXPECT_NEAR(wide.parallelScale, before.parallelScale, 1e-4) << "same zoom, same scale";
  toggle();
  EXPECT_FALSE(v->getMaximized());
  EXPECT_EQ(callsOf("size"), std::vector<std::string>({"size 160x120", "size 80x120"}));
}

TEST_F(rzVolumeHookGl, RefusedViewLeavesTheProcessorPath) {
  // Set before the viewer is made, because the factory is asked during its setup. With no view
  // returned, the actor must still exist and produce images by itself.
  log.refuse = true;
  rzViewerVR* v = viewer(data(ctVolume(12)));
  rzActorVR* actor = v->getActor();
  ASSERT_NE(actor, nullptr);
  EXPECT_FALSE(actor->usesView());
  ASSERT_TRUE(runUntil([&] {
    frames(scene, 1);
    return actor->getImagesShown() > 0;
  })) << "the ray casters render";
}

}  // namespace
