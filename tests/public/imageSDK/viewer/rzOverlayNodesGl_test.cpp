// The corner texts and buttons of a viewer, the measurement label and the note editor, in a
// real window: notifications reach them through the centre and real touches and keys press
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"
#include "public/imageSDK/viewer/rzEditMsg.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeOverlaySprite.h"
#include "public/imageSDK/viewer/rzNodeOverlayText.h"
#include "public/imageSDK/viewer/rzNodeText.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using namespace rzImageSDK;
using ge::Size;
using ge::Vec2;

// Takes the overlay nodes through full round trips: a test posts a message or injects touches,
// runs frames until the notification centre has nothing pending, then reads the node's state or
// the messages collected in `posted`. The base fixture supplies a viewer node, which scopes the
// messages, and an observer. Two derived fixtures add a label on a narrow host inside a wide
// panel, and then an editor already open on that panel. Probe adds nothing to Ref; its instances
// serve as identities for observer, sender and target.
class Probe : public ge::Ref {};

// One received message. The sender is not retained and is only compared by address; the text is a
// copy, so it can be read after the notification data is gone.
struct Posted {
  int id;
  ge::Ref* sender;
  std::string text;
};

class rzOverlayNodesGl : public rztest::ViewerUiTest {
 protected:
  void SetUp() override {
    ViewerUiTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on with a half-built fixture. TearDown tests `observer` for null for
    // the same reason.
    if (HasFatalFailure()) return;
    viewer = ge::Node::create();
    // A nonzero order makes the overlays' own order checkable: they are expected at 7 + 5000.
    viewer->setLocalZOrder(7);
    scene->addChild(viewer);
    observer = new Probe();
  }

  void TearDown() override {
    if (observer) {
      // The registered callbacks capture this fixture, so they are removed before the observer is
      // released and the fixture goes away.
      centre()->removeObserver(observer);
      observer->release();
    }
    ViewerUiTest::TearDown();
  }

  static KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

  void observe(int id, ge::Ref* scope) {
    centre()->addObserver(
        observer, scope,
        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          // Messages can arrive without data; these are recorded with an empty text.
          posted.push_back({messageId, sender, data ? data->getString() : std::string()});
        },
        id, nullptr);
  }

  // Posts from a stranger and runs frames until the centre has delivered everything.
  void deliver(int id, ge::Ref* scope, const std::function<void(KyUI::KyNotificationData*)>& fill) {
    auto* data = new KyUI::KyNotificationData();
    fill(data);
    centre()->postNotification(observer, id, data, scope, false);
    // Drops the reference held since `new`. Frames run only afterwards, so a message still queued
    // depends on the centre's own reference to the data.
    data->release();
    settle();
  }

  void settle() {
    // The bound of four frames keeps a message that triggers further messages from looping
    // forever. The extra frame afterwards lets the nodes act on what was delivered last.
    for (int i = 0; i < 4 && centre()->getPendingCount() > 0; ++i) frames(scene, 1);
    frames(scene, 1);
  }

  // Sends press and release at one point with no settle() between them; callers settle before
  // reading `posted`.
  void tap(float x, float y) {
    touch(Phase::Began, x, y);
    touch(Phase::Ended, x, y);
  }

  ge::Node* viewer = nullptr;
  Probe* observer = nullptr;
  std::vector<Posted> posted;
};

std::string json(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string text;
  // Each call adds one member to the text built so far. Numbers are passed as strings too, so the
  // overlay has to parse them.
  for (const auto& m : members) KyUI::UIJson::setJsonValue(text, m.first, m.second, true);
  return text;
}

// ---- corner texts ----------------------------------------------------------------------

struct TextCase {
  const char* name;
  int id;
  // Each case sends both the payload and the float value; the message id decides which one the
  // text reads.
  std::string payload;
  float value;
  std::string shown;  // empty with visible false: hidden and emptied
  bool visible;
};

