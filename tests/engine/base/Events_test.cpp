/*
 * Checks touches, event listeners and the input-method dispatcher by calling them directly, with
 * no event dispatcher running. The listeners come from create() and are not released one by one:
 * each listener test ends by clearing the main autorelease pool, after which its listener pointers
 * must not be used. The touch view and the input-method dispatcher are shared between tests, so a
 * test that sets one leaves it unset or detached when it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerAcceleration.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventListenerFocus.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"
#include "tests/engine/base/EventTestNode.h"

namespace {

TEST(Touch, FirstUpdateHasNoMovementSecondHasTheMove) {
  ge::Touch t;
  // There is no earlier point yet, so this one also becomes the start and the delta stays zero.
  t.setTouchInfo(3, 10, 20);
  EXPECT_EQ(3, t.getID());
  EXPECT_EQ(ge::Vec2(0, 0), t.getDelta());
  EXPECT_EQ(ge::Vec2(10, 20), t.getStartLocationInView());
  t.setTouchInfo(3, 14, 17);
  // With no view set, coordinates pass through unchanged: 14 - 10 = 4 and 17 - 20 = -3. The start
  // stays at the first point.
  EXPECT_EQ(ge::Vec2(4, -3), t.getDelta());
  EXPECT_EQ(ge::Vec2(10, 20), t.getPreviousLocationInView());
  EXPECT_EQ(ge::Vec2(10, 20), t.getStartLocationInView());
}

// A view 100 units high with y pointing down.
class FlippedView : public ge::TouchView {
 public:
  // The flip is its own inverse (30 becomes 70, and 70 becomes 30), so both directions use the
  // same formula.
  ge::Vec2 convertToGL(const ge::Vec2& p) const override { return ge::Vec2(p.x, 100 - p.y); }
  ge::Vec2 convertToUI(const ge::Vec2& p) const override { return ge::Vec2(p.x, 100 - p.y); }
};

TEST(Touch, ConversionsComeFromTheRegisteredView) {
  FlippedView view;
  ge::Touch::setView(&view);
  ge::Touch t;
  t.setTouchInfo(0, 10, 30);
  EXPECT_EQ(ge::Vec2(10, 70), t.getLocation());
  // setLocation takes a converted point, so y = 90 is stored as 100 - 90 = 10 in view coordinates.
  // The start location does not move with it.
  t.setLocation(ge::Vec2(1, 90));
  EXPECT_EQ(ge::Vec2(1, 10), t.getLocationInView());
  EXPECT_EQ(ge::Vec2(10, 30), t.getStartLocationInView());
  // The registered pointer outlasts this test while view does not, so it has to be reset here.
  // Without a view, getLocation returns the stored point as it is.
  ge::Touch::setView(nullptr);
  EXPECT_EQ(ge::Vec2(1, 10), t.getLocation());
}

TEST(Touch, LastTouchTimeAdvancesWithTouches) {
  const int64_t first = ge::Touch::getLastTouchTime();
  EXPECT_GT(first, 0);
  // Reading the time does not advance it; only touches may.
  EXPECT_EQ(first, ge::Touch::getLastTouchTime());
  ge::Touch t;
  t.setTouchInfo(0, 1, 1);
  // Equality is allowed because the clock may not have ticked between the two reads.
  EXPECT_GE(ge::Touch::getLastTouchTime(), first);
}

TEST(EventListener, AvailabilityByKind) {
  auto* oneByOne = ge::EventListenerTouchOneByOne::create();
  oneByOne->onTouchEnded = [](ge::Touch*, ge::Event*) {};
  // A handler for the end of a touch is not enough: this kind needs onTouchBegan, whose result
  // says whether the touch is claimed.
  EXPECT_FALSE(oneByOne->checkAvailable());
  oneByOne->onTouchBegan = [](ge::Touch*, ge::Event*) { return true; };
  EXPECT_TRUE(oneByOne->checkAvailable());

  auto* all = ge::EventListenerTouchAllAtOnce::create();
  EXPECT_FALSE(all->checkAvailable());
  // For this kind a single handler will do, even the one for cancelled touches.
  all->onTouchesCancelled = [](const std::vector<ge::Touch*>&, ge::Event*) {};
  EXPECT_TRUE(all->checkAvailable());

  // A mouse listener is available with no callback at all, whereas a keyboard listener without
  // one, or a custom listener with a null one, is not.
  EXPECT_TRUE(ge::EventListenerMouse::create()->checkAvailable());
  EXPECT_FALSE(ge::EventListenerKeyboard::create()->checkAvailable());
  EXPECT_FALSE(ge::EventListenerCustom::create("x", nullptr)->checkAvailable());

  auto* fresh = ge::EventListenerKeyboard::create();
  EXPECT_FALSE(fresh->isRegistered());
  // A new listener starts out paused although it is enabled; the two flags are independent.
  EXPECT_TRUE(fresh->isPaused());
  EXPECT_TRUE(fresh->isEnabled());
  EXPECT_EQ(0, fresh->getFixedPriority());
  EXPECT_EQ("__ge_keyboard", fresh->getListenerID());
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

// Only the kinds that follow a node ask it whether it is visible (its ancestors are not
// asked); the others answer true even on a hidden node.
TEST(EventListener, NodeTestByKind) {
  zxtest::TestNode parent("parent"), hidden("hidden");
  parent.add(&hidden);
  hidden.visible_ = false;
  const struct {
    const char* kind;
    ge::EventListener* listener;
    bool onHiddenNode;
  } cases[] = {
      {"one by one", ge::EventListenerTouchOneByOne::create(), false},
      {"all at once", ge::EventListenerTouchAllAtOnce::create(), false},
      {"mouse", ge::EventListenerMouse::create(), false},
      {"keyboard", ge::EventListenerKeyboard::create(), false},
      {"custom", ge::EventListenerCustom::create("x", [](ge::EventCustom*) {}), true},
      {"acceleration", ge::EventListenerAcceleration::create([](ge::Acceleration*, ge::Event*) {}), true},
      {"focus", ge::EventListenerFocus::create(), true},
  };
  for (const auto& c : cases) {
    // With no node to ask, every kind counts as visible.
    EXPECT_TRUE(c.listener->isNodeVisible()) << c.kind << " without a node";
    c.listener->setAssociatedNode(&hidden);
    EXPECT_EQ(c.onHiddenNode, c.listener->isNodeVisible()) << c.kind;
    // The flags are swapped so that only the parent is hidden, then put back at the end of the
    // pass because all cases share the two nodes.
    parent.visible_ = false;
    hidden.visible_ = true;
    EXPECT_TRUE(c.listener->isNodeVisible()) << c.kind << ": a hidden parent is not asked";
    parent.visible_ = true;
    hidden.visible_ = false;
  }
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

TEST(EventListener, KeyboardWithOnlyReleaseIgnoresPresses) {
  std::vector<std::string> calls;
  auto* l = ge::EventListenerKeyboard::create();
  l->onKeyReleased = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    calls.push_back("released " + std::to_string(static_cast<int>(code)));
  };
  ge::EventKeyboard press(ge::EventKeyboard::KeyCode::KEY_ESCAPE, true);
  ge::EventKeyboard release(ge::EventKeyboard::KeyCode::KEY_ESCAPE, false);
  // getCallback returns the single entry point that picks a handler by the event's pressed flag.
  // onKeyPressed is unset here, so the press must be skipped: calling an empty std::function would
  // throw.
  l->getCallback()(&press);
  l->getCallback()(&release);
  ASSERT_EQ(1u, calls.size());
  // The 6 is the integer value of KEY_ESCAPE, so renumbering the enum breaks this check.
  EXPECT_EQ("released 6", calls[0]);
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

TEST(EventListener, CloneCopiesCallbacksAndClaimsNotRegistration) {
  auto* l = ge::EventListenerTouchOneByOne::create();
  l->onTouchBegan = [](ge::Touch*, ge::Event*) { return true; };
  l->setSwallowTouches(true);
  // Both flags are moved away from their initial values, so a clone that copied them would be
  // caught below.
  l->setRegistered(true);
  l->setPaused(false);
  auto* c = l->clone();
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->checkAvailable());
  EXPECT_TRUE(c->isSwallowTouches());
  EXPECT_FALSE(c->isRegistered());
  EXPECT_TRUE(c->isPaused());
  auto* custom = ge::EventListenerCustom::create("name", [](ge::EventCustom*) {});
  EXPECT_EQ("name", custom->clone()->getListenerID());
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

// A text field that logs attaching and detaching, and that a test can make refuse either through
// canAttach and canDetach. The log belongs to the test and must outlive the field.
class TextField : public ge::IMEDelegate {
 public:
  explicit TextField(std::vector<std::string>* log, const std::string& name)
      : log_(log), name_(name) {}
  bool canAttachWithIME() override { return canAttach; }
  bool canDetachWithIME() override { return canDetach; }
  void didAttachWithIME() override { log_->push_back(name_ + ".attached"); }
  void didDetachWithIME() override { log_->push_back(name_ + ".detached"); }
  void insertText(const char* text, size_t length) override {
    content.append(text, length);
  }
  void deleteBackward() override {
    // pop_back on an empty string is undefined, and a delete can arrive when nothing has been
    // typed. It removes one byte, which is one character for the ASCII text used here.
    if (!content.empty()) content.pop_back();
  }
  const std::string& getContentText() override { return content; }

  bool canAttach = true;
  bool canDetach = true;
  std::string content;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(IMEDispatcher, AttachDetachAndTypedText) {
  std::vector<std::string> log;
  ge::IMEDispatcher* ime = ge::IMEDispatcher::sharedDispatcher();
  TextField first(&log, "first");
  TextField second(&log, "second");
  EXPECT_FALSE(ime->attachDelegateWithIME(nullptr));

  ASSERT_TRUE(first.attachWithIME());
  ime->dispatchInsertText("ab", 2);
  // A length of zero inserts nothing, so the content is still "ab" and the delete leaves "a".
  ime->dispatchInsertText("c", 0);
  ime->dispatchDeleteBackward();
  EXPECT_EQ("a", first.content);
  EXPECT_EQ("a", ime->getContentText());

  first.canDetach = false;
  // Attaching a second field first asks the current one to detach; a refusal fails the whole call
  // and leaves the first attached.
  EXPECT_FALSE(second.attachWithIME()) << "the first refuses to detach";
  EXPECT_EQ(&first, ime->getAttachedDelegate());

  first.canDetach = true;
  // Drops the entry from the first attach, so that only the detach and attach pair is compared.
  log.clear();
  EXPECT_TRUE(first.attachWithIME()) << "re-attaching detaches first";
  EXPECT_EQ((std::vector<std::string>{"first.detached", "first.attached"}), log);

  EXPECT_FALSE(second.detachWithIME()) << "not the attached one";
  EXPECT_TRUE(first.detachWithIME());
  EXPECT_EQ(nullptr, ime->getAttachedDelegate());
  EXPECT_EQ("", ime->getContentText());
}

TEST(IMEDispatcher, DestroyingTheAttachedDelegateDropsLaterText) {
  // Declared outside the block so that it can still be read once the field is gone.
  std::vector<std::string> log;
  ge::IMEDispatcher* ime = ge::IMEDispatcher::sharedDispatcher();
  {
    TextField field(&log, "field");
    ASSERT_TRUE(field.attachWithIME());
    EXPECT_TRUE(ime->isListed(&field));
  }
  // Destruction must clear the dispatcher's pointer, or the two calls below would reach a dead
  // object.
  EXPECT_EQ(nullptr, ime->getAttachedDelegate());
  ime->dispatchInsertText("x", 1);  // nobody to receive it
  ime->dispatchDeleteBackward();
  EXPECT_EQ((std::vector<std::string>{"field.attached"}), log) << "no didDetach on destruction";
}

}  // namespace
