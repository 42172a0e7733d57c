// The overlay actor on a render window in a real window: edge letters and corner rows drawn
// where their alignment puts them (bright text pixels found in the frame), sizes, the
// DICOM information texts and the actor manager's overlay slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLView.h"
#include "engine/ui/Layout.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeOverlaySprite.h"
#include "public/imageSDK/viewer/rzNodeOverlayText.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/support/Processes.h"

namespace {

using namespace rzImageSDK;

// Adds nothing to Ref: the notifications only need some reference-counted object to act as their
// sender.
class Poster : public ge::Ref {};

// Bright pixels (text, not its black shadow) inside a rectangle of the frame.
struct Box {
  // The start values describe an empty box. The minima begin at 1 << 20, far beyond a frame
  // coordinate, and the maxima at -1, so the first matching pixel replaces all four. Both ends are
  // inclusive: pixels at x 78 and 82 give cx() 80.
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  float cx() const { return (x0 + x1) * 0.5f; }
  float cy() const { return (y0 + y1) * 0.5f; }
};

// Fixture that puts one render window, as large as the frame, into the scene and takes the overlay
// actor from a manager bound to that window. Tests change the overlay through post() or its own
// methods, let frames be drawn, then look for text with bright(). The expected numbers rest on a
// frame of 160 x 120, with y counted from the bottom.
class rzActorOverlayGl : public rztest::ViewerUiTest {
 protected:
  void SetUp() override {
    ViewerUiTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the code
    // below would go on with an unprepared scene.
    if (HasFatalFailure()) return;
    window = rzRenderWindowBase::create();
    window->setContentSize(ge::Size(kW, kH));
    scene->addChild(window);
    manager = rzActorManager::create();
    // The fixture's own reference, given back in TearDown. The window gets none here, because the
    // scene holds it as a child.
    manager->retain();
    manager->setRenderWindow(window);
    // The overlay pointer is borrowed from the manager, so it must not be used once a test has
    // released the overlay actor.
    overlay = manager->getOverlayActor();
    poster = new Poster();
  }

  // Also runs when SetUp stopped early, hence the null checks. The manager and the poster are
  // released before the base fixture takes its own state down.
  void TearDown() override {
    if (manager) manager->release();
    if (poster) poster->release();
    ViewerUiTest::TearDown();
  }

  // Sends the text under the message id with the window as its target, then draws two frames so
  // that pixel checks made afterwards see the result.
  void post(int id, const std::string& text) {
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(poster, id, text, window,
                                                                      true);
    frames(scene, 2);
  }

  // Returns the smallest box around the bright pixels of a rectangle. x1 and y1 of the rectangle
  // are exclusive and it is clipped to the frame, so callers may pass bounds outside it. With no
  // match the box stays empty, and its centre means nothing until empty() has been checked.
  Box bright(int x0, int y0, int x1, int y1) const {
    Box box;
    for (int y = std::max(0, y0); y < std::min(kH, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(kW, x1); ++x) {
        const Pixel p = at(x, y);
        // All three channels must exceed 160, which leaves out the black shadow and also strongly
        // coloured pixels.
        if (p.r > 160 && p.g > 160 && p.b > 160) {
          box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x);
          box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y);
        }
      }
    return box;
  }

  rzRenderWindowBase* window = nullptr;
  rzActorManager* manager = nullptr;
  rzActorOverlay* overlay = nullptr;
  Poster* poster = nullptr;
};

TEST_F(rzActorOverlayGl, FontSizeFollowsScreenOrWindow) {
  struct Case {
    bool desktop;
    float screen;
    ge::Size window;
    int font;
  };
  // Desktop cases pass an empty window and the others a screen of 0, so each result has to come
  // from the one input that is filled in. The size does not simply grow with the screen: 800 and
  // 839 give 20, while 900 and 2000 give 15.
  for (const Case& c : {Case{true, 900, {}, 15}, Case{true, 800, {}, 20}, Case{true, 399, {}, 10},
                        Case{true, 400, {}, 10}, Case{true, 839, {}, 20}, Case{true, 2000, {}, 15},
                        Case{false, 0, {600, 400}, 20}, Case{false, 0, {800, 800}, 30},
                        Case{false, 0, {640, 500}, 20}, Case{false, 0, {700, 774}, 28}}) {
    SCOPED_TRACE(testing::Message() << c.desktop << " " << c.screen << " " << c.window.width
                                    << "x" << c.window.height);
    EXPECT_EQ(c.font, rzActorOverlay::fontSizeFor(c.desktop, c.screen, c.window));
  }
}