TEST_F(rzOverlayNodesGl, CornerTextsShowTheirNotifications) {
  // The expected strings pin one format per id. Probe values round to one decimal, so 1.26 shows
  // as 1.3. Probe, window and slice texts put a space and the suffix after the value; name,
  // location and slab keep the prefix but drop the suffix; progress drops both, and 0.4567 becomes
  // 46%.
  const std::vector<TextCase> cases = {
      {"probe", kMsgProbePoint, json({{"x", "1.26"}, {"y", "-3"}, {"z", "10"}}), 0,
       "P:x:1.3,y:-3.0,z:10.0 :S", true},
      {"probe without members", kMsgProbePoint, "", 0, "P:x:0.0,y:0.0,z:0.0 :S", true},
      {"window", kMsgWindowLevelText, json({{"ww", "400"}, {"wl", "40"}}), 0, "P:400 40 :S",
       true},
      {"slice", kMsgSliceIndex, json({{"index", "5"}, {"count", "30"}}), 0, "P:5/30 :S", true},
      {"slice zero of none", kMsgSliceIndex, json({{"index", "0"}, {"count", "0"}}), 0,
       "P:0/0 :S", true},
      {"view name", kMsgViewName, "Axial", 0, "P:Axial", true},
      {"location", kMsgSliceLocation, "Z: 12.5mm", 0, "P:Z: 12.5mm", true},
      {"slab", kMsgSlabThickness, "", 2.5f, "P:2.50", true},
      {"progress", kMsgLoadingText, "", 0.4567f, "(46%) ", true},
      {"progress done", kMsgLoadingText, "", 1.0f, "", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    rzNodeOverlayText* text = rzNodeOverlayText::create();
    text->setSource(viewer);
    viewer->addChild(text);
    text->setup("v", "P:", ":S", c.id, false);
    // Before any message, prefix, value and suffix are joined without the space that some messages
    // add.
    EXPECT_EQ("P:v:S", text->getString());
    EXPECT_EQ(c.id, text->getMessageId());
    deliver(c.id, viewer, [&](KyUI::KyNotificationData* d) {
      d->setString(c.payload);
      d->setFloatValue(c.value);
    });
    EXPECT_EQ(c.shown, text->getString());
    EXPECT_EQ(c.visible, text->isVisible());
    // Removes this case's text so the next case's messages to the same viewer do not also reach
    // it.
    text->removeFromParent();
  }
}

TEST_F(rzOverlayNodesGl, SliceTextHidesOnNoSliceAndComesBack) {
  rzNodeOverlayText* text = rzNodeOverlayText::create();
  text->setSource(viewer);
  viewer->addChild(text);
  text->setup("", "", "", kMsgSliceIndex, false);
  deliver(kMsgSliceIndex, viewer,
          [](KyUI::KyNotificationData* d) { d->setString(json({{"index", "3"}, {"count", "9"}})); });
  // Index -1 stands for no slice and hides the text. Index 0 of 0 is different: the table of cases
  // above expects it to be shown as 0/0.
  deliver(kMsgSliceIndex, viewer,
          [](KyUI::KyNotificationData* d) { d->setString(json({{"index", "-1"}, {"count", "0"}})); });
  EXPECT_FALSE(text->isVisible());
  EXPECT_EQ("3/9 ", text->getString()) << "hidden, unchanged";
  deliver(kMsgSliceIndex, viewer,
          [](KyUI::KyNotificationData* d) { d->setString(json({{"index", "4"}, {"count", "9"}})); });
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ("4/9 ", text->getString());
}

TEST_F(rzOverlayNodesGl, ProgressTextComesBackForTheNextLoad) {
  rzNodeOverlayText* text = rzNodeOverlayText::create();
  text->setSource(viewer);
  viewer->addChild(text);
  text->setup("", "", "", kMsgLoadingText, false);
  // The middle value, 1.0, hides and empties the text, so the final 0.1 has to both show it again
  // and rewrite it as 10%.
  for (float progress : {0.5f, 1.0f, 0.1f}) {
    deliver(kMsgLoadingText, viewer, [&](KyUI::KyNotificationData* d) {
      d->setFloatValue(progress);
    });
  }
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ("(10%) ", text->getString());
}

TEST_F(rzOverlayNodesGl, TextsFollowOnlyTheirOwnViewerAndTheirLastSetup) {
  ge::Node* other = ge::Node::create();
  scene->addChild(other);
  rzNodeOverlayText* text = rzNodeOverlayText::create();
  text->setSource(viewer);
  viewer->addChild(text);
  text->setup("a", "", "", kMsgViewName, false);
  // Same id, different scope: the text must filter on the viewer node, not on the message id
  // alone.
  deliver(kMsgViewName, other, [](KyUI::KyNotificationData* d) { d->setString("other"); });
  EXPECT_EQ("a", text->getString()) << "another viewer's message";
  deliver(kMsgViewName, nullptr, [](KyUI::KyNotificationData* d) { d->setString("none"); });
  EXPECT_EQ("a", text->getString()) << "an unscoped message";

  // A new setup drops the old registration.
  text->setup("b", "", "", kMsgSliceLocation, false);
  deliver(kMsgViewName, viewer, [](KyUI::KyNotificationData* d) { d->setString("old"); });
  EXPECT_EQ("b", text->getString());

  // A fixed text never changes.
  text->setup("fixed", "", "", kMsgNone, false);
  // kMsgNone means no registration, so even a message posted under that very id and scope must not
  // change the text.
  deliver(kMsgNone, viewer, [](KyUI::KyNotificationData* d) { d->setString("x"); });
  EXPECT_EQ("fixed", text->getString());
  text->setValue("v2");
  EXPECT_EQ("v2", text->getString());

  // Leaving the scene ends the registration.
  text->setup("c", "", "", kMsgSliceLocation, false);
  // Keeps the text alive after its parent lets go of it, so its state can still be read. The shown
  // string stays "c" while the stored value is cleared.
  text->retain();
  text->removeFromParent();
  deliver(kMsgSliceLocation, viewer, [](KyUI::KyNotificationData* d) { d->setString("gone"); });
  EXPECT_EQ("c", text->getString()) << "no longer follows";
  EXPECT_EQ("", text->getValue()) << "cleanup empties the texts";
  text->release();
}

TEST_F(rzOverlayNodesGl, PressOnTheWindowTextAsksForTheWindowEditor) {
  observe(kMsgEditWindowLevel, viewer);
  // Both texts get the same setup flag and differ only in id and height, so the id alone decides
  // whether a press posts. The bottom-left anchor lets the tap points be computed from the
  // position plus half the height.
  auto make = [&](int id, float y) {
    rzNodeOverlayText* text = rzNodeOverlayText::create();
    text->setSource(viewer);
    text->setFontSize(20);
    text->setAnchorPoint(Vec2(0, 0));
    text->setPosition(Vec2(10, y));
    viewer->addChild(text);
    text->setup("400 40", "W:", "", id, true);
    return text;
  };
  rzNodeOverlayText* window = make(kMsgWindowLevelText, 10);
  rzNodeOverlayText* name = make(kMsgViewName, 60);
  EXPECT_EQ(7 + 5000, window->getLocalZOrder());
  EXPECT_TRUE(window->isTouchEnabled());
  frames(scene);
  // The other text is pressed first, while `posted` is still empty, so a wrong post cannot be
  // mistaken for the window text's own.
  tap(20, 60 + name->getContentSize().height / 2);
  settle();
  EXPECT_TRUE(posted.empty()) << "a press on another text";
  tap(20, 10 + window->getContentSize().height / 2);
  settle();
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(window, posted[0].sender);
}

// The corner text is a KyUI text control: the control helpers place it in its parent.
TEST_F(rzOverlayNodesGl, CornerTextTakesTheControlHelpersLayout) {
  rzNodeOverlayText* text = rzNodeOverlayText::create();
  EXPECT_EQ(static_cast<ge::Node*>(text), text->getControlNode());
  // Position code 7 has to come out as the parent's bottom-left alignment, with the margin passed
  // through unchanged.
  text->setRelativeToParent(7, "", ge::ui::Margin(4, 0, 0, 2));
  auto* parameter = dynamic_cast<ge::ui::RelativeLayoutParameter*>(text->getLayoutParameter());
  ASSERT_NE(nullptr, parameter);
  EXPECT_EQ(ge::ui::RelativeLayoutParameter::RelativeAlign::PARENT_LEFT_BOTTOM,
            parameter->getAlign());
  EXPECT_FLOAT_EQ(4, parameter->getMargin().left);
}

// Relative luminance of an 8-bit sRGB colour and the contrast of two luminances, as WCAG
// 2.1 defines them.
double luminance(int r, int g, int b) {
  // Undoes the sRGB transfer curve: a straight line near black and a power curve above it. Black
  // gives luminance 0 and white gives 1.
  auto linear = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
// The order of the arguments does not matter. White against black gives 1.05 / 0.05 = 21, and
// equal luminances give 1.
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The corner texts of a PET shown white, of a grey image and of a black one: the letters'
// colour against what lies behind them (the frame drawn with the letters hidden) wherever
// the letters or their shadow change the frame, nearly everywhere at least 4.5:1. As on the
// desktop's default window, a point draws 0.57 pixels.
TEST_F(rzOverlayNodesGl, CornerTextsReadOnWhiteGreyAndBlackImages) {
  constexpr float kPixelsPerPoint = 0.57f;
  // Makes the design area larger than the window, so a length in points times 0.57 is its length
  // in pixels. The sampling rectangle below converts with the same factor.
  view->setDesignResolutionSize(kW / kPixelsPerPoint, kH / kPixelsPerPoint,
                                ge::ResolutionPolicy::EXACT_FIT);
  struct Ink {
    const char* name;
    ge::Color4B colour;
  };
  // Yellow lies between the two.
  const Ink inks[] = {{"white", ge::Color4B::WHITE}, {"orange", ge::Color4B::ORANGE}};
  for (int image : {255, 128, 0}) {
    auto* layer = ge::LayerColor::create(ge::Color4B(image, image, image, 255));
    scene->addChild(layer, -1);
    for (const Ink& ink : inks) {
      // The shadow's edge against the pixel grid.
      for (float left : {20.0f, 20.4f, 20.8f, 21.2f}) {
        SCOPED_TRACE(std::string(ink.name) + " on " + std::to_string(image) + " at " +
                     std::to_string(left));
        rzNodeOverlayText* text = rzNodeOverlayText::create();
        text->setSource(viewer);
        text->setFontSize(19);
        text->setTextColor(ink.colour);
        text->setAnchorPoint(Vec2(0, 0));
        text->setPosition(Vec2(left, 70));
        viewer->addChild(text);
        text->setup("1.00", "", "", kMsgNone, false);
        frames(scene, 1);
        // A copy is needed because the next frame overwrites `pixels`.
        const std::vector<unsigned char> shown = pixels;
        // Hides only the renderer that draws the letters, not the whole node. Whatever else the
        // node draws stays in the second frame and counts as background.
        text->getVirtualRenderer()->setVisible(false);
        frames(scene, 1);
        const std::vector<unsigned char> behind = pixels;
        const double letters = luminance(ink.colour.r, ink.colour.g, ink.colour.b);
        std::vector<double> ratios;
        const ge::Size size = text->getContentSize();
        // The letters, their shadow and a margin around them, in pixels.
        const int x0 = static_cast<int>(left * kPixelsPerPoint) - 3;
        const int y0 = static_cast<int>(70 * kPixelsPerPoint) - 3;
        const int x1 = static_cast<int>((left + size.width) * kPixelsPerPoint) + 4;
        const int y1 = static_cast<int>((70 + size.height) * kPixelsPerPoint) + 4;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            // Four bytes per pixel and kW pixels per row. The row is taken straight from the
            // node's y, without a flip.
            const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
            // Skips pixels whose three channels together differ by less than 6, which neither
            // letters nor shadow visibly touched.
            if (std::abs(shown[i] - behind[i]) + std::abs(shown[i + 1] - behind[i + 1]) +
                    std::abs(shown[i + 2] - behind[i + 2]) < 6)
              continue;
            ratios.push_back(
                contrast(letters, luminance(behind[i], behind[i + 1], behind[i + 2])));
          }
        // Guards the percentile below: without enough changed pixels, the test would pass or fail
        // on next to nothing.
        ASSERT_GT(ratios.size(), 20u) << "the text draws";
        std::sort(ratios.begin(), ratios.end());
        // The ratios are sorted upwards, so this is about the fifth percentile. With 200 pixels it
        // reads entry 10, which lets the ten lowest fall short of 4.5.
        EXPECT_GE(ratios[ratios.size() / 20], 4.5);
        text->removeFromParent();
      }
    }
    layer->removeFromParent();
  }
}

// ---- corner buttons --------------------------------------------------------------------

TEST_F(rzOverlayNodesGl, PlayButtonFollowsTheCineState) {
  rzNodeOverlaySprite* button = rzNodeOverlaySprite::create();
  EXPECT_EQ(Vec2(1, 0), button->getAnchorPoint());
  EXPECT_EQ(rzNodeOverlay::kButton, button->getOverlayKind());
  button->setSource(viewer);
  viewer->addChild(button);
  button->setup("imageSDK/pause.png", "imageSDK/pause.png", kMsgCineState, "", 0);
  EXPECT_EQ(kMsgCineState, button->getMessageId());
  EXPECT_EQ(7 + 5000, button->getLocalZOrder());
  ge::TextureCache* cache = ge::TextureCache::getInstance();
  ge::Texture2D* play = cache->addImage("imageSDK/play.png");
  ge::Texture2D* pause = cache->addImage("imageSDK/pause.png");
  ASSERT_TRUE(play && pause);
  // Asks the button for its texture on each call, since a message may swap it. The comparisons are
  // by pointer and so rely on the cache returning one texture per path.
  auto shown = [&] { return button->getRendererNormal()->getSprite()->getTexture(); };
  EXPECT_EQ(pause, shown());
  // State 0 shows the play picture and state 1 the pause picture: the button offers the action
  // that is possible next.
  deliver(kMsgCineState, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(0); });
  EXPECT_EQ(play, shown());
  deliver(kMsgCineState, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(1); });
  EXPECT_EQ(pause, shown());
  deliver(kMsgCinePlayShown, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(0); });
  EXPECT_FALSE(button->isVisible());
  deliver(kMsgCinePlayShown, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(1); });
  EXPECT_TRUE(button->isVisible());
  // Hiding the previous button is a message of its own and must leave the play button visible.
  deliver(kMsgCinePreviousShown, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(0); });
  EXPECT_TRUE(button->isVisible()) << "another button's flag";
}

