// Animation lists played by the Animate action: which frame a sprite shows at each progress.
#include "engine/actions/Animate.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/2d/Animation.h"
#include "engine/2d/AnimationCache.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/2d/SpriteSheets.h"

namespace {

// Checks the frame choice of an Animate action by driving it by hand: each test takes an animation
// from the cache, starts an action on a sprite and calls update with a progress from 0 to 1
// instead of letting time pass. After each step the sprite's frame must be the object that the
// frame cache holds under the expected name. The fixture fills the two caches from the sheets and
// lists on disk before a test, and both are destroyed after it because they are singletons that
// would carry entries into the next one.
class AnimateList : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    dir = zxtest::spriteSheetDir();
    ASSERT_FALSE(dir.empty());
    // The sheets without textures: the frames are what the animations look up.
    frames = ge::SpriteFrameCache::getInstance();
    // The cast gives the null a type, which settles the overload that takes a texture.
    frames->addSpriteFramesWithFile(dir + "/sheet3.plist", static_cast<ge::Texture2D*>(nullptr));
    frames->addSpriteFramesWithFile(dir + "/sheet2.plist", static_cast<ge::Texture2D*>(nullptr));
    ge::FileUtils* files = ge::FileUtils::getInstance();
    // The frames are cached by now, so the names in the lists can be resolved.
    ge::AnimationCache::getInstance()->addAnimationsWithDictionary(
        files->getValueMapFromFile(dir + "/anim1.plist"), dir + "/anim1.plist");
    ge::AnimationCache::getInstance()->addAnimationsWithDictionary(
        files->getValueMapFromFile(dir + "/anim2.plist"), dir + "/anim2.plist");
  }
  void TearDown() override {
    ge::AnimationCache::destroyInstance();
    ge::SpriteFrameCache::destroyInstance();
    SceneGraphTest::TearDown();
    // Program states refer to programs, so their cache goes first.
    ge::GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
  }
  std::string dir;
  // Borrowed from the singleton; not to be used once TearDown has destroyed the cache.
  ge::SpriteFrameCache* frames = nullptr;
};

TEST_F(AnimateList, FrameAtProgress) {
  ge::Animation* run = ge::AnimationCache::getInstance()->getAnimation("run");
  ASSERT_NE(nullptr, run);
  // a for 1 unit, d for 2, a again (through the alias first.png) for 1: splits 0, .25, .75.
  static const struct { float t; const char* frame; int index; } table[] = {
      {0.0f, "a.png", 0},  {0.2f, "a.png", 0},  {0.25f, "d.png", 1}, {0.5f, "d.png", 1},
      {0.74f, "d.png", 1}, {0.75f, "a.png", 2}, {0.99f, "a.png", 2}, {1.0f, "a.png", 2},
  };
  // The animation has no c.png, so the check after stop can tell a restored frame from a played
  // one.
  ge::Sprite* sprite = ge::Sprite::createWithSpriteFrameName("c.png");
  ASSERT_NE(nullptr, sprite);
  ge::Animate* animate = ge::Animate::create(run);
  // The list spans 1 + 2 + 1 = 4 units, which makes a unit 0.1 s.
  EXPECT_FLOAT_EQ(0.4f, animate->getDuration());
  animate->startWithTarget(sprite);
  ge::getEventDispatcher()->setEnabled(true);  // the director enables it once it runs
  int announced = 0;
  std::string step;
  // The callback captures locals by reference, so the listener has to be removed before the test
  // returns.
  ge::EventListenerCustom* listener = ge::getEventDispatcher()->addCustomEventListener(
      "GEAnimationFrameDisplayedNotification", [&](ge::EventCustom* event) {
        auto* info = static_cast<ge::Animate::FrameDisplayedEventInfo*>(event->getUserData());
        ++announced;
        EXPECT_EQ(sprite, info->target);
        step = info->userInfo->at("step").asString();
      });
  for (const auto& row : table) {
    animate->update(row.t);
    EXPECT_EQ(frames->getSpriteFrameByName(row.frame), sprite->getSpriteFrame()) << row.t;
    // Entries 0 and 2 both show a.png; only the index tells them apart.
    EXPECT_EQ(row.index, animate->getCurrentFrameIndex()) << row.t;
  }
  // Eight updates land on three entries, each at least twice, so repeated updates within an entry
  // must not announce it again.
  EXPECT_EQ(1, announced) << "only the frame with user data is announced, once";
  EXPECT_EQ("left", step);
  // The animation restores the frame the sprite showed before it started.
  animate->stop();
  EXPECT_EQ(frames->getSpriteFrameByName("c.png"), sprite->getSpriteFrame());
  ge::getEventDispatcher()->removeEventListener(listener);
}

TEST_F(AnimateList, LoopsRestartTheFrames) {
  ge::Animation* walk = ge::AnimationCache::getInstance()->getAnimation("walk");
  ASSERT_NE(nullptr, walk);
  // The loop count is set on a clone, which leaves the cached animation's own count alone.
  ge::Animation* twice = walk->clone();
  twice->setLoops(2);
  ge::Animate* animate = ge::Animate::create(twice);
  EXPECT_FLOAT_EQ(0.6f, animate->getDuration());
  ge::Sprite* sprite = ge::Sprite::createWithSpriteFrameName("d.png");
  animate->startWithTarget(sprite);
  // Progress spans both passes: 0.7 x 2 = 1.4, so the second pass is 0.4 through, which falls in
  // the middle third, b.png.
  static const struct { float t; const char* frame; } table[] = {
      {0.0f, "a.png"}, {0.2f, "b.png"}, {0.4f, "c.png"},   // first pass, a third each
      {0.5f, "a.png"}, {0.7f, "b.png"}, {0.9f, "c.png"},   // second pass
  };
  for (const auto& row : table) {
    animate->update(row.t);
    EXPECT_EQ(frames->getSpriteFrameByName(row.frame), sprite->getSpriteFrame()) << row.t;
  }
  animate->stop();
  // The sprite began with d.png, so a restoring animation would show that here.
  EXPECT_EQ(frames->getSpriteFrameByName("c.png"), sprite->getSpriteFrame())
      << "format 1 animations keep the last frame";
  // Started again, it plays from its first frame.
  animate->startWithTarget(sprite);
  // 0.2 x 2 = 0.4 of the first pass; a position left from the earlier run, which ended on c.png,
  // must not carry over.
  animate->update(0.2f);
  EXPECT_EQ(frames->getSpriteFrameByName("b.png"), sprite->getSpriteFrame());
}

}  // namespace
