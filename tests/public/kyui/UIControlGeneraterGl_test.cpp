/*
 * Loads generated pictures into image views and sprites through panels and checks their order,
 * size and scale, then checks the controls and wrapped texts that panels make. A load that cannot
 * be applied at once becomes a job in the one shared UIControlGeneraterThread, which holds a
 * reference to its target until the job is applied or dropped. Pictures land while the test pumps
 * frames, so a check queues its loads, pumps with pumpUntil or drainPictures, and only then reads
 * the results. Targets that must outlive the autorelease pool are retained by the test and
 * released at its end.
 */
#include "public/kyui/UIControlGenerater.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyButton.h"
#include "public/kyui/KyImage.h"
#include "public/kyui/KyText.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyScene.h"
#include "public/kyui/UIControlGeneraterThread.h"
#include "tests/public/kyui/KyControlsFixture.h"

namespace {

using KyUI::UIControlGeneraterThread;
using kytest::Panel;

class UIControlGeneraterGl : public kytest::KyControlsGlTest {
 protected:
  // The caller owns one reference and must release it. Once the pool has let go of its own, the
  // count is 1 plus whatever jobs still hold, which the reference checks rely on.
  static ge::ui::ImageView* newView() {
    ge::ui::ImageView* view = ge::ui::ImageView::create();
    view->retain();
    return view;
  }
  static std::string sizeOf(ge::ui::ImageView* view) {
    return zxtest::sizeText(view->getVirtualRendererSize());
  }
  // A view has no renderer width until a picture is applied. The 5x3 placeholder counts as loaded
  // too, so a missing file does not look like a job still waiting.
  static bool loaded(ge::ui::ImageView* view) {
    return view->getVirtualRendererSize().width > 0;
  }
};

// Picture i is (8 + i % 20) x (8 + i / 20); every 25th path names no file.
TEST_F(UIControlGeneraterGl, TwoHundredThumbnailsArriveInQueueOrderWithPlaceholders) {
  constexpr int kCount = 200;
  std::vector<std::string> paths;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "thumb" + std::to_string(i) + ".png";
    // Missing files are 7, 32, 57 and so on up to 182. The other sizes run from 8x8 to 27x17
    // without a repeat, so a picture in the wrong view shows up, and none can be mistaken for the
    // 5x3 placeholder.
    paths.push_back(i % 25 == 7 ? "absent" + name : writePicture(name, 8 + i % 20, 8 + i / 20));
  }
  Panel* panel = Panel::create();
  scene->addChild(panel);
  std::vector<ge::ui::ImageView*> views;
  for (int i = 0; i < kCount; ++i) {
    views.push_back(newView());
    // The count is read just before the load, so the check does not depend on whether the pool
    // still holds its reference.
    const unsigned before = views.back()->getReferenceCount();
    panel->loadImageAsync(views.back(), paths[i]);
    EXPECT_EQ(before + 1, views.back()->getReferenceCount()) << "the job holds the view";
  }
  // In queue order the loaded views form an unbroken run from the first. With 0 and 1 loaded, 2
  // empty and 3 loaded, the gap is set at 2 and 3 is recorded. The first break found is kept, as
  // later scans stop at once.
  int outOfOrder = -1;
  auto prefixHolds = [&] {
    bool gap = false;
    for (int i = 0; i < kCount && outOfOrder < 0; ++i) {
      if (!loaded(views[i])) gap = true;
      else if (gap) outOfOrder = i;
    }
  };
  // If the order holds, the last view is the last to load, so waiting for it covers all of them; a
  // recorded break ends the wait early.
  ASSERT_TRUE(pumpUntil([&] { return loaded(views.back()) || outOfOrder >= 0; }, 120.0,
                        prefixHolds));
  EXPECT_EQ(-1, outOfOrder) << "picture applied before an earlier one";
  for (int i = 0; i < kCount; ++i) {
    const std::string want = i % 25 == 7 ? "5x3" : std::to_string(8 + i % 20) + "x" +
                                                      std::to_string(8 + i / 20);
    EXPECT_EQ(want, sizeOf(views[i])) << paths[i];
    // Only the reference from newView is left, so the job gave its own back, for a placeholder as
    // well as for a real picture.
    EXPECT_EQ(1u, views[i]->getReferenceCount()) << paths[i];
    views[i]->release();
  }
  EXPECT_EQ(0u, UIControlGeneraterThread::getInstance()->TEST_pendingJobs());
}