TEST_F(rzOverlayNodesGl, ButtonsPostTheirCommandsWhenPressed) {
  struct Case {
    // The id given to setup, the id of the message that shows or hides the button, and the id it
    // posts when pressed. Only the play button posts an id other than its setup id.
    int id, shownId, command;
  };
  observe(kMsgCinePlay, viewer);
  observe(kMsgCinePrevious, viewer);
  observe(kMsgCineNext, viewer);
  for (const Case& c : {Case{kMsgCineState, kMsgCinePlayShown, kMsgCinePlay},
                        Case{kMsgCinePrevious, kMsgCinePreviousShown, kMsgCinePrevious},
                        Case{kMsgCineNext, kMsgCineNextShown, kMsgCineNext}}) {
    SCOPED_TRACE(c.id);
    posted.clear();
    rzNodeOverlaySprite* button = rzNodeOverlaySprite::create();
    button->setSource(viewer);
    button->setPosition(Vec2(100, 20));  // anchor bottom right: 68..100 x 20..52
    viewer->addChild(button);
    button->setup("imageSDK/play.png", "imageSDK/play.png", c.id, "", 0);
    deliver(c.shownId, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(0); });
    EXPECT_FALSE(button->isVisible());
    // Sends 2 rather than 1 to show that a nonzero value is enough to make the button visible.
    deliver(c.shownId, viewer, [](KyUI::KyNotificationData* d) { d->setIntValue(2); });
    EXPECT_TRUE(button->isVisible());
    // x 40 lies left of the button's edge at 68, so this tap must post nothing.
    tap(40, 36);
    settle();
    EXPECT_TRUE(posted.empty()) << "missed";
    tap(84, 36);
    settle();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(c.command, posted[0].id);
    EXPECT_EQ(button, posted[0].sender);
    // The next button takes the same place, so this one has to go or it could receive the tap.
    button->removeFromParent();
  }

  // Any other id follows nothing and posts nothing.
  posted.clear();
  rzNodeOverlaySprite* plain = rzNodeOverlaySprite::create();
  plain->setSource(viewer);
  plain->setPosition(Vec2(100, 20));
  viewer->addChild(plain);
  // 9001 is not an id the button handles. It still counts as configured, but reports kMsgNone
  // instead of the id it was given.
  plain->setup("imageSDK/play.png", "", 9001, "", 0);
  EXPECT_TRUE(plain->isConfigured());
  EXPECT_EQ(kMsgNone, plain->getMessageId());
  tap(84, 36);
  settle();
  EXPECT_TRUE(posted.empty());
}

