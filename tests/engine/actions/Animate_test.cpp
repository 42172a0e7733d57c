/*
 * Checks how Animate maps progress to sprite frames, loops, display events, reversal and
 * restoring, and how the flip actions treat sprites and plain nodes. The fixture builds a
 * three-frame animation and remembers its frames, so that shown() can tell by pointer which one a
 * sprite displays. Most tests feed progress values straight into update(), and the rest run the
 * action to its end through runFixed().
 */
#include "engine/actions/Animate.h"

#include <gtest/gtest.h>

#include <vector>

#include "ActionTestSupport.h"
#include "engine/2d/Animation.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/actions/ActionInstant.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"

using namespace ge;

class SpriteActions : public zxtest::NodeActionTest {
 protected:
  // The sprites look up their programs without a GL context; a later drawing test of this
  // program must build the caches anew.
  void TearDown() override {
    // The base teardown drains the pool, and with it the sprites, before the program caches they
    // looked up are destroyed.
    zxtest::NodeActionTest::TearDown();
    GLProgramStateCache::destroyInstance();
    GLProgramCache::destroyInstance();
  }
  // Frames of 1, 1 and 2 units at 0.1 s; the middle and last carry user information.
  Animation* animation(unsigned int loops, bool restore) {
    Vector<AnimationFrame*> frames;
    const float units[] = {1, 1, 2};
    for (int i = 0; i < 3; ++i) {
      // The frames need no texture; the differing x only tells their rectangles apart. The array
      // holds plain pointers that take no reference, so they are good only while the frames live.
      sprites[i] = SpriteFrame::createWithTexture(nullptr, Rect(static_cast<float>(i), 0, 1, 1));
      ValueMap info;
      if (i > 0) info["frame"] = Value(i);
      frames.pushBack(AnimationFrame::create(sprites[i], units[i], info));
    }
    Animation* a = Animation::create(frames, 0.1f, loops);
    a->setRestoreOriginalFrame(restore);
    return a;
  }
  // Gives -1 when the sprite shows a frame that is not from the latest animation() call, since
  // each call overwrites the array.
  int shown(Sprite* s) const {
    for (int i = 0; i < 3; ++i)
      if (s->getSpriteFrame() == sprites[i]) return i;
    return -1;
  }
  SpriteFrame* sprites[3] = {};
};

TEST_F(SpriteActions, FramesFollowTheirShareOfTheTime) {
  Sprite* s = Sprite::create();
  Animate* anim = Animate::create(animation(1, false));
  EXPECT_FLOAT_EQ(0.4f, anim->getDuration());
  anim->startWithTarget(s);
  // With 4 units in all, the frames begin at 0, 1/4 and 2/4 of the time, so 0.49 is still frame 1
  // and 0.5 is already frame 2.
  static const struct { float t; int frame; } cases[] = {
      {0, 0}, {0.2f, 0}, {0.25f, 1}, {0.49f, 1}, {0.5f, 2}, {1, 2}};
  for (const auto& c : cases) {
    anim->update(c.t);
    EXPECT_EQ(c.frame, shown(s)) << c.t;
    EXPECT_EQ(c.frame, anim->getCurrentFrameIndex()) << c.t;
  }
}

TEST_F(SpriteActions, SecondLoopStartsAgainAtFrameZero) {
  Sprite* s = Sprite::create();
  Animate* anim = Animate::create(animation(2, false));
  // Two loops of 0.4 s. Progress covers both, so 0.3 is 0.6 of the first loop (frame 2), 0.5 is
  // the start of the second (frame 0) and 0.9 is 0.8 of it (frame 2).
  EXPECT_FLOAT_EQ(0.8f, anim->getDuration());
  anim->startWithTarget(s);
  anim->update(0);
  anim->update(0.3f);
  EXPECT_EQ(2, shown(s));
  anim->update(0.5f);
  EXPECT_EQ(0, shown(s));
  anim->update(0.9f);
  EXPECT_EQ(2, shown(s));
}