TEST_F(rzActorOverlayGl, EdgeLettersSitAtTheMiddleOfTheirEdges) {
  ASSERT_NE(nullptr, overlay);
  EXPECT_EQ(80, overlay->getWidth()) << "half the window";
  // Font size and row height are checked after this call; the 24-point row that goes with font
  // size 20 is what the pixel bands in the corner test are built on.
  overlay->relayout();
  EXPECT_EQ(20, overlay->getFontSize()) << "the 800-point Xvfb screen";
  EXPECT_EQ(24, overlay->getRowHeight());
  // The keys name the edges: t top, r right, b bottom, l left. Four different letters make a
  // swapped pair of edges show up in the string checks.
  post(kMsgEdgeLetters, "{\"t\":\"A\",\"r\":\"L\",\"b\":\"P\",\"l\":\"R\"}");
  ASSERT_NE(nullptr, overlay->getEdgeText(rzActorOverlay::kTop));
  EXPECT_EQ("A", overlay->getEdgeText(rzActorOverlay::kTop)->getString());
  EXPECT_EQ("P", overlay->getEdgeText(rzActorOverlay::kBottom)->getString());
  EXPECT_EQ("R", overlay->getEdgeText(rzActorOverlay::kLeft)->getString());
  EXPECT_EQ("L", overlay->getEdgeText(rzActorOverlay::kRight)->getString());
  EXPECT_TRUE(saveFrame("OverlayEdges.png"));

  // Each letter is found in a band along its edge, centred on the edge's middle.
  const Box top = bright(40, kH - 30, 120, kH);
  const Box bottom = bright(40, 0, 120, 30);
  const Box left = bright(0, 30, 30, 90);
  const Box right = bright(kW - 30, 30, kW, 90);
  // An empty box would make the centre checks below compare start values, so the test stops here
  // if a letter was not found.
  for (const Box* b : {&top, &bottom, &left, &right}) ASSERT_FALSE(b->empty());
  EXPECT_NEAR(kW / 2.0f, top.cx(), 3);
  EXPECT_NEAR(kW / 2.0f, bottom.cx(), 3);
  EXPECT_NEAR(kH / 2.0f, left.cy(), 4);
  EXPECT_NEAR(kH / 2.0f, right.cy(), 4);
  // The highest pixel row is kH - 1 = 119, so the letter must reach at least row 112.
  EXPECT_GE(top.y1, kH - 8) << "touches the top";
  EXPECT_LE(bottom.y0, 7) << "touches the bottom";
  // The side letters touch their edges too (zero margins; the glyph's own side bearing).
  EXPECT_LE(left.x0, 4);
  EXPECT_GE(right.x1, kW - 5);
  // This region, x 40..119 and y 35..84, overlaps none of the four bands, so a letter drawn away
  // from its edge is caught here.
  EXPECT_TRUE(bright(40, 35, 120, 85).empty()) << "nothing in the middle";

  // New letters replace the old ones in the same widgets.
  rzNodeOverlayText* first = overlay->getEdgeText(rzActorOverlay::kTop);
  // Only the top letter is sent. The edges without a key are emptied rather than left with their
  // previous letter.
  post(kMsgEdgeLetters, "{\"t\":\"S\"}");
  EXPECT_EQ(first, overlay->getEdgeText(rzActorOverlay::kTop));
  EXPECT_EQ("S", first->getString());
  EXPECT_EQ("", overlay->getEdgeText(rzActorOverlay::kLeft)->getString());
}