TEST_F(rzOverlayNodesGl, ButtonSizeOnTheDesktopLayout) {
  // A 64-pixel texture of the test.
  zxtest::TempDir dir;
  std::vector<unsigned char> white(64 * 64 * 4, 255);
  ge::Image image;
  ASSERT_TRUE(image.initWithRawData(white.data(), white.size(), 64, 64, 8));
  ASSERT_TRUE(image.saveToFile(dir.file("button64.png")));
  rzNodeOverlaySprite* button = rzNodeOverlaySprite::create();
  button->setSource(viewer);
  viewer->addChild(button);
  button->setup(dir.file("button64.png"), "", kMsgCineNext, "", 0);
  button->setButtonSize(20.7f);
  EXPECT_FLOAT_EQ(20.0f, button->getButtonSize()) << "truncated";
  button->setButtonSize(20);
  EXPECT_FLOAT_EQ(0.25f, button->getScale());
  EXPECT_EQ("30x20", zxtest::sizeText(button->getContentSize()));

  // Drawn 16 x 16 at 84..100 x 40..56; the hit area is four times as tall: 16..80.
  button->setPosition(Vec2(100, 40));
  observe(kMsgCineNext, viewer);
  frames(scene);
  struct Tap {
    float x, y;
    bool hits;
  };
  // The first three points hit the middle and the upper and lower ends of the enlarged area. The
  // last three lie just above 80, just below 16 and just left of 84, which shows that the area
  // grows in height but not in width.
  for (const Tap& t : {Tap{92, 48, true}, Tap{92, 78, true}, Tap{92, 18, true},
                       Tap{92, 83, false}, Tap{92, 13, false}, Tap{81, 48, false}}) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y);
    posted.clear();
    tap(t.x, t.y);
    settle();
    EXPECT_EQ(t.hits ? 1u : 0u, posted.size());
  }

  // Factor 2: the scale stays, the hit area becomes 2 / (2 x 20 / 64) = 3.2 times as tall:
  // 40 - 17.6 .. 56 + 17.6.
  button->setScaleFactor(2);
  EXPECT_FLOAT_EQ(0.25f, button->getScale());
  // The upper edge is now 56 + 17.6 = 73.6, so 72 hits and 76 misses, although 76 was inside the
  // earlier area that reached 80.
  for (const Tap& t : {Tap{92, 72, true}, Tap{92, 76, false}}) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y);
    posted.clear();
    tap(t.x, t.y);
    settle();
    EXPECT_EQ(t.hits ? 1u : 0u, posted.size());
  }
}