// Jobs of a destroyed panel are dropped with their retains; the other panel's keep
// their order. Only the job already handed to the texture cache may still land.
TEST_F(UIControlGeneraterGl, DestroyingAPanelDropsItsQueuedJobs) {
  constexpr int kEach = 12;
  Panel* gone = Panel::create();
  // Keeps the panel alive while frames run, so that its life ends exactly at the release further
  // down.
  gone->retain();
  Panel* stays = Panel::create();
  stays->retain();
  std::vector<ge::ui::ImageView*> goneViews, staying;
  for (int i = 0; i < kEach; ++i) {
    const std::string a = writePicture("a" + std::to_string(i) + ".png", 10, 10 + i);
    const std::string b = writePicture("b" + std::to_string(i) + ".png", 20, 10 + i);
    // The two panels take turns in the queue: a0, b0, a1, b1 and so on. Width 10 or 20 tells the
    // panel, and the height tells the picture.
    goneViews.push_back(newView());
    gone->loadImageAsync(goneViews.back(), a);
    staying.push_back(newView());
    stays->loadImageAsync(staying.back(), b);
  }
  // When b1 has landed, a0 and a1 have landed before it, and a2, next in the queue, may already be
  // with the texture cache. This is why views 0 to 2 of the destroyed panel may be loaded, at most
  // 3, and no later one.
  ASSERT_TRUE(pumpUntil([&] { return loaded(staying[1]); }, 20.0));
  gone->release();  // its generator dies with it
  ASSERT_TRUE(drainPictures());
  int goneLoaded = 0;
  for (int i = 0; i < kEach; ++i) {
    if (loaded(goneViews[i])) {
      ++goneLoaded;
      EXPECT_LE(i, 2) << "a queued job of the destroyed panel was applied";
    }
    EXPECT_EQ("20x" + std::to_string(10 + i), sizeOf(staying[i]));
    // Dropped jobs must return their references just as finished ones do, so the count is 1
    // whether or not the picture arrived.
    EXPECT_EQ(1u, goneViews[i]->getReferenceCount());
    EXPECT_EQ(1u, staying[i]->getReferenceCount());
    goneViews[i]->release();
    staying[i]->release();
  }
  EXPECT_LE(goneLoaded, 3);
  stays->release();
}

// Scenes and panels of the library are generators themselves: a panel's queued pictures
// go with it.
TEST_F(UIControlGeneraterGl, ScenesAndPanelsAreGenerators) {
  static_assert(std::is_base_of<KyUI::UIControlGenerater, KyUI::KyLayout>::value, "panel");
  static_assert(std::is_base_of<KyUI::UIControlGenerater, KyUI::KyScene>::value, "scene");
  KyUI::KyLayout* panel = KyUI::KyLayout::create();  // held by the pool alone
  KyUI::KyScene* other = KyUI::KyScene::create();
  EXPECT_NE(panel->getGeneratorId(), other->getGeneratorId());
  // Nothing is handed to the texture cache while no frame runs: both jobs wait queued.
  ge::ui::ImageView* first = newView();
  panel->loadImageAsync(first, writePicture("p1.png", 6, 6));
  ge::ui::ImageView* second = newView();
  panel->loadImageAsync(second, writePicture("p2.png", 7, 7));
  const size_t queued = UIControlGeneraterThread::getInstance()->TEST_pendingJobs();
  EXPECT_GE(queued, 1u);
  // This also takes the pool's references to the two views, which live on through the retain in
  // newView. The empty queue is checked before any frame runs, so the jobs were dropped and not
  // carried out.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // the panel goes
  EXPECT_EQ(0u, UIControlGeneraterThread::getInstance()->TEST_pendingJobs());
  // Gives a picture that is still on its way the chance to land, so that the empty second view
  // means something.
  ASSERT_TRUE(drainPictures());
  EXPECT_FALSE(loaded(second));
  EXPECT_EQ(1u, second->getReferenceCount());
  first->release();
  second->release();
}

TEST_F(UIControlGeneraterGl, IdsAreNewForEveryGenerator) {
  Panel* a = Panel::create();
  Panel* b = Panel::create();
  EXPECT_GE(a->getGeneratorId(), 2);
  // The ids are consecutive only because no other generator is created between the two panels.
  EXPECT_EQ(a->getGeneratorId() + 1, b->getGeneratorId());
}