TEST_F(rzActorOverlayGl, CornerRowsStackFromTheirCorners) {
  overlay->relayout();
  // The first text in a corner brings its container into being. newRow() then makes the next text
  // of that corner start a line below, while the other corners keep their own rows.
  rzNodeOverlayText* name = overlay->addText(rzActorOverlay::kTopLeft, "MMMM");
  overlay->newRow(rzActorOverlay::kTopLeft);
  overlay->addText(rzActorOverlay::kTopLeft, "WW");
  overlay->addText(rzActorOverlay::kBottomRight, "NN");
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(window, name->getSource());
  EXPECT_FLOAT_EQ(20, name->getFontSize());
  EXPECT_EQ(nullptr, overlay->getContainer(rzActorOverlay::kTopRight)) << "never used";
  // An index that is not a corner is answered with null instead of being used to look up a
  // container.
  EXPECT_EQ(nullptr, overlay->addText(5, "x")) << "not a corner";
  frames(scene, 2);
  EXPECT_TRUE(saveFrame("OverlayCorners.png"));

  // Row 1 of the top-left corner: y 96..120 from x 0; row 2 below it, 72..96.
  const Box row1 = bright(0, 96, 80, kH);
  const Box row2 = bright(0, 72, 80, 96);
  // A single row in the bottom corner covers y 0..23, and the right half of the window starts at x
  // 80.
  const Box lowerRight = bright(80, 0, kW, 24);
  for (const Box* b : {&row1, &row2, &lowerRight}) ASSERT_FALSE(b->empty());
  EXPECT_LE(row1.x0, 4);
  EXPECT_LE(row2.x0, 4);
  // The two rows hold text of different width, so this also shows that they were not drawn in
  // swapped order.
  EXPECT_GT(row1.x1 - row1.x0, row2.x1 - row2.x0) << "MMMM is wider than WW";
  EXPECT_GE(lowerRight.x1, kW - 5) << "right aligned";
  // Stops at y 60, below the second top-left row, which begins at 72.
  EXPECT_TRUE(bright(0, 0, 80, 60).empty()) << "bottom-left holds nothing";
  EXPECT_TRUE(bright(80, 60, kW, kH).empty()) << "top-right holds nothing";
}

TEST_F(rzActorOverlayGl, RowsAndSizes) {
  // newRow() on an unused corner creates the container with its first row and then adds one, so
  // two calls leave three rows.
  overlay->newRow(rzActorOverlay::kTopRight);
  overlay->newRow(rzActorOverlay::kTopRight);
  ge::ui::Layout* container = overlay->getContainer(rzActorOverlay::kTopRight);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ(3, overlay->getRowCount(rzActorOverlay::kTopRight));
  // Read from the overlay instead of written as 24, because relayout() has not been called yet in
  // this test.
  const int row = overlay->getRowHeight();
  EXPECT_EQ(zxtest::sizeText(ge::Size(80, 3 * row)), zxtest::sizeText(container->getContentSize()));
  EXPECT_EQ(100, container->getLocalZOrder());

  rzNodeOverlaySprite* button = overlay->addButton(rzActorOverlay::kTopRight);
  ASSERT_NE(nullptr, button);
  EXPECT_FLOAT_EQ(static_cast<float>(row), button->getButtonSize());

  // Resizing the window is followed by an explicit relayout(), which must carry the new measures
  // into containers and buttons that already exist: width 140 / 2 = 70, height 3 rows x 24 = 72.
  window->setContentSize(ge::Size(140, 100));
  overlay->relayout();
  EXPECT_EQ(70, overlay->getWidth());
  EXPECT_FLOAT_EQ(24, button->getButtonSize());
  EXPECT_EQ("70x72", zxtest::sizeText(container->getContentSize()));
  // The container keeps its top-right corner at the window's.
  EXPECT_FLOAT_EQ(140, container->getPosition().x + container->getContentSize().width *
                                                        (1 - container->getAnchorPoint().x));
  EXPECT_FLOAT_EQ(100, container->getPosition().y + container->getContentSize().height *
                                                        (1 - container->getAnchorPoint().y));
}

