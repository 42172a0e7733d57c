// The frame-keeping helper over real sheets (without textures): references taken once per
// sheet path and given back exactly.
#include "engine/editor-support/SpriteFrameCacheHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/2d/SpriteSheets.h"
#include "tests/support/TempDir.h"

namespace {

using studio::SpriteFrameCacheHelper;

// sheet2 names these frames; sheet0 only the first four.
const std::vector<std::string> kFrames = {"a.png", "b.png", "c.png", "d.png", "panel.9.png",
                                          "knob.9.png"};

class FrameHelper : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    ASSERT_FALSE(zxtest::spriteSheetDir().empty());
    ASSERT_TRUE(zxtest::readFile(zxtest::spriteSheetDir() + "/sheet2.plist", &sheet2));
    ASSERT_TRUE(zxtest::readFile(zxtest::spriteSheetDir() + "/sheet0.plist", &sheet0));
    ASSERT_TRUE(zxtest::writeFile(sheet, sheet2));
    cache = ge::SpriteFrameCache::getInstance();
    cache->addSpriteFramesWithFile(sheet, static_cast<ge::Texture2D*>(nullptr));
    drainPool();  // the frames' creation references
    for (const std::string& name : kFrames) {
      ge::SpriteFrame* frame = cache->getSpriteFrameByName(name);
      ASSERT_NE(frame, nullptr) << name;
      frame->retain();  // ours, so counts can be read after the cache lets go
      frames.push_back(frame);
    }
  }
  void TearDown() override {
    SpriteFrameCacheHelper::purge();
    for (ge::SpriteFrame* frame : frames) frame->release();
    ge::SpriteFrameCache::destroyInstance();
    SceneGraphTest::TearDown();
  }
  // Each frame's count beyond the cache's and ours.
  std::vector<int> held() const {
    std::vector<int> extra;
    for (ge::SpriteFrame* frame : frames) {
      const bool cached = cache->getSpriteFrameByName(kFrames[extra.size()]) == frame;
      extra.push_back(static_cast<int>(frame->getReferenceCount()) - 1 - (cached ? 1 : 0));
    }
    return extra;
  }

  zxtest::TempDir dir;
  const std::string sheet = dir.file("sheet.plist");
  std::string sheet0, sheet2;
  ge::SpriteFrameCache* cache = nullptr;
  std::vector<ge::SpriteFrame*> frames;
};

TEST_F(FrameHelper, EachSheetPathIsHeldOnce) {
  SpriteFrameCacheHelper* helper = SpriteFrameCacheHelper::getInstance();
  helper->retainSpriteFrames(sheet);
  helper->retainSpriteFrames(sheet);
  EXPECT_EQ(held(), std::vector<int>(6, 1));
  // Another spelling of the same file is another entry.
  helper->retainSpriteFrames(dir.path() + "/./sheet.plist");
  EXPECT_EQ(held(), std::vector<int>(6, 2));
  helper->releaseSpriteFrames(dir.path() + "/./sheet.plist");
  helper->releaseSpriteFrames(dir.path() + "/./sheet.plist");  // gone already: nothing
  helper->releaseSpriteFrames(dir.file("never.plist"));
  EXPECT_EQ(held(), std::vector<int>(6, 1));
  helper->releaseSpriteFrames(sheet);
  EXPECT_EQ(held(), std::vector<int>(6, 0));
}

TEST_F(FrameHelper, RemovingGivesBackWhatWasTakenEvenAfterTheSheetChanged) {
  SpriteFrameCacheHelper* helper = SpriteFrameCacheHelper::getInstance();
  helper->retainSpriteFrames(sheet);
  // The file now names only four of the six frames.
  ASSERT_TRUE(zxtest::writeFile(sheet, sheet0));
  helper->removeSpriteFrameFromFile(sheet);
  // The cache dropped the four it still found; the helper gave back all six.
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool stillCached = i >= 4;
    EXPECT_EQ(cache->getSpriteFrameByName(kFrames[i]) != nullptr, stillCached) << kFrames[i];
    EXPECT_EQ(frames[i]->getReferenceCount(), stillCached ? 2u : 1u) << kFrames[i];
  }
}

TEST_F(FrameHelper, UnknownFramesAndUnreadableSheetsHoldNothing) {
  SpriteFrameCacheHelper* helper = SpriteFrameCacheHelper::getInstance();
  // Frames the cache does not know are null entries; a missing or damaged sheet is empty.
  cache->removeSpriteFrames();
  helper->retainSpriteFrames(sheet);
  ASSERT_TRUE(zxtest::writeFile(dir.file("bad.plist"), "<plist><dict><key>frames</key>"));
  helper->retainSpriteFrames(dir.file("bad.plist"));
  helper->retainSpriteFrames(dir.file("missing.plist"));
  for (ge::SpriteFrame* frame : frames) EXPECT_EQ(frame->getReferenceCount(), 1u);
  helper->releaseSpriteFrames(sheet);
  helper->releaseSpriteFrames(dir.file("bad.plist"));
  for (ge::SpriteFrame* frame : frames) EXPECT_EQ(frame->getReferenceCount(), 1u);
}

TEST_F(FrameHelper, PurgeGivesBackTheReferencesStillHeld) {
  SpriteFrameCacheHelper::getInstance()->retainSpriteFrames(sheet);
  EXPECT_EQ(held(), std::vector<int>(6, 1));
  SpriteFrameCacheHelper::purge();
  EXPECT_EQ(held(), std::vector<int>(6, 0));
  // A later use starts afresh.
  SpriteFrameCacheHelper::getInstance()->retainSpriteFrames(sheet);
  EXPECT_EQ(held(), std::vector<int>(6, 1));
}

}  // namespace
