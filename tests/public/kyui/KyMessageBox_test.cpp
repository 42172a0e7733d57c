#include "public/kyui/KyMessageBox.h"

#include <gtest/gtest.h>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/base/Scheduler.h"
#include "engine/ui/Text.h"
#include "public/kyui/UIControlBase.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

class MessageBox : public zxtest::SceneGraphTest {
 protected:
  // Makes the scene the running one (a frame switches scenes).
  void run(ge::Scene* scene) {
    ge::Director* director = ge::Director::getInstance();
    if (director->getRunningScene() == nullptr)
      director->runWithScene(scene);
    else
      director->replaceScene(scene);
    director->mainLoop();
    drainPool();
  }
  static int holders(ge::Scene* scene) {
    int n = 0;
    for (ge::Node* child : scene->getChildren()) n += child->getName() == "ky_fun_messageBox" ? 1 : 0;
    return n;
  }
  static std::string toastText(ge::Scene* scene) {
    ge::Node* panel = scene->getChildByName("messageBox");
    auto* text = panel ? dynamic_cast<ge::ui::Text*>(panel->getDescendantByName("messageBox.text")) : nullptr;
    return text ? text->getString() : "<no toast>";
  }
};

// One holder per scene; a message within the time replaces the text and keeps the hide
// time of the first; a new scene gets its own holder and toast.
TEST_F(MessageBox, OneHolderPerSceneAndTheFirstHideTimeHolds) {
  ge::Scene* a = ge::Scene::create();
  a->retain();
  run(a);
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  KyUI::showMessageBox("first", 3.0f);
  scheduler->update(1.0f);  // the hide timer starts counting here
  scheduler->update(1.0f);
  KyUI::showMessageBox("second", 3.0f);
  EXPECT_EQ(1, holders(a));
  EXPECT_EQ("second", toastText(a));
  ge::Node* panel = a->getChildByName("messageBox");
  ASSERT_NE(nullptr, panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(300000, panel->getLocalZOrder());
  scheduler->update(1.5f);
  EXPECT_TRUE(panel->isVisible());
  scheduler->update(0.6f);  // 3.1 s after the first message, 2.1 s after the second
  EXPECT_FALSE(panel->isVisible());

  ge::Scene* b = ge::Scene::create();
  run(b);
  KyUI::showMessageBox("third", 2.0f);
  EXPECT_EQ(1, holders(b));
  EXPECT_EQ("third", toastText(b));
  b->getChildByName("messageBox")->setVisible(false);  // not drawn: this test has no window
  a->release();
}

// An owner whose panel is null shows nothing and starts no hide time.
TEST_F(MessageBox, AnOwnerWithoutAPanelShowsNothing) {
  struct Silent : KyUI::UIControlBase {
    ge::Node* createMessageBox() override { return nullptr; }
  } owner;
  ge::Scene* scene = ge::Scene::create();
  run(scene);
  const auto before = scene->getChildrenCount();
  owner.showMessage("unseen", 2.0f);
  EXPECT_EQ(nullptr, scene->getChildByName("messageBox"));
  EXPECT_EQ(before, scene->getChildrenCount());
  EXPECT_FALSE(scene->isScheduled("msgbox"));
}

TEST_F(MessageBox, NothingWithoutARunningScene) {
  KyUI::showMessageBox("nobody", 1.0f);
  EXPECT_EQ(nullptr, ge::Director::getInstance()->getRunningScene());
}

}  // namespace