// ---- measurement label and note editor ------------------------------------------------

class rzNoteGl : public rzOverlayNodesGl {
 protected:
  // Host 300 points wide inside a 900-point panel; the label sits at (20, 30) of the host.
  void SetUp() override {
    rzOverlayNodesGl::SetUp();
    if (HasFatalFailure()) return;
    panel = ge::Node::create();
    panel->setContentSize(Size(900, 120));
    scene->addChild(panel);
    host = ge::Node::create();
    // The host is narrower than the 340-point editor and the panel is wider, so a test can tell
    // which ancestor the editor chose.
    host->setContentSize(Size(300, 100));
    panel->addChild(host);
    target = new Probe();
    label = rzNodeText::create();
    label->setString("note");
    label->setFontSize(20);
    label->setAnchorPoint(Vec2(0, 0));
    label->setPosition(Vec2(20, 30));
    label->setTouchEnabled(true);
    label->setTarget(target);
    host->addChild(label);
    frames(scene);
  }
  void TearDown() override {
    if (target) {
      centre()->removeObserver(target);
      target->release();
    }
    rzOverlayNodesGl::TearDown();
  }
  // The panel and host stay at the origin and the label is anchored at its bottom left, so these
  // local coordinates also serve as touch coordinates.
  Vec2 middle() const {
    return Vec2(20 + label->getContentSize().width / 2, 30 + label->getContentSize().height / 2);
  }
  // Looks at direct children only, so an editor on the panel is not reported for the host, nor the
  // other way round. Returns null when there is none.
  rzEditMsg* editorIn(ge::Node* node) {
    for (ge::Node* child : node->getChildren())
      if (auto* editor = dynamic_cast<rzEditMsg*>(child)) return editor;
    return nullptr;
  }

