#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "application/viewtools/quickTool.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/application/viewtools/ViewToolsGl.h"

namespace viewtoolstest {
namespace {

class quickToolGl : public ViewToolsGl {
 protected:
  quickTool* makeBar() {
    quickTool* bar = quickTool::create();
    scene->addChild(bar, 100);
    return bar;
  }
  static ge::ui::Button* button(quickTool* bar, const std::string& name) {
    return dynamic_cast<ge::ui::Button*>(bar->getChildByName(name));
  }
  // The button's normal image is the sheet's frame of that name.
  static bool shows(ge::ui::Button* b, const std::string& frame) {
    ge::SpriteFrame* want = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame);
    ge::Sprite* sprite = b->getRendererNormal() ? b->getRendererNormal()->getSprite() : nullptr;
    ge::SpriteFrame* got = sprite ? sprite->getSpriteFrame() : nullptr;
    return want && got && want->getTexture() == got->getTexture() && want->getRect().equals(got->getRect());
  }
};

// Button positions by view width and mode, all on the bar's bottom edge.
TEST_F(quickToolGl, PositionsByWidthAndMode) {
  struct Case {
    float width;
    int mode;
    std::map<std::string, float> x;  // built buttons and where they go (-1: not placed)
  };
  const std::vector<Case> cases = {
      {400, 1, {{"max", 245}, {"capture", 275}, {"favorite", 305}, {"info", 335}, {"link", 365}}},
      {400, 2, {{"max", 275}, {"capture", 305}, {"info", 335}, {"link", 365}}},
      {640, 1, {{"max", 485}, {"capture", 515}, {"favorite", 545}, {"info", 575}, {"link", 605}}},
      {255.5f, 2, {{"max", 130}, {"capture", 160}, {"info", 190}, {"link", 220}}},
      {400, 3, {{"max", 275}, {"capture", 305}, {"info", 335}, {"link", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " mode " + std::to_string(c.mode));
    ge::Node* view = ge::Node::create();
    view->setContentSize(ge::Size(c.width, 300));
    view->setPosition(ge::Vec2(100, 50));
    scene->addChild(view);
    quickTool* bar = makeBar();
    bar->setMode(c.mode);
    ASSERT_EQ(c.x.size(), bar->getButtons().size());
    bar->attachToView(view, true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(ge::Vec2(100, 55), bar->getPosition());
    for (const auto& [name, x] : c.x) {
      ge::ui::Button* b = button(bar, name);
      ASSERT_NE(nullptr, b) << name;
      if (x >= 0) EXPECT_EQ(ge::Vec2(x, 0), b->getPosition()) << name;
      else EXPECT_EQ(ge::Vec2(0, 0), b->getPosition()) << name;
      EXPECT_FLOAT_EQ(0.5f, b->getScale());
      EXPECT_EQ(500, b->getLocalZOrder());
    }
    EXPECT_EQ(c.mode == 1, button(bar, "favorite") != nullptr);
    bar->removeFromParent();
    view->removeFromParent();
  }
  // The current mode keeps its buttons, their places and the link state.
  ge::Node* view = ge::Node::create();
  view->setContentSize(ge::Size(400, 300));
  scene->addChild(view);
  quickTool* bar = makeBar();
  bar->setMode(1);
  bar->attachToView(view, false);
  ge::ui::Button* link = button(bar, "link");
  bar->setMode(1);
  EXPECT_EQ(link, button(bar, "link"));
  EXPECT_EQ("0", link->getUserString());
  EXPECT_TRUE(shows(link, "res/unlink.png"));
  // From mode 1 to 2 the favourite goes and the rest move 30 to the right.
  bar->setMode(2);
  bar->attachToView(view, true);
  EXPECT_EQ(nullptr, button(bar, "favorite"));
  EXPECT_EQ(ge::Vec2(275, 0), button(bar, "max")->getPosition());
  // Another view's id leaves the bar; the current one's hides it.
  bar->hideForView(view->getObjectID() + 1000);
  EXPECT_TRUE(bar->isVisible());
  bar->relayoutForView(ge::Node::create(), true);
  EXPECT_EQ(view, bar->getCurrentView());
  bar->hideForView(view->getObjectID());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(nullptr, bar->getCurrentView());
}

// A viewer lets a view go (a layout of fewer views) before the view's removal notice
// reaches the bar: the bar still hides for it and asks the view made next in its place
// nothing.
TEST_F(quickToolGl, HidesForAViewFreedBeforeItsRemovalNotice) {
  quickTool* bar = makeBar();
  bar->setMode(1);
  ge::Node* view = ge::Node::create();
  view->setContentSize(ge::Size(400, 300));
  scene->addChild(view);
  frames(1);  // the scene holds its only other reference
  bar->attachToView(view, true);
  const int id = static_cast<int>(view->getObjectID());
  view->removeFromParent();
  ge::Node* next = ge::Node::create();
  next->setContentSize(ge::Size(400, 300));
  scene->addChild(next);
  bar->relayoutForView(next, true);
  EXPECT_NE(next, bar->getCurrentView());
  bar->hideForView(id);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(nullptr, bar->getCurrentView());
  next->removeFromParent();
}

// Real clicks on a bar over a slice viewer post 9140, 9143, 2032, 2031 and 9142 with the
// owner's key and the view's id; the viewer maximises on 9140 and the bar follows its 9141.
TEST_F(quickToolGl, ClicksPostWithKeyAndViewId) {
  rzImageSDK::rzImageData* volume = makeCtVolume();
  ASSERT_NE(nullptr, volume);
  zxtest::recordingViewerImage* viewer = addViewer(volume, 100, 100, 500, 400);
  volume->release();
  ASSERT_NE(nullptr, viewer);
  constexpr int kKey = 4242;
  viewer->setNotificationKey(kKey, viewer);
  quickTool* bar = makeBar();
  ge::Ref* windowObject = viewer;  // the owner's current window
  bar->setKey(kKey, nullptr);
  bar->setMode(1);
  bar->setWindowRect(0, 0, kW, kH);
  bar->attachToView(viewer, true);
  bar->setKey(kKey, windowObject);
  frames(2);
  saveFrame("quickTool");
  const int id = viewer->getObjectID();
  struct Case {
    const char* button;
    int message;
    int objectId;
  };
  const Case cases[] = {{"favorite", 9143, id}, {"capture", 2032, 0}, {"info", 2031, 0},
                        {"link", 9142, id}, {"link", 9142, id}, {"max", 9140, id}};
  std::vector<int> linkValues;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    recorder->clear();
    clickNode(button(bar, c.button));
    ASSERT_TRUE(runUntil([&] { return !recorder->posts(c.message).empty(); }));
    const zxtest::ViewerEvent e = recorder->posts(c.message).front();
    EXPECT_EQ(kKey, e.key);
    EXPECT_EQ(c.objectId, e.objectId);
    EXPECT_TRUE(e.immediate);
    EXPECT_EQ(0, e.targetId);  // no scope
    if (c.message == 9142) linkValues.push_back(e.intValue);
    if (c.message == 9140) {
      EXPECT_EQ("0.000000", KyUI::UIJson::getJsonString(e.text, "x"));
      EXPECT_EQ("1280.000000", KyUI::UIJson::getJsonString(e.text, "w"));
      EXPECT_EQ("720.000000", KyUI::UIJson::getJsonString(e.text, "h"));
    }
  }
  EXPECT_EQ((std::vector<int>{0, 1}), linkValues);
  EXPECT_TRUE(shows(button(bar, "link"), "res/link.png"));
  EXPECT_EQ("1", button(bar, "link")->getUserString());
  // The viewer took the maximise request and answered 9141; the bar shows it.
  ASSERT_TRUE(runUntil([&] { return !recorder->posts(9141).empty(); }));
  ASSERT_TRUE(runUntil([&] { return shows(button(bar, "max"), "res/fullscreen_exit.png"); }));
  // 9141 with another scene's key changes nothing.
  auto* other = new KyUI::KyNotificationData();
  other->setNotificationKey(kKey + 1, nullptr);
  other->setIntValue(0);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 9141, other, nullptr, true);
  other->release();
  frames(3);
  EXPECT_TRUE(shows(button(bar, "max"), "res/fullscreen_exit.png"));
}

}  // namespace
}  // namespace viewtoolstest