TEST_F(rzActorOverlayGl, InformationTextsAndItemLookup) {
  rzNodeOverlayText* patient = overlay->addText(rzActorOverlay::kTopLeft, "");
  // The arguments are the value, the text before it, the text after it and the id that selects
  // which information fills it. The later message replaces only the value, giving "Name:
  // DOE^JANE!".
  patient->setup("", "Name: ", "!", kMsgInfoPatientName, false);
  // Has no information id, so the DICOM message must leave it alone.
  rzNodeOverlayText* fixed = overlay->addText(rzActorOverlay::kTopLeft, "fixed");
  rzNodeOverlayText* study = overlay->addText(rzActorOverlay::kBottomRight, "old");
  // Starts with a visible value so that the emptying by a message without its member can be
  // observed.
  study->setup("old", "", "", kMsgInfoStudyId, false);
  study->setName("mousePos");
  std::string json;
  KyUI::UIJson::setJsonValue(json, "patient", "DOE^JANE", true);
  post(kMsgDicomInfo, json);
  EXPECT_EQ("Name: DOE^JANE!", patient->getString());
  EXPECT_EQ("fixed", fixed->getString());
  EXPECT_EQ("", study->getString()) << "a missing member empties the text";

  // The lookup by name reaches the last corner, unlike setItemVisible() below.
  EXPECT_EQ(study, overlay->findItem("mousePos"));
  EXPECT_EQ(nullptr, overlay->findItem("nothing"));
  // Only the first corner that exists is searched: the item in the last one stays.
  overlay->setItemVisible("mousePos", false);
  EXPECT_TRUE(study->isVisible());
  fixed->setName("fixed");
  overlay->setItemVisible("fixed", false);
  EXPECT_FALSE(fixed->isVisible());
  // Hides the corner's container as a whole rather than changing each text.
  overlay->setTextsVisible(false);
  EXPECT_FALSE(overlay->getContainer(rzActorOverlay::kTopLeft)->isVisible());
}

TEST_F(rzActorOverlayGl, ResetAndReleaseTakeTheNodesOutOfTheWindow) {
  post(kMsgEdgeLetters, "{\"t\":\"A\"}");
  // The text becomes a child of the corner's container, so the window gains one child here, not
  // two.
  overlay->addText(rzActorOverlay::kTopLeft, "x")->setName("x");
  // Counts the four edge letters, which exist even though only "t" was sent, and the one corner
  // container.
  const size_t before = window->getChildrenCount();
  overlay->reset();
  EXPECT_EQ(before - 5, window->getChildrenCount()) << "four letters and a container";
  EXPECT_EQ(nullptr, overlay->findItem("x"));
  EXPECT_EQ(nullptr, overlay->getEdgeText(rzActorOverlay::kTop));
  EXPECT_TRUE(overlay->getNodes().empty());

  // Letters come back after a reset; the manager keeps one actor until released.
  post(kMsgEdgeLetters, "{\"t\":\"A\"}");
  // Only the four letters return, as the message creates no corner container: one child fewer than
  // before the reset.
  EXPECT_EQ(before - 1, window->getChildrenCount());
  EXPECT_EQ(overlay, manager->getOverlayActor());
  // Releasing the actor also takes its letters out of the window. From here on the test works with
  // the pointer fetched anew below.
  manager->releaseOverlayActor();
  EXPECT_EQ(before - 5, window->getChildrenCount());
  rzActorOverlay* fresh = manager->getOverlayActor();
  ASSERT_NE(nullptr, fresh);
  post(kMsgEdgeLetters, "{\"t\":\"B\"}");
  EXPECT_EQ("B", fresh->getEdgeText(rzActorOverlay::kTop)->getString());
  manager->releaseActors();
  EXPECT_EQ(before - 5, window->getChildrenCount());

  // This manager never gets setRenderWindow(), and without a window no overlay actor is handed
  // out.
  rzActorManager* lonely = rzActorManager::create();
  EXPECT_EQ(nullptr, lonely->getOverlayActor()) << "no window";
}

}  // namespace