TEST_F(SpriteActions, JumpShowsAndAnnouncesEveryFramePassed) {
  EventDispatcher* dispatcher = connectEventDispatcher();
  dispatcher->setEnabled(true);
  std::vector<int> announced;
  Node* seenTarget = nullptr;
  auto* listener = EventListenerCustom::create("GEAnimationFrameDisplayedNotification", [&](EventCustom* e) {
    auto* info = static_cast<Animate::FrameDisplayedEventInfo*>(e->getUserData());
    seenTarget = info->target;
    // Reads the entry without a check, which holds because frame 0, the one without user
    // information, is not announced.
    announced.push_back(info->userInfo->at("frame").asInt());
  });
  dispatcher->addEventListenerWithFixedPriority(listener, 1);
  Sprite* s = Sprite::create();
  Animate* anim = Animate::create(animation(1, false));
  anim->startWithTarget(s);
  anim->update(0.1f);
  // Going from 0.1 to 0.6 skips the whole span of frame 1 (0.25 to 0.5), yet frame 1 must still be
  // announced, and before frame 2.
  anim->update(0.6f);
  EXPECT_EQ(2, shown(s));
  EXPECT_EQ((std::vector<int>{1, 2}), announced);
  EXPECT_EQ(s, seenTarget);
  // The listener's lambda refers to locals of this test, so it has to be gone before they are.
  dispatcher->removeEventListener(listener);
  disconnectEventDispatcher();
}

TEST_F(SpriteActions, RestoreFlagPutsTheOriginalFrameBack) {
  for (bool restore : {true, false}) {
    Sprite* s = Sprite::create();
    SpriteFrame* before = SpriteFrame::createWithTexture(nullptr, Rect(5, 0, 1, 1));
    s->setSpriteFrame(before);
    // runFixed() stops the action once it is done, so the sprite is looked at after stop(), when
    // the original frame must be back.
    zxtest::runFixed(Animate::create(animation(1, restore)), s, 0.1f, 100);
    if (restore) EXPECT_EQ(before, s->getSpriteFrame());
    else EXPECT_EQ(2, shown(s));
  }
}

TEST_F(SpriteActions, ReversePlaysTheFramesBackwardsWithTheirOwnUnits) {
  Animate* back = Animate::create(animation(1, true))->reverse();
  const auto& frames = back->getAnimation()->getFrames();
  ASSERT_EQ(3, frames.size());
  // The units 1, 1, 2 become 2, 1, 1: each frame takes its own delay along to its new place.
  EXPECT_EQ(2, frames.at(0)->getDelayUnits());
  EXPECT_EQ(1, frames.at(2)->getDelayUnits());
  EXPECT_TRUE(back->getAnimation()->getRestoreOriginalFrame());
  Sprite* s = Sprite::create();
  back->startWithTarget(s);
  back->update(0);
  EXPECT_EQ(2, frames.at(0)->getUserInfo().at("frame").asInt());
}

TEST_F(SpriteActions, NonSpriteTargetsAreLeftAlone) {
  Node* plain = node();
  // A full run, stop() included, so the restore step meets a target that is not a sprite too.
  zxtest::runFixed(Animate::create(animation(1, true)), plain, 0.1f, 100);
  zxtest::runFixed(FlipX::create(true), plain, 0.1f, 1);
  Sprite* s = Sprite::create();
  zxtest::runFixed(FlipX::create(true), s, 0.1f, 1);
  // The reverse of a flip sets the opposite value, so this one sets the y flip to false.
  zxtest::runFixed(FlipY::create(true)->reverse(), s, 0.1f, 1);
  EXPECT_TRUE(s->isFlippedX());
  EXPECT_FALSE(s->isFlippedY());
  zxtest::runFixed(FlipX::create(true)->reverse(), s, 0.1f, 1);
  EXPECT_FALSE(s->isFlippedX());
}
