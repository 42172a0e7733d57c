// The note box on phones and tablets: the framework's text field takes the place of the
// edit box, its return key commits and the box grows with the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzEditMsg.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTextField.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/support/Processes.h"

namespace {

using ge::Size;
using ge::Vec2;
using namespace rzImageSDK;

class NoteTarget : public ge::Ref {};

KyUI::KyNotificationCenter* notes() { return KyUI::KyNotificationCenter::getInstance(); }

class rzEditMsgPhoneGl : public rztest::ViewerUiTest {
 protected:
  void SetUp() override {
    ViewerUiTest::SetUp();
    if (HasFatalFailure()) return;
    KyUI::TEST_setDeviceKind(2);
    panel = ge::Node::create();
    panel->setContentSize(Size(900, 120));
    scene->addChild(panel);
    target = new NoteTarget();
    notes()->addObserver(
        target, target,
        [this](ge::Ref* sender, int, KyUI::KyNotificationData* data) {
          texts.push_back(data ? data->getString() : std::string());
          senders.push_back(sender);
        },
        kMsgNoteText, nullptr);
    openBox();
  }
  // As the label's text node opens it: on the panel, then the layout, text and editing.
  void openBox() {
    box = rzEditMsg::create();
    panel->addChild(box);
    box->setAnchorPoint(Vec2(0, 0));
    box->setPosition(Vec2(-100, 20));
    box->loadLayout();
    box->setTarget(target);
    box->setText("note");
    box->beginEditing();
    frames(scene);
  }
  void TearDown() override {
    KyUI::TEST_setDeviceKind(0);
    if (target) {
      notes()->removeObserver(target);
      target->release();
    }
    ViewerUiTest::TearDown();
  }
  void tapField(const Vec2& local) {
    const Vec2 p = box->getTextField()->convertToWorldSpace(local);
    touch(Phase::Began, p.x, p.y);
    touch(Phase::Ended, p.x, p.y);
    frames(scene, 1);
  }
  bool boxShown() const {
    for (ge::Node* child : panel->getChildren())
      if (dynamic_cast<rzEditMsg*>(child)) return true;
    return false;
  }

  ge::Node* panel = nullptr;
  NoteTarget* target = nullptr;
  rzEditMsg* box = nullptr;
  std::vector<std::string> texts;
  std::vector<ge::Ref*> senders;
};

TEST_F(rzEditMsgPhoneGl, TextFieldTakesTheMarkersPlaceAndGrowsTheBoxFromTheLayoutSize) {
  EXPECT_EQ(nullptr, box->getInput()) << "no edit box off the desktop";
  KyUI::KyTextField* field = box->getTextField();
  ASSERT_NE(nullptr, field);
  ge::Node* ok = box->getRoot()->getDescendantByName("ok");
  ASSERT_NE(nullptr, ok);
  EXPECT_EQ(ok->getParent(), field->getParent());
  EXPECT_EQ(ok->getLocalZOrder() + 1000, field->getLocalZOrder());
  EXPECT_EQ(nullptr, box->getRoot()->getDescendantByName("edit")) << "the marker is removed";
  EXPECT_EQ("244x32", zxtest::sizeText(field->getContentSize())) << "the marker's size";
  EXPECT_EQ("Text", field->getPlaceHolder());
  EXPECT_EQ("note", field->getString());
  EXPECT_EQ("note", box->getText());
  EXPECT_EQ("340x64", zxtest::sizeText(box->getContentSize())) << "the layout's size";

  // Each growth counts from the layout's size; a field lower than it was made changes
  // nothing.
  const struct {
    float fieldHeight;
    const char* box;
  } cases[] = {{52, "340x84"}, {42, "340x74"}, {20, "340x74"}};
  for (const auto& c : cases) {
    field->setContentSize(Size(244, c.fieldHeight));
    EXPECT_EQ(c.box, zxtest::sizeText(box->getContentSize())) << c.fieldHeight;
    EXPECT_EQ(c.box, zxtest::sizeText(box->getRoot()->getContentSize())) << c.fieldHeight;
  }
  // The field's touch rectangle follows it: a tap in its grown top takes the keyboard.
  field->setContentSize(Size(244, 52));
  frames(scene, 1);
  field->detachWithIME();
  ASSERT_FALSE(field->isEditing());
  tapField(Vec2(150, 45));
  EXPECT_TRUE(field->isEditing());
  EXPECT_TRUE(boxShown());
}

TEST_F(rzEditMsgPhoneGl, ReturnInTheFieldCommitsOnlyATextAndAlwaysCloses) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  const struct {
    const char* typed;
    std::vector<std::string> posted;
  } cases[] = {{"ab", {"ab"}}, {"", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (!boxShown()) openBox();
    texts.clear();
    senders.clear();
    KyUI::KyTextField* field = box->getTextField();
    ASSERT_NE(nullptr, field);
    field->setString("");
    tapField(Vec2(120, 16));
    ASSERT_TRUE(field->isEditing());
    if (*c.typed) {
      xdotool({"type", "--delay", "200", c.typed});
      ASSERT_TRUE(runUntil([&] { return box->getText() == c.typed; })) << box->getText();
    }
    const ge::Ref* closing = box;
    xdotool({"key", "Return"});
    ASSERT_TRUE(runUntil([&] { return !boxShown(); }));
    frames(scene, 2);
    EXPECT_EQ(c.posted, texts);
    for (ge::Ref* sender : senders) EXPECT_EQ(closing, sender);
  }
}

}  // namespace