namespace {

// Records the mouse hooks; the down hook takes the event.
class MouseWindow : public rzImageSDK::rzRenderWindowBase {
 public:
  // Two-step creation: construct, init, then autorelease, so the caller owns no reference and the
  // scene keeps the window once it is added.
  static MouseWindow* make() {
    auto* window = new MouseWindow();
    window->init();
    window->autorelease();
    return window;
  }
  // Returning true takes the press, which keeps it from listeners further back. The other hooks
  // return false and let their events pass on.
  bool onMouseDown(float x, float y) override { return record("down", x, y, true); }
  bool onMouseUp(float x, float y) override { return record("up", x, y, false); }
  bool onMouseMove(float x, float y) override { return record("move", x, y, false); }
  bool onMouseScroll(float x, float y, float) override { return record("scroll", x, y, false); }
  bool record(const char* what, float x, float y, bool taken) {
    // Stores entries such as "down 30,40". Adding 0.5 before the cast rounds to the nearest whole
    // pixel, so 29.6 becomes 30 and small errors of the coordinate mapping do not break the string
    // comparison.
    events.push_back(what + std::string(" ") + std::to_string(static_cast<int>(x + 0.5f)) + "," +
                     std::to_string(static_cast<int>(y + 0.5f)));
    return taken;
  }
  std::vector<std::string> events;
};

// Window 100 x 80 at (30, 20): window pixel (60, 60) from the top left is (30, 40) inside.
TEST_F(rzActorOverlayGl, RealMouseEventsInsideTheWindowReachItsHooks) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  MouseWindow* mouse = MouseWindow::make();
  mouse->setContentSize(ge::Size(100, 80));
  mouse->setPosition(30, 20);
  scene->addChild(mouse);
  mouse->setMouseEnabled(true, 0);
  EXPECT_TRUE(mouse->isMouseEnabled());
  frames(scene, 2);
  // Lets events that should not come have their chance.
  auto settleInput = [&] {
    // The absence of an event cannot be waited for, so this keeps the loop running for 300 ms,
    // after which the caller checks that nothing was recorded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    runUntil([&] { return std::chrono::steady_clock::now() > until; });
  };
  auto seen = [&](const std::string& event) {
    return std::find(mouse->events.begin(), mouse->events.end(), event) != mouse->events.end();
  };
  // The cursor is mapped through the design resolution's viewport.
  view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::EXACT_FIT);
  // A listener after the window's: it misses what a hook took (the press).
  std::vector<std::string> later;
  auto* after = ge::EventListenerMouse::create();
  after->onMouseDown = [&](ge::Event*) { later.push_back("down"); };
  after->onMouseUp = [&](ge::Event*) { later.push_back("up"); };
  // The lambdas refer to local variables of this test while the dispatcher outlives it, so the
  // listener is removed again once its checks are done.
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(after, 1);
  // From outside the window, so that reaching the spot is a move even when the pointer
  // was left there by an earlier test.
  xdotool({"mousemove", "10", "10"});
  // Pointer y counts from the top, window y from the bottom: 120 - 60 = 60, less the window's 20,
  // gives 40; x is 60 - 30 = 30.
  xdotool({"mousemove", "60", "60"});
  xdotool({"click", "1"});
  // The release is the last event of the click, so once it has arrived the move and the press can
  // be checked without waiting.
  ASSERT_TRUE(runUntil([&] { return seen("up 30,40"); }))
      << testing::PrintToString(mouse->events);
  EXPECT_TRUE(seen("down 30,40"));
  EXPECT_TRUE(seen("move 30,40"));
  xdotool({"click", "4"});  // wheel
  ASSERT_TRUE(runUntil([&] { return seen("scroll 30,40"); }));
  // Exactly one entry: the press was taken by the window's hook, the release came through, and the
  // wheel added neither.
  EXPECT_EQ(std::vector<std::string>{"up"}, later);
  ge::getEventDispatcher()->removeEventListener(after);

  // Outside the window, or with the window hidden, nothing arrives.
  mouse->events.clear();
  // This point is x 10, y 110 from the bottom, outside the window's 30..130 by 20..100.
  xdotool({"mousemove", "10", "10"});
  xdotool({"click", "1"});
  settleInput();
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(mouse->events.empty()) << mouse->events.front();
  // The qualified call picks Node's own setVisible, whatever the window class declares under that
  // name.
  mouse->ge::Node::setVisible(false);
  xdotool({"mousemove", "60", "60"});
  xdotool({"click", "1"});
  settleInput();
  EXPECT_TRUE(mouse->events.empty());
  // Shown again before the mouse is switched off, so the last check depends on setMouseEnabled()
  // alone. The pointer still rests at (60, 60), inside the window.
  mouse->ge::Node::setVisible(true);
  mouse->setMouseEnabled(false, 0);
  xdotool({"click", "1"});
  settleInput();
  EXPECT_TRUE(mouse->events.empty());
}

}  // namespace
