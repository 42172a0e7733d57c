/*
 * Drives the button, sprite view, web view and web scene controls in a real window and checks
 * their sizes, scales, positions and the scene that ends up running. Pictures and frames come from
 * the fixture. Input arrives in three ways: simulated touches, direct calls of the mouse hooks
 * through a small subclass, and pointer events sent by xdotool. Where a check depends on touches
 * or scene changes, frames are run first so that the main loop has handled them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/ClippingNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyButton.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/KyWebView.h"
#include "tests/public/kyui/KyControlsFixture.h"
#include "tests/support/TestPaths.h"

namespace {

class KyControlsGl : public kytest::KyControlsGlTest {};

std::string rectText(const ge::Rect& r) {
  return std::to_string(static_cast<int>(r.origin.x)) + "," +
         std::to_string(static_cast<int>(r.origin.y)) + "," + zxtest::sizeText(r.size);
}

TEST_F(KyControlsGl, ButtonKeepsItsSizeWhilePressed) {
  KyUI::KyButton* button = KyUI::KyButton::create(writePicture("n.png", 40, 20), "", "", 0);
  ASSERT_NE(nullptr, button);
  EXPECT_FLOAT_EQ(0.0f, button->getZoomScale());
  // The pressed action is turned on so that the scale checks below mean something: they are made
  // while the button is still held.
  button->setPressedActionEnabled(true);
  button->setPosition(ge::Vec2(80, 60));
  scene->addChild(button);
  frames(scene);
  touch(Phase::Began, 80, 60);
  // Several frames pass before the checks, so a scale that changes over time would have left 1 by
  // then.
  frames(scene, 3);
  EXPECT_FLOAT_EQ(1.0f, button->getRendererNormal()->getScale());
  EXPECT_FLOAT_EQ(1.0f, button->getScale());
  EXPECT_EQ("40x20", zxtest::sizeText(button->getContentSize()));
  touch(Phase::Ended, 80, 60);
  frames(scene);
}

TEST_F(KyControlsGl, ButtonTitleAnchorAndNineSlice) {
  KyUI::KyButton* button =
      KyUI::KyButton::create(writePicture("n.png", 40, 20), writePicture("p.png", 40, 20),
                             writePicture("d.png", 40, 20), 0);
  ASSERT_NE(nullptr, button);
  button->setTitleAnchorPoint(ge::Vec2(0, 1));
  EXPECT_EQ(nullptr, button->getTitleRenderer()) << "no title is made for the anchor";
  button->setTitleText("t");
  // The first anchor had no title to go to and was not kept for later, so it is set again once the
  // text has made the renderer.
  button->setTitleAnchorPoint(ge::Vec2(0, 1));
  EXPECT_EQ(ge::Vec2(0, 1), button->getTitleRenderer()->getAnchorPoint());

  const ge::Rect caps(4, 4, 8, 8);
  button->setScale9(false, caps);
  EXPECT_FALSE(button->isScale9Enabled());
  // With nine-slice off the insets passed along are not taken over.
  EXPECT_NE(rectText(caps), rectText(button->getCapInsetsNormalRenderer()));
  button->setScale9(true, caps);
  EXPECT_TRUE(button->isScale9Enabled());
  for (const ge::Rect& r : {button->getCapInsetsNormalRenderer(),
                            button->getCapInsetsPressedRenderer(),
                            button->getCapInsetsDisabledRenderer()})
    EXPECT_EQ(rectText(caps), rectText(r));
  // Turning it off again ignores the new rect as well: (4, 4, 8, 8) from the call before stays in
  // place.
  button->setScale9(false, ge::Rect(1, 1, 2, 2));
  EXPECT_FALSE(button->isScale9Enabled());
  EXPECT_EQ(rectText(caps), rectText(button->getCapInsetsNormalRenderer()));
}

TEST_F(KyControlsGl, EveryClipOverlayCallAddsOneWhiteLayer) {
  KyUI::KyButton* button = KyUI::KyButton::create(writePicture("n.png", 40, 20), "", "", 0);
  ASSERT_NE(nullptr, button);
  // Searches the children anew on every call, so the same lambda reports none after the call with
  // false and two after both calls with true.
  auto overlays = [&] {
    std::vector<ge::ClippingNode*> found;
    for (ge::Node* child : button->getChildren())
      if (auto* clip = dynamic_cast<ge::ClippingNode*>(child)) found.push_back(clip);
    return found;
  };
  button->addClipOverlay(false);
  EXPECT_TRUE(overlays().empty());
  button->addClipOverlay(true);
  button->addClipOverlay(true);
  ASSERT_EQ(2u, overlays().size());
  for (ge::ClippingNode* clip : overlays()) {
    EXPECT_TRUE(clip->isInverted());
    EXPECT_EQ(nullptr, clip->getStencil());
    ASSERT_EQ(1u, clip->getChildrenCount());
    // The cast also proves the child's type: a plain node in the overlay would give null and stop
    // the test.
    auto* layer = dynamic_cast<ge::LayerColor*>(clip->getChildren().at(0));
    ASSERT_NE(nullptr, layer);
    EXPECT_EQ(1, layer->getLocalZOrder());
    EXPECT_EQ("40x20", zxtest::sizeText(layer->getContentSize()));
    EXPECT_EQ(255, layer->getColor().r);
    EXPECT_EQ(255, layer->getOpacity());
  }
}

// Opens the protected mouse state to the tests. drag fills in what onMouseMove reads, the previous
// location and the held button, and then calls the hook directly, so the outcome does not depend
// on real pointer events.
class SpriteView : public KyUI::KySpriteView {
 public:
  static SpriteView* make(float w, float h) {
    auto* view = new SpriteView();
    view->init();
    view->autorelease();
    // The size has to be set before a picture is shown, because pictures are fitted to it.
    view->setContentSize(ge::Size(w, h));
    return view;
  }
  // One move with the previous location and the button held, as the listener records.
  bool drag(ge::Vec2 from, ge::Vec2 to, int button) {
    previousMouse_ = from;
    // 0, 1 and 2 pick left, right and middle; another number, such as -1, means that no button is
    // held.
    mouseButtons_ = button == 0 ? kLeftButton : button == 1 ? kRightButton : button == 2 ? kMiddleButton : 0;
    return onMouseMove(to.x, to.y);
  }
};

TEST_F(KyControlsGl, SpriteViewFitsFramesFilesAndThePlaceholder) {
  addFrame("wide.frame", 200, 100);
  SpriteView* view = SpriteView::make(100, 100);
  scene->addChild(view);
  view->setImage("wide.frame", KyUI::KySpriteView::kImageFrame);
  // The fit takes the tighter side: 100 / 200 = 0.5 across against 100 / 100 = 1 down gives 0.5.
  EXPECT_FLOAT_EQ(0.5f, view->getImageScale());
  EXPECT_EQ(ge::Vec2(50, 50), view->getImageView()->getPosition());

  // 9 x 4 differs from the fixture's placeholder frames, 5 x 3 and 7 x 6, so the size below tells
  // which placeholder was shown. It keeps scale 1 and is not enlarged to fill the view.
  writePicture(KyUI::KySpriteView::kNoPictureFile, 9, 4);
  view->setImage("nothing-here.png", KyUI::KySpriteView::kImageFile);
  EXPECT_FLOAT_EQ(1.0f, view->getImageScale());
  EXPECT_EQ("9x4", zxtest::sizeText(view->getImageView()->getVirtualRendererSize()));

  view->setImage(writePicture("small.png", 50, 25), KyUI::KySpriteView::kImageFile);
  // An existing file is loaded by a job, so its size can be read only after the queue has drained;
  // the missing file above got its placeholder at once.
  ASSERT_TRUE(drainPictures());
  EXPECT_EQ("50x25", zxtest::sizeText(view->getImageView()->getVirtualRendererSize()));
  // A picture smaller than the view is enlarged: the lesser of 100 / 50 = 2 and 100 / 25 = 4.
  EXPECT_FLOAT_EQ(2.0f, view->getImageScale());
  EXPECT_TRUE(view->isClippingEnabled());
}

TEST_F(KyControlsGl, SpriteViewDragsZoomWithinLimitsAndPan) {
  SpriteView* view = SpriteView::make(100, 100);
  scene->addChild(view);
  // The moves from o are 10 up, 10 down, and 20 sideways with a rise of 2; the last shows that a
  // slight rise in a sideways move does not zoom.
  const ge::Vec2 o(50, 50), up(50, 60), down(50, 40), right(70, 52);
  struct Case {
    const char* what;
    float scale;
    ge::Vec2 to;
    int button;
    bool result;
    float after;
  };
  // A right-button move changes scale 1 by 0.05. The values 10.5 and 0.09 lie past the limits on
  // purpose: setImageScale takes them as given, and only a further step outwards is stopped. Such
  // a move still returns true, since the result tells whether a button was in use and not whether
  // the scale changed.
  const Case cases[] = {
      {"right up zooms in", 1.0f, up, 1, true, 1.05f},
      {"right down zooms out", 1.0f, down, 1, true, 0.95f},
      {"right up above 10 stops", 10.5f, up, 1, true, 10.5f},
      {"right down below 0.1 stops", 0.09f, down, 1, true, 0.09f},
      {"right sideways does nothing", 1.0f, right, 1, true, 1.0f},
      {"no button", 1.0f, up, -1, false, 1.0f},
  };
  for (const Case& c : cases) {
    view->setImageScale(c.scale);
    EXPECT_EQ(c.result, view->drag(o, c.to, c.button)) << c.what;
    EXPECT_FLOAT_EQ(c.after, view->getImageScale()) << c.what;
  }
  const ge::Vec2 before = view->getImageView()->getPosition();
  EXPECT_TRUE(view->drag(o, right, 0));
  // The left button moves the picture by the pointer's own way, here (20, 2).
  EXPECT_EQ(before + (right - o), view->getImageView()->getPosition());

  // The last case left the scale at 1, so finding 1 at the end shows that neither the wheel nor
  // the right drag got through.
  view->setTouchEnabled(false);
  EXPECT_FALSE(view->onMouseScroll(50, 50, -1));
  EXPECT_FALSE(view->drag(o, up, 1));
  EXPECT_FLOAT_EQ(1.0f, view->getImageScale());
}

// Touches go to the interactor of the view they begin on, whatever its widget touch flag
// (which gates the mouse hooks); the other views' pictures stay where they are.
TEST_F(KyControlsGl, SpriteViewTouchesPanTheViewTheyBeginOn) {
  struct Case {
    bool touchFlag;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    SpriteView* left = SpriteView::make(70, 100);
    SpriteView* right = SpriteView::make(70, 100);
    right->setPosition(ge::Vec2(80, 0));
    left->setTouchEnabled(c.touchFlag);
    scene->addChild(left);
    scene->addChild(right);
    frames(scene);
    const ge::Vec2 leftBefore = left->getImageView()->getPosition();
    const ge::Vec2 rightBefore = right->getImageView()->getPosition();
    // The left view spans x from 0 to 70 and the right one starts at 80, so a touch at 30 begins
    // on the left view alone. The moves add up to (45 - 30, 60 - 50) = (15, 10).
    touch(Phase::Began, 30, 50);
    touch(Phase::Moved, 40, 55);
    touch(Phase::Moved, 45, 60);
    touch(Phase::Ended, 45, 60);
    frames(scene);
    const ge::Vec2 moved = left->getImageView()->getPosition() - leftBefore;
    // (15, 10) window pixels, in points of the design resolution.
    EXPECT_NEAR(15, moved.x, 0.1f) << "touch flag " << c.touchFlag;
    EXPECT_NEAR(10, moved.y, 0.1f) << "touch flag " << c.touchFlag;
    EXPECT_EQ(rightBefore, right->getImageView()->getPosition()) << "touch flag " << c.touchFlag;
    // Both views go away so that the next round's pair is alone under the touch.
    left->removeFromParent();
    right->removeFromParent();
  }
}

// Real wheel clicks under the pointer: each notch up zooms in by 1.1, down out by 0.9.
TEST_F(KyControlsGl, SpriteViewZoomsInStepsWithTheWheel) {
  // The mouse maps through the design resolution's view port, as in the program.
  this->view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::SHOW_ALL);
  // This local hides the fixture's GL view of the same name, which is why the call above is
  // written with this->.
  SpriteView* view = SpriteView::make(100, 100);
  view->setPosition(ge::Vec2(30, 10));
  scene->addChild(view);
  frames(scene);
  // The view spans 30 to 130 across and 10 to 110 upwards, so the pointer rests on its middle.
  xdotool({"mousemove", "80", "60"});
  std::vector<float> seen;
  for (int i = 0; i < 3; ++i) {
    const float before = view->getImageScale();
    // X11 reports the wheel as buttons: 4 is a notch up, 5 a notch down. The event arrives some
    // time later, so each notch is waited for before the next is sent; otherwise two could merge
    // into one observed step.
    xdotool({"click", "4"});
    ASSERT_TRUE(runUntil([&] { return view->getImageScale() != before; })) << "notch " << i;
    seen.push_back(view->getImageScale());
  }
  EXPECT_NEAR(1.1f, seen[0], 1e-5);
  EXPECT_NEAR(1.21f, seen[1], 1e-5);
  EXPECT_NEAR(1.331f, seen[2], 1e-5);
  xdotool({"click", "5"});
  // 1.331 * 0.9 is about 1.198, so falling below 1.3 marks the arrival of the downward notch.
  ASSERT_TRUE(runUntil([&] { return view->getImageScale() < 1.3f; }));
  EXPECT_NEAR(1.331f * 0.9f, view->getImageScale(), 1e-5);

  view->disableInteraction();
  EXPECT_FALSE(view->isTouchEnabled());
  xdotool({"click", "4"});
  runUntil([] { return false; });  // nothing should arrive: the wait ends by time
  EXPECT_NEAR(1.331f * 0.9f, view->getImageScale(), 1e-5);
}

TEST_F(KyControlsGl, WebViewIsAnEmptyWindowPanel) {
  KyUI::KyWebView* view = KyUI::KyWebView::create();
  ASSERT_NE(nullptr, view);
  EXPECT_EQ("160x120", zxtest::sizeText(view->getContentSize()));
  EXPECT_EQ(100000, view->getLocalZOrder());
  EXPECT_EQ(ge::Vec2::ZERO, view->getAnchorPoint());
  EXPECT_TRUE(view->isFirstShow());
  for (const std::string& page : {view->getRetryUrl(), view->getBackToMainUrl(),
                                  view->getRemoveUrl(), view->getUpdateUrl(),
                                  view->getOpenUrlUrl(), std::string("https://example.org/")})
    EXPECT_FALSE(view->shouldStartLoading(page)) << page;
  EXPECT_EQ("http://localhost/retry.html", view->getRetryUrl());
  EXPECT_EQ("", view->getCurrentUrl());
  scene->addChild(view);
  frames(scene);
  // Being in the running scene for a frame uses up the first show.
  EXPECT_FALSE(view->isFirstShow());
  EXPECT_TRUE(view->isShown());
  view->setVisible(false);
  EXPECT_FALSE(view->isShown());
}

TEST_F(KyControlsGl, WebSceneWiresItsBackButton) {
  EXPECT_EQ(nullptr, KyUI::KyWebView::createScene("t", "no-such.gsb", false, false, 20));
  // A push would show only after a frame, so frames run before the check that the failed call left
  // the old scene in place.
  frames(scene);
  EXPECT_EQ(scene, director->getRunningScene());

  KyUI::KyWebView* view = KyUI::KyWebView::createScene(
      "Help", zxtest::binaryPath(ZX_KYUI_LAYOUTS) + "/webscene.gsb", false, false, 20);
  ASSERT_NE(nullptr, view);
  // The last argument is the height kept free for the bar: 120 - 20 = 100. With 0, as at the end
  // of this test, the view gets all 120.
  EXPECT_EQ("160x100", zxtest::sizeText(view->getContentSize()));
  frames(scene);
  ASSERT_NE(scene, director->getRunningScene());
  // The title text sits inside the bar, below the layout's root, and shows the given title.
  auto* title = dynamic_cast<ge::ui::Text*>(
      director->getRunningScene()->getDescendantByName("title"));
  ASSERT_NE(nullptr, title);
  EXPECT_EQ("bar", title->getParent()->getName());
  EXPECT_EQ("Help", title->getString());
  ASSERT_NE(nullptr, director->getRunningScene()->getDescendantByName("goBack"));
  touch(Phase::Began, 10, 110);  // on "goBack"
  touch(Phase::Ended, 10, 110);
  frames(scene);
  EXPECT_EQ(scene, director->getRunningScene());

  KyUI::KyWebView* full = KyUI::KyWebView::createScene(
      "", zxtest::binaryPath(ZX_KYUI_LAYOUTS) + "/webscene.gsb", false, false, 0);
  ASSERT_NE(nullptr, full);
  EXPECT_EQ("160x120", zxtest::sizeText(full->getContentSize()));
}

// Back pops the web scene alone: a scene pushed before it is on screen again.
TEST_F(KyControlsGl, WebSceneBackPopsOnlyItself) {
  frames(scene);
  // Runs one frame without naming a scene, since the one on screen changes during this test. Each
  // push or pop needs such a pass before getRunningScene tells of it.
  const auto pass = [this] {
    director->mainLoop();
    drainPool();
  };
  ge::Scene* middle = makeScene();
  director->pushScene(middle);
  pass();
  ASSERT_EQ(middle, director->getRunningScene());
  ASSERT_NE(nullptr, KyUI::KyWebView::createScene(
                         "Help", zxtest::binaryPath(ZX_KYUI_LAYOUTS) + "/webscene.gsb", false,
                         false, 20));
  pass();
  ASSERT_NE(middle, director->getRunningScene());
  touch(Phase::Began, 10, 110);  // on "goBack"
  touch(Phase::Ended, 10, 110);
  pass();
  // Two scenes lie below the web scene here, so going back to the bottom of the stack would end at
  // scene and fail; with one scene below, both ways look alike.
  EXPECT_EQ(middle, director->getRunningScene());
}

}  // namespace