// Fit scales: m = min(fit w / w, fit h / h), whatever the fit size; the placeholder is
// never enlarged; the sprite's factor stretches only x.
TEST_F(UIControlGeneraterGl, FitModesScaleAsTheirSizesSay) {
  Panel* panel = Panel::create();
  scene->addChild(panel);
  const std::string wide = writePicture("wide.png", 40, 20);
  const std::string tall = writePicture("tall.png", 50, 200);
  // The 40x20 picture in 10x10 gives min(0.25, 0.5) = 0.25. The 5x3 placeholder in 2x2 gives
  // min(0.4, 0.67) = 0.4, but in 100x100 its factor 20 is held at 1. A width of -8 gives -8 / 40 =
  // -0.2, which is below 20 / 20 and is kept with its sign.
  struct Case {
    const char* path;
    float fitW, fitH, scale;
  };
  // A size of no area fits nothing: its factor, 0 or below, is the scale too.
  const Case viewCases[] = {{"wide.png", 10, 10, 0.25f},  {"missing.png", 100, 100, 1.0f},
                            {"missing.png", 2, 2, 0.4f},  {"wide.png", 0, 10, 0.0f},
                            {"wide.png", -8, 20, -0.2f}, {"missing.png", 0, 0, 0.0f}};
  std::vector<ge::ui::ImageView*> views;
  for (const Case& c : viewCases) {
    views.push_back(newView());
    panel->loadImageAsync(views.back(), c.path, ge::Size(c.fitW, c.fitH));
  }
  ge::Sprite* sprite = ge::Sprite::create();
  sprite->retain();
  // The 50x200 picture in 100x100 gives min(2, 0.5) = 0.5; the factor 2 then makes x 1.0 and
  // leaves y at 0.5.
  panel->loadSpriteAsync(sprite, tall, ge::Size(100, 100), 2.0f);
  ge::Sprite* missingSprite = ge::Sprite::create();
  missingSprite->retain();
  panel->loadSpriteAsync(missingSprite, "missing.png", ge::Size(2, 2), 3.0f);
  ASSERT_TRUE(drainPictures());
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_FLOAT_EQ(viewCases[i].scale, views[i]->getScale()) << viewCases[i].path;
    views[i]->release();
  }
  EXPECT_FLOAT_EQ(1.0f, sprite->getScaleX());
  EXPECT_FLOAT_EQ(0.5f, sprite->getScaleY());
  EXPECT_EQ("50x200", zxtest::sizeText(sprite->getTextureRect().size));
  // The factor is applied after the fit, so x becomes 3 * 0.4 = 1.2 although the placeholder's own
  // fit scale stays at or below 1.
  EXPECT_FLOAT_EQ(3.0f * 0.4f, missingSprite->getScaleX());
  EXPECT_FLOAT_EQ(0.4f, missingSprite->getScaleY());
  EXPECT_EQ("5x3", zxtest::sizeText(missingSprite->getTextureRect().size));

  // Now cached: the fit forms apply at once, the plain image form still queues.
  ge::Sprite* again = ge::Sprite::create();
  // The scale is read back before any frame runs, so this sprite needs no retain of its own.
  panel->loadSpriteAsync(again, tall, ge::Size(100, 100), 1.0f);
  EXPECT_FLOAT_EQ(0.5f, again->getScaleX());
  ge::ui::ImageView* now = newView();
  panel->loadImageAsync(now, wide, ge::Size(20, 20));
  EXPECT_FLOAT_EQ(0.5f, now->getScale());
  ge::ui::ImageView* queued = newView();
  panel->loadImageAsync(queued, wide);
  EXPECT_FALSE(loaded(queued));
  // Exactly one job waits, which also shows that the two fit loads above queued nothing.
  EXPECT_EQ(1u, UIControlGeneraterThread::getInstance()->TEST_pendingJobs());
  ASSERT_TRUE(drainPictures());
  EXPECT_EQ("40x20", sizeOf(queued));
  sprite->release();
  missingSprite->release();
  now->release();
  queued->release();
}