  ge::Node* panel = nullptr;
  ge::Node* host = nullptr;
  Probe* target = nullptr;
  rzNodeText* label = nullptr;
};

TEST_F(rzNoteGl, LabelSitsOnATranslucentBox) {
  ge::ui::Layout* background = label->getBackground();
  ASSERT_NE(nullptr, background);
  EXPECT_EQ(-100, background->getLocalZOrder());
  EXPECT_EQ(150, background->getBackGroundColorOpacity());
  EXPECT_EQ(zxtest::sizeText(label->getContentSize()), zxtest::sizeText(background->getContentSize()));
  // Changing the string changes the label's size, and the box has to follow without another call.
  label->setString("a much longer note");
  EXPECT_EQ(zxtest::sizeText(label->getContentSize()), zxtest::sizeText(background->getContentSize()));
  // The box is drawn black at 150 / 255 over the white scene behind it.
  auto* white = ge::LayerColor::create(ge::Color4B(255, 255, 255, 255));
  scene->addChild(white, -1);
  // Blanks give the label a size but draw no letters, so the sampled pixel, two points inside the
  // corner at (20, 30), shows only the box.
  label->setString("   ");
  frames(scene);
  const Pixel inside = at(22, 32);
  // White behind an opacity of 150 leaves 255 x (1 - 150 / 255) = 105.
  EXPECT_NEAR(255 - 150, inside.r, 3);
  EXPECT_NEAR(inside.r, inside.g, 1);
  EXPECT_EQ(255, at(5, 5).r) << "outside the box";
}

TEST_F(rzNoteGl, DraggingMovesTheLabelAndNeverOpensTheEditor) {
  // The label must be editable here; otherwise a missing editor would prove nothing about
  // dragging.
  label->setEditable(true);
  observe(kMsgLabelDragged, host);
  observe(kMsgLabelReleased, target);
  const Vec2 start = middle();
  touch(Phase::Began, start.x, start.y);
  touch(Phase::Moved, start.x + 10, start.y + 5);
  // Touching the start point again must not turn the drag back into a tap.
  touch(Phase::Moved, start.x, start.y);  // back where it started
  touch(Phase::Moved, start.x + 30, start.y - 4);
  touch(Phase::Ended, start.x + 30, start.y - 4);
  settle();
  EXPECT_TRUE(label->isDragged());
  // The label moves by the touch's total offset: 20 + 30 = 50 and 30 - 4 = 26.
  EXPECT_NEAR(50, label->getPosition().x, 0.1);
  EXPECT_NEAR(26, label->getPosition().y, 0.1);
  EXPECT_EQ(nullptr, editorIn(panel));
  EXPECT_EQ(nullptr, editorIn(host));
  int drags = 0, releases = 0;
  for (const Posted& p : posted) (p.id == kMsgLabelDragged ? drags : releases)++;
  // Each of the three moves reports a drag, including the one back to the start, while the release
  // is reported once.
  EXPECT_EQ(3, drags);
  EXPECT_EQ(1, releases);
}

