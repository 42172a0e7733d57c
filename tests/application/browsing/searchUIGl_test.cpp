/*
 * Drives the search panel through the running scene and checks which ways of closing it send the
 * typed text. Each test opens the panel for a target node, submits or dismisses it, then looks at
 * two results: the strings gathered in the fixture and whether the window still has a parent.
 * Submitting text must do both, answer and close, while dismissing must only close.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/browsing/searchUI.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/ui/Button.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTextField.h"
#include "tests/application/browsing/BrowsingGl.h"

namespace {

// The answers gathered here add up over every panel a test opens, so the loops below compare the
// whole list once at the end.
class searchUIGl : public browsetest::BrowsingGl {
 protected:
  // Opens the panel for `target`, recording the answers that reach the target.
  searchUI* open(ge::Node* target) {
    searchUI* panel = searchUI::createWindow();
    EXPECT_NE(nullptr, panel);
    if (panel == nullptr) return nullptr;
    panel->target = target;
    panel->answerId = searchUI::kFilterAnswer;
    // The target is both observer and scope, so only answers posted for it arrive. The loops call
    // this again with the same target, and their expected lists allow one answer per submit, so
    // registering twice must not deliver twice.
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        target, target,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { answers.push_back(d->getString()); },
        searchUI::kFilterAnswer, nullptr);
    frames();
    return panel;
  }
  // Closing detaches this parent node, so the tests watch it instead of the panel.
  ge::Node* window(searchUI* panel) { return panel->getParent(); }
  std::vector<std::string> answers;
};

TEST_F(searchUIGl, OkPostsTheTypedTextToItsTargetAndCloses) {
  ge::Node* target = ge::Node::create();
  ge::Node* other = ge::Node::create();
  scene->addChild(target);
  scene->addChild(other);
  std::vector<std::string> heardByOther;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      other, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { heardByOther.push_back(d->getString()); },
      searchUI::kFilterAnswer, nullptr);
  searchUI* panel = open(target);
  ASSERT_NE(nullptr, panel);
  ASSERT_NE(nullptr, panel->getInput());
  // Hangs 100 points below the top edge, centred, with the layout's size.
  const ge::Vec2 top = panel->convertToWorldSpace(ge::Vec2(panel->getContentSize().width / 2,
                                                          panel->getContentSize().height));
  // For a 1280 by 800 scene: 1280 / 2 = 640 across, and 800 - 100 = 700 up, as world y grows
  // upwards.
  EXPECT_FLOAT_EQ(640, top.x);
  EXPECT_FLOAT_EQ(700, top.y);
  EXPECT_EQ(panel->baseSize.width, panel->getContentSize().width);
  auto* ok = dynamic_cast<ge::ui::Button*>(panel->getDescendantByName("ok"));
  ASSERT_NE(nullptr, ok);
  EXPECT_EQ(AppConfig::getInstance()->getText("query_database"), ok->getTitleText());
  EXPECT_EQ(AppConfig::getInstance()->getText("patient_filter"), panel->getInput()->getPlaceHolder());

  panel->getInput()->setString("smith");
  ge::Node* w = window(panel);
  // The extra reference keeps the node alive after it leaves the scene, so its parent can still be
  // read; the release below balances it.
  w->retain();
  tap(ok);
  EXPECT_EQ(std::vector<std::string>{"smith"}, answers) << "as typed, to the target only";
  EXPECT_EQ(nullptr, w->getParent()) << "the window is gone";
  w->release();
  // Posted to the target's scope: a node without that scope hears nothing.
  EXPECT_TRUE(heardByOther.empty());
}

TEST_F(searchUIGl, EmptyTextTouchOutsideAndEscapeCloseWithoutAnAnswer) {
  ge::Node* target = ge::Node::create();
  scene->addChild(target);
  // Way 0 presses "ok" with the field left empty, way 1 taps outside, way 2 sends Escape straight
  // to the window.
  for (int way = 0; way < 3; ++way) {
    searchUI* panel = open(target);
    ASSERT_NE(nullptr, panel);
    ge::Node* w = window(panel);
    w->retain();
    if (way == 0) {
      tap(panel->getDescendantByName("ok"));
    } else if (way == 1) {
      // Screen y counts down from the top, so 795 of 800 is 5 points above the bottom edge.
      tapScreen(5, 795);  // the bottom-left corner, outside the panel
    } else {
      w->onEscapeKeyReleased(static_cast<int>(ge::EventKeyboard::KeyCode::KEY_ESCAPE), nullptr);
      frames();
    }
    EXPECT_EQ(nullptr, w->getParent()) << "way " << way;
    w->release();
  }
  EXPECT_TRUE(answers.empty());
}

// Enter typed into the tapped field submits as "ok" does, as Return in an edit box does.
TEST_F(searchUIGl, EnterInTheFieldAndReturnInAnEditBoxSubmit) {
  ge::Node* target = ge::Node::create();
  scene->addChild(target);
  for (int way = 0; way < 2; ++way) {
    searchUI* panel = open(target);
    ASSERT_NE(nullptr, panel);
    ge::Node* w = window(panel);
    w->retain();
    if (way == 0) {
      // A tap on the field starts typing there and leaves the window open.
      tap(panel->getInput());
      ASSERT_NE(nullptr, w->getParent());
      ASSERT_TRUE(panel->getInput()->isEditing());
      // The length is in bytes, 5 for "Smith". The text reaches the field only while it is being
      // edited, hence the check before.
      ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("Smith", 5);
      ge::EventKeyboard enter(ge::EventKeyboard::KeyCode::KEY_ENTER, true);
      ge::getEventDispatcher()->dispatchEvent(&enter);
    } else {
      // The trailing space shows that the text is not trimmed on its way to the target.
      panel->getInput()->setString("jones ");
      // No edit box is passed, so the text has to come from the panel's own field.
      panel->editBoxReturn(nullptr);
    }
    frames();
    EXPECT_EQ(nullptr, w->getParent()) << "way " << way;
    w->release();
  }
  EXPECT_EQ((std::vector<std::string>{"Smith", "jones "}), answers) << "as typed";
}

}  // namespace