TEST_F(UIControlGeneraterGl, TheLaterJobForOneTargetWins) {
  Panel* panel = Panel::create();
  // The panel is in no scene, so without this the pool would hold its only reference, and its
  // queued jobs would be dropped with it.
  panel->retain();
  ge::ui::ImageView* view = newView();
  panel->loadImageAsync(view, writePicture("first.png", 11, 11));
  panel->loadImageAsync(view, writePicture("second.png", 12, 13));
  ASSERT_TRUE(drainPictures());
  // Both jobs run in queue order on the same view, and the second picture replaces the first.
  EXPECT_EQ("12x13", sizeOf(view));
  view->release();
  panel->release();
}

// The set-up: zero size keeps the texture's; a larger size with insets is nine-slice,
// otherwise content adaptation goes off; the asynchronous form has its size at once.
TEST_F(UIControlGeneraterGl, ImageViewSetUpFollowsSizeAndInsets) {
  const std::string file = writePicture("box.png", 20, 20);
  const ge::Rect insets(5, 5, 10, 10);
  Panel* panel = Panel::create();
  panel->retain();
  struct Case {
    ge::Rect textureRect;
    ge::Size size;
    ge::Rect insets;
    bool scale9;
    const char* content;
  };
  // The picture is 20x20. Nine-slice needs both insets and a size above the texture's: 40x40
  // without insets stays plain, and so does 8x8 with insets, as it is smaller than its 10x10
  // texture part.
  const Case cases[] = {
      {ge::Rect::ZERO, ge::Size::ZERO, insets, false, "20x20"},
      {ge::Rect::ZERO, ge::Size(40, 40), insets, true, "40x40"},
      {ge::Rect::ZERO, ge::Size(40, 40), ge::Rect::ZERO, false, "40x40"},
      {ge::Rect(0, 0, 10, 10), ge::Size(8, 8), insets, false, "8x8"},
  };
  for (const Case& c : cases) {
    KyUI::KyImage* image = panel->createImageView(file, ge::Vec2(3, 4), ge::Vec2(0.5f, 0.5f),
                                                  c.textureRect, c.size, c.insets);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(c.scale9, image->isScale9Enabled()) << c.content;
    EXPECT_EQ(c.content, zxtest::sizeText(image->getContentSize()));
    EXPECT_EQ(ge::Vec2(3, 4), image->getPosition());
    EXPECT_EQ(image, image->getControlNode());
  }
  KyUI::KyImage* later = panel->createImageViewAsync(file, ge::Vec2(1, 2), ge::Size(40, 30),
                                                     ge::Vec2(0, 0), insets);
  later->retain();
  // The content size is the one asked for and is there before the picture, so a layout can use it
  // at once; the renderer size stays empty until the load is done.
  EXPECT_EQ("40x30", zxtest::sizeText(later->getContentSize()));
  EXPECT_FALSE(loaded(later));
  ASSERT_TRUE(drainPictures());
  EXPECT_TRUE(later->isScale9Enabled());
  // The renderer reports the picture's own 20x20, while the content size must still be 40x30: the
  // arriving picture may not resize the control.
  EXPECT_EQ("20x20", sizeOf(later));
  EXPECT_EQ("40x30", zxtest::sizeText(later->getContentSize()));
  later->release();
  panel->release();
}

TEST_F(UIControlGeneraterGl, SpinnerIsMadeOnceAndOnlyMoved) {
  writePicture("UIRes/rotation.png", 16, 16);
  Panel* panel = Panel::create();
  panel->retain();
  ge::Node* node = ge::Node::create();
  node->setLocalZOrder(7);
  scene->addChild(node);
  ge::Node* first = panel->showWaitNode(node, ge::Vec2(10, 10));
  ASSERT_NE(nullptr, first);
  ge::Node* second = panel->showWaitNode(node, ge::Vec2(30, 40));
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, node->getChildrenCount());
  EXPECT_EQ(first, panel->getWaitNode(node));
  EXPECT_EQ(ge::Vec2(30, 40), first->getPosition());
  // The spinner's order is the node's own 7 plus 100. A node left at order 0 could not show that
  // its order is added.
  EXPECT_EQ(107, first->getLocalZOrder());
  EXPECT_FLOAT_EQ(0.3f, first->getScale());
  const float before = first->getRotation();
  frames(scene, 3);
  EXPECT_NE(before, first->getRotation()) << "the spinner turns";
  // Hiding keeps the spinner as a child, so getWaitNode still finds the same node afterwards.
  panel->hideWaitNode(node);
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(first, panel->getWaitNode(node));
  panel->release();
}