TEST_F(rzNoteGl, LabelInARelativeLayoutKeepsItsMargin) {
  auto* parameter = ge::ui::RelativeLayoutParameter::create();
  label->setLayoutParameter(parameter);
  label->setPosition(Vec2(12, 34));
  const ge::ui::Margin margin = label->getLayoutParameter()->getMargin();
  // In a relative layout the position is stored as a margin: x becomes the left margin and y the
  // bottom one.
  EXPECT_EQ(ge::ui::Margin(12, 0, 0, 34), margin);
}

TEST_F(rzNoteGl, TapOpensTheEditorOnAWideEnoughAncestor) {
  observe(kMsgNoteOpened, host);
  observe(kMsgLabelReleased, target);
  const Vec2 m = middle();
  // The label is not editable yet, so a tap only reports its release. The same tap is repeated
  // below once editing is on.
  tap(m.x, m.y);
  settle();
  EXPECT_EQ(nullptr, editorIn(panel)) << "not editable";
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(kMsgLabelReleased, posted[0].id);

  posted.clear();
  label->setEditable(true);
  tap(m.x, m.y);
  settle();
  rzEditMsg* editor = editorIn(panel);
  ASSERT_NE(nullptr, editor) << "the 300-point host is too narrow; its 900-point parent hosts it";
  EXPECT_EQ(nullptr, editorIn(host));
  EXPECT_EQ(target, editor->getTarget());
  EXPECT_EQ("note", editor->getText());
  EXPECT_EQ(Vec2(0.5f, 1.0f), editor->getAnchorPoint());
  // With its anchor at the middle of its top edge, the editor hangs from the panel's upper edge:
  // half of 900 across and 120 up.
  EXPECT_EQ(Vec2(450, 120), editor->getPosition());
  EXPECT_EQ(100000, editor->getLocalZOrder());
  EXPECT_EQ("340x64", zxtest::sizeText(editor->getContentSize())) << "the layout's size";
  ASSERT_NE(nullptr, editor->getInput());
  EXPECT_TRUE(editor->getInput()->getImpl()->isEditing()) << "the field has the keys from its opening";
  // The release is reported before the editor opens, and the checks below pin that order.
  ASSERT_EQ(2u, posted.size());
  EXPECT_EQ(kMsgLabelReleased, posted[0].id);
  EXPECT_EQ(kMsgNoteOpened, posted[1].id);
}