// Independent answer: widths measured by a label of the same font.
TEST_F(UIControlGeneraterGl, WrapTextBreaksBetweenWholeCharacters) {
  Panel* panel = Panel::create();
  panel->retain();
  // Measures with the size that is passed to wrapText, so the limits follow whatever system font
  // the machine has. The width is cut to a whole number because wrapText takes an int limit.
  auto width = [](const std::string& text) {
    ge::Label* label = ge::Label::createWithSystemFont(text, "", 20.0f);
    return static_cast<int>(label->getContentSize().width);
  };
  struct Case {
    std::string text;
    int limit;
    int lines;
    std::string result;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // The result is the number of lines, and the breaks are written into the text itself. Empty text
  // has 0 lines, and a newline at the end opens no second line, so "a\n" counts as 1.
  const Case cases[] = {
      {"ab\ncd", 1000, 2, "ab\ncd"},
      {"", 1000, 0, ""},
      {"abc", 1000, 1, "abc"},
      {"aaaaaa", width("aaa"), 2, "aaa\naaa"},
      {"a\n", 1000, 1, "a\n"},
  };
  for (const Case& c : cases) {
    // wrapText changes its argument, so it gets a copy and the failure messages can still show the
    // input.
    std::string text = c.text;
    EXPECT_EQ(c.lines, panel->wrapText(text, c.limit, 20.0f)) << c.text;
    EXPECT_EQ(c.result, text) << c.text;
  }
  std::string emoji = smile + smile + smile + smile + smile;
  const int lines = panel->wrapText(emoji, width(smile + smile), 20.0f);
  EXPECT_GE(lines, 2);
  std::string joined;
  size_t start = 0;
  // The last piece has no newline after it: find returns npos, but start is still inside the text,
  // so the loop runs once more with end set to the text's size. The step to end + 1 then passes
  // the size and ends the loop.
  for (size_t end; (end = emoji.find('\n', start)) != std::string::npos || start < emoji.size();
       start = end + 1) {
    if (end == std::string::npos) end = emoji.size();
    const std::string line = emoji.substr(start, end - start);
    // Each character is 4 bytes long, so a break inside one would leave a line whose length is no
    // multiple of 4.
    EXPECT_EQ(0u, line.size() % smile.size()) << "a line holds part of a character";
    joined += line;
  }
  // With the newlines taken out the text must be the original again: wrapping may add breaks but
  // lose or reorder nothing.
  EXPECT_EQ(smile + smile + smile + smile + smile, joined);
  panel->release();
}

TEST_F(UIControlGeneraterGl, CreatedTextAndButtonArePlaced) {
  Panel* panel = Panel::create();
  panel->retain();
  // The size 14.9 is cut to 14, where rounding would give 15. Alignment 1 is centre across and 2
  // is bottom down, and the 80x30 area is kept instead of shrinking to the word.
  KyUI::KyText* text = panel->createText("hello", ge::Vec2(5, 6), ge::Vec2(0, 1),
                                         ge::Size(80, 30), 1, 14.9f, 2);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(ge::Vec2(5, 6), text->getPosition());
  EXPECT_EQ(ge::Vec2(0, 1), text->getAnchorPoint());
  EXPECT_FLOAT_EQ(14.0f, text->getFontSize());
  EXPECT_EQ(ge::TextHAlignment::CENTER, text->getTextHorizontalAlignment());
  EXPECT_EQ(ge::TextVAlignment::BOTTOM, text->getTextVerticalAlignment());
  EXPECT_EQ("80x30", zxtest::sizeText(text->getContentSize()));
  KyUI::KyButton* button =
      panel->createButton(ge::Vec2(7, 8), writePicture("n.png", 30, 12), ge::Vec2(1, 0), "", "", 0, "Go");
  ASSERT_NE(nullptr, button);
  // The position reads back as it was passed, not shifted by the anchor (1, 0) or the 30x12
  // picture.
  EXPECT_EQ(ge::Vec2(7, 8), button->getPosition());
  EXPECT_EQ("Go", button->getTitleText());
  panel->release();
}

}  // namespace