// A double click on the label is two taps: one editor stays, with the keys, and what is
// typed into it is what its OK posts; the label's old text never comes back.
TEST_F(rzNoteGl, DoubleClickLeavesOneEditorWhoseOkPostsTheTypedText) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  label->setEditable(true);
  observe(kMsgNoteText, target);
  const Vec2 m = middle();
  // Collects every editor, because editorIn() stops at the first and would miss a duplicate.
  auto editors = [&] {
    std::vector<rzEditMsg*> open;
    for (ge::Node* child : panel->getChildren())
      if (auto* editor = dynamic_cast<rzEditMsg*>(child)) open.push_back(editor);
    return open;
  };
  // The two taps follow each other without settle(), so the second can arrive while the first
  // tap's messages are still pending.
  tap(m.x, m.y);
  tap(m.x, m.y);
  settle();
  ASSERT_EQ(1u, editors().size()) << "one editor for the label";
  // Another tap on the label while its editor is open leaves one editor still.
  tap(m.x, m.y);
  settle();
  ASSERT_EQ(1u, editors().size());
  rzEditMsg* editor = editors()[0];
  ASSERT_NE(nullptr, editor->getInput());
  ASSERT_TRUE(editor->getInput()->getImpl()->isEditing()) << "the keys go to the editor";
  // One BackSpace for each of the four letters of "note", which the editor took over from the
  // label.
  xdotool({"key", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
  xdotool({"type", "--delay", "100", "B2"});
  // The keys arrive through the window system at their own pace, so the test runs until the text
  // appears instead of counting frames.
  ASSERT_TRUE(runUntil([&] { return editor->getText() == "B2"; })) << editor->getText();
  posted.clear();
  auto* ok = dynamic_cast<ge::ui::Widget*>(editor->getRoot()->getDescendantByName("ok"));
  ASSERT_NE(nullptr, ok);
  // A point inside the button, in its own coordinates, is converted to where it lies in the scene,
  // so the tap does not depend on where the editor was placed.
  const Vec2 okWorld = ok->convertToWorldSpace(Vec2(28, 22));
  tap(okWorld.x, okWorld.y);
  settle();
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ("B2", posted[0].text);
  EXPECT_EQ(nullptr, editorIn(panel)) << "no editor left open";
  // Runs further frames so that a late second commit would still be caught.
  frames(scene, 2);
  EXPECT_EQ(1u, posted.size()) << "nothing posts the old text afterwards";
}

// Opens the editor directly instead of through a tap on the label, so it starts without the
// label's text and at a known position.
class rzNoteBoxGl : public rzNoteGl {
 protected:
  // The box on the 900-point panel with its "ok" button in the window: the box's corner
  // at (-100, 20), so the input spans x -84..160 around y 52 and "ok" sits at (204, 52).
  void SetUp() override {
    rzNoteGl::SetUp();
    if (HasFatalFailure()) return;
    box = rzEditMsg::create();
    panel->addChild(box);
    box->setAnchorPoint(Vec2(0, 0));
    box->setPosition(Vec2(-100, 20));
    box->loadLayout();
    box->setTarget(target);
    // Has to follow loadLayout(), which creates the input field; without a layout there is no
    // field to take the keys.
    box->beginEditing();
    observe(kMsgNoteText, target);
    frames(scene);
  }
  rzEditMsg* box = nullptr;
};

TEST_F(rzNoteBoxGl, OkPostsTheTextOnceAndCloses) {
  ASSERT_NE(nullptr, box->getInput());
  EXPECT_EQ(nullptr, box->getRoot()->getDescendantByName("edit")) << "the marker is removed";
  // The width of 244 is the span from -84 to 160 that the taps on the field rely on.
  EXPECT_EQ("244x32", zxtest::sizeText(box->getInput()->getContentSize()));
  box->setText("left lobe");
  ge::ui::Widget* ok = dynamic_cast<ge::ui::Widget*>(box->getRoot()->getDescendantByName("ok"));
  ASSERT_NE(nullptr, ok);
  const Vec2 okWorld = ok->convertToWorldSpace(Vec2(28, 22));
  // Pins the button's place, because this test and the next one tap (204, 52) as plain numbers.
  EXPECT_EQ(Vec2(204, 52), okWorld);
  tap(0, 52);  // the field, off the button: the caret moves, the box stays
  settle();
  EXPECT_EQ(panel, box->getParent());
  EXPECT_TRUE(box->getInput()->getImpl()->isEditing());
  tap(204, 52);
  settle();
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(kMsgNoteText, posted[0].id);
  EXPECT_EQ("left lobe", posted[0].text);
  // The box has left the panel by now and may be destroyed, so its pointer is compared but not
  // followed.
  EXPECT_EQ(box, posted[0].sender);
  EXPECT_EQ(nullptr, editorIn(panel)) << "the box is gone";
}

TEST_F(rzNoteBoxGl, OkWithoutTextPostsNothingAndCloses) {
  // The fixture sets no text, so OK has nothing to commit and must still close the box.
  tap(204, 52);
  settle();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(nullptr, editorIn(panel));
}

TEST_F(rzNoteBoxGl, ReturnKeyCommitsTypedText) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  ASSERT_TRUE(box->getInput()->getImpl()->isEditing()) << "beginEditing gives the field the keys";
  box->setText("");
  xdotool({"type", "--delay", "200", "ab"});
  // Waits for both letters before sending Return, which might otherwise commit an incomplete text.
  ASSERT_TRUE(runUntil([&] { return box->getText() == "ab"; })) << box->getText();
  xdotool({"key", "Return"});
  ASSERT_TRUE(runUntil([&] { return !posted.empty(); }));
  // Drains the queue after the first post, so a second commit would show in the count.
  settle();
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ("ab", posted[0].text);
  EXPECT_EQ(nullptr, editorIn(panel));
}

// Leaving the screen while typing (the viewer's Back) closes the box without a commit; the
// input's end of editing reported a return, and the box took itself out of the panel while
// the panel was leaving.
TEST_F(rzNoteBoxGl, LeavingTheScreenWhileEditingPostsNothing) {
  tap(0, 52);  // the field
  settle();
  ASSERT_TRUE(box->getInput()->getImpl()->isEditing());
  box->setText("half typed");
  // Removal drops the tree's references, so both nodes are retained to keep the box readable
  // afterwards. The matching releases end the test.
  panel->retain();
  box->retain();
  // Takes the whole panel away while the field is editing, so the box has to handle the end of
  // editing during its parent's exit.
  panel->removeFromParent();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(nullptr, box->getInput()) << "the input went with the tree";
  box->release();
  panel->release();
}

TEST_F(rzOverlayNodesGl, MissingLayoutLeavesAnEmptyBox) {
  // The search paths are shared by the whole process, so they are saved here and restored at the
  // end for later tests that load files.
  const std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({"/nonexistent"});
  rzEditMsg* box = rzEditMsg::create();
  scene->addChild(box);
  box->loadLayout();
  EXPECT_EQ(nullptr, box->getRoot());
  EXPECT_EQ(nullptr, box->getInput());
  // Without an input field the box has nowhere to keep a text: setText() must do nothing and
  // getText() must still answer.
  box->setText("x");
  EXPECT_EQ("", box->getText());
  ge::FileUtils::getInstance()->setSearchPaths(paths);
}

}  // namespace
