/*
 * Builds rich text from real nodes in a GL scene and checks where layout puts them, how tall the
 * text becomes, which index a touch gives and who holds a reference. A text starts with a width
 * and no height; elements are pushed with a flag that lays out at once, or with false and one
 * layoutElements call after the last. Positions and sizes are then read from the elements'
 * renderers and the inner scroll view. Boxes of exact sizes keep the expected numbers free of font
 * metrics, while cases with real text measure the font first.
 */
#include "public/kyui/KyRichText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/base/Touch.h"
#include "public/kyui/UIScrollViewBase.h"
#include "tests/public/kyui/KyControlsFixture.h"

namespace {

using KyUI::KyRichElementCustomNode;
using KyUI::KyRichElementText;
using KyUI::KyRichText;

class KyRichTextGl : public kytest::KyControlsGlTest {
 protected:
  KyRichText* makeText(float width) {
    KyRichText* text = KyRichText::create();
    // The height starts at 0 because layout works it out from the lines; only the width is an
    // input.
    text->setContentSize(ge::Size(width, 0));
    scene->addChild(text);
    return text;
  }
  // A node element of exactly w x h points.
  static KyRichElementCustomNode* box(float w, float h) {
    ge::Node* node = ge::Node::create();
    node->setContentSize(ge::Size(w, h));
    return KyRichElementCustomNode::create(0, node, ge::Color3B(1, 2, 3), 200);
  }
  // The casts drop fractions, so this suits layouts with whole coordinates; a y of 16.9 would read
  // as 16.
  static std::string at(KyRichText* text, int index) {
    const ge::Vec2 p = text->getElements()[index]->getRenderer()->getPosition();
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
  }
  // A touch on the point of the renderer's own space.
  static int hit(KyRichText* text, int index, float x, float y) {
    // Made with new, so the reference is given back by release once the index has been read.
    ge::Touch* touch = new ge::Touch();
    touch->setTouchInfo(0, 0, 0);
    touch->setLocation(
        text->getElements()[index]->getRenderer()->convertToWorldSpace(ge::Vec2(x, y)));
    const int result = text->getIndexAtTouch(touch);
    touch->release();
    return result;
  }
};

TEST_F(KyRichTextGl, LongTextBecomesOneElementPerCharacter) {
  KyRichText* text = makeText(300);
  ASSERT_TRUE(text->pushBackElement(
      KyRichElementText::create(7, "h\xC3\xA9llo", "", ge::Color3B(10, 20, 30), 99, 18), true));
  ASSERT_EQ(5, text->getElementCount());
  const std::vector<std::string> chars = {"h", "\xC3\xA9", "l", "l", "o"};
  // The first piece keeps the given tag 7; the later ones carry their place counted from one, so
  // the second is 2 and the fifth is 5.
  const std::vector<int> tags = {7, 2, 3, 4, 5};
  for (int i = 0; i < 5; ++i) {
    auto* e = static_cast<KyRichElementText*>(text->getElements()[i]);
    EXPECT_EQ(chars[i], e->getText()) << i;
    EXPECT_EQ(tags[i], e->getTag()) << i;
    EXPECT_EQ(99, e->getOpacity()) << i;
    EXPECT_EQ(20, e->getColor().g) << i;
    EXPECT_FLOAT_EQ(18, e->getFontSize()) << i;
    auto* label = dynamic_cast<ge::Label*>(e->getRenderer());
    ASSERT_NE(nullptr, label) << i;
    EXPECT_EQ(chars[i], label->getString());
    EXPECT_EQ(text->getInnerView()->getInnerContainer(), label->getParent());
  }
  // Inserted in the middle: the pieces follow the insertion point.
  text->insertElement(KyRichElementText::create(1, "XY", "", ge::Color3B(), 255, 18), 1, true);
  // Two pieces join the five, and the two-byte character moves from index 1 to index 3.
  ASSERT_EQ(7, text->getElementCount());
  EXPECT_EQ("X", static_cast<KyRichElementText*>(text->getElements()[1])->getText());
  EXPECT_EQ("Y", static_cast<KyRichElementText*>(text->getElements()[2])->getText());
  EXPECT_EQ("\xC3\xA9", static_cast<KyRichElementText*>(text->getElements()[3])->getText());
}

// Boxes of exact sizes: an element filling the rest of the line stays on it; the next
// one opens a line; lines stack from the top of the content.
TEST_F(KyRichTextGl, LinesWrapBetweenElementsAndFillTheirHeight) {
  KyRichText* text = makeText(100);
  text->setLineSpacing(2);
  // Widths 30 + 30 + 40 fill the 100 exactly, so the third box stays. The 10 opens a second line,
  // and 10 + 95 = 105 is too wide, so the last box opens a third.
  for (auto [w, h] : std::vector<std::pair<float, float>>{{30, 10}, {30, 20}, {40, 12}, {10, 8}, {95, 5}})
    text->pushBackElement(box(w, h), false);
  text->layoutElements();
  // Lines: 20 + 2 + 8 + 2 + 5 = 37 tall.
  EXPECT_EQ("100x37", zxtest::sizeText(text->getContentSize()));
  // Y is counted from the bottom: the last line sits at 0, the second at 5 + 2 = 7 and the first
  // at 7 + 8 + 2 = 17.
  EXPECT_EQ("0,17", at(text, 0));
  EXPECT_EQ("30,17", at(text, 1));
  EXPECT_EQ("60,17", at(text, 2));
  EXPECT_EQ("0,7", at(text, 3));
  EXPECT_EQ("0,0", at(text, 4));
  EXPECT_EQ("40x20", zxtest::sizeText(text->getElements()[2]->getRenderer()->getContentSize()))
      << "a box fills its line";
  EXPECT_EQ(ge::Vec2(0, 7), text->getCaretPosition(3));
  // The end is the right edge of the last box, 0 + 95, on the bottom line.
  EXPECT_EQ(ge::Vec2(95, 0), text->getEndPosition());
  // Indexes out of range are clamped: a negative one gives the first element's position, one past
  // the last gives the end.
  EXPECT_EQ(ge::Vec2(0, 17), text->getCaretPosition(-4));
  EXPECT_EQ(ge::Vec2(95, 0), text->getCaretPosition(99));
}

TEST_F(KyRichTextGl, WideFirstElementLeavesAnEmptyFirstLine) {
  KyRichText* text = makeText(50);
  // The box is wider than the line, yet the empty line before it adds nothing to the height, which
  // stays 10.
  text->pushBackElement(box(80, 10), true);
  EXPECT_EQ("0,0", at(text, 0));
  EXPECT_EQ("50x10", zxtest::sizeText(text->getContentSize()));
}

TEST_F(KyRichTextGl, RealTextWrapsBetweenCharacters) {
  const float a = ge::Label::createWithSystemFont("a", "", 20)->getContentSize().width;
  // Three characters fit however the remaining width truncates; a fourth does not.
  KyRichText* text = makeText(std::ceil(3 * a) + 3);
  text->pushBackElement(KyRichElementText::create(1, "aaaaaaa", "", ge::Color3B(), 255, 20), true);
  ASSERT_EQ(7, text->getElementCount());
  const float top = text->getElements()[0]->getRenderer()->getPositionY();
  for (int i = 0; i < 7; ++i) {
    const ge::Node* r = text->getElements()[i]->getRenderer();
    EXPECT_NEAR((i % 3) * a, r->getPositionX(), 1.0f) << i;
    EXPECT_EQ(i / 3, static_cast<int>((top - r->getPositionY()) / r->getContentSize().height + 0.5f))
        << i;
  }
}

TEST_F(KyRichTextGl, EmptyTextAnswersZeroAndMinusOne) {
  KyRichText* text = makeText(100);
  EXPECT_EQ(ge::Vec2::ZERO, text->getCaretPosition(0));
  EXPECT_EQ(ge::Vec2::ZERO, text->getEndPosition());
  ge::Touch touch;
  touch.setTouchInfo(0, 10, 10);
  EXPECT_EQ(-1, text->getIndexAtTouch(&touch));
  text->layoutElements();
  EXPECT_EQ("100x0", zxtest::sizeText(text->getContentSize()));
}

TEST_F(KyRichTextGl, TouchesPickACharacterAndItsSide) {
  KyRichText* text = makeText(100);
  for (int i = 0; i < 4; ++i) text->pushBackElement(box(20, 10), false);
  text->layoutElements();
  frames(scene);
  // The answer is a place between elements: past the middle of a 20-wide box, x = 15 gives the
  // index after it, 2 + 1 = 3.
  EXPECT_EQ(3, hit(text, 2, 15, 5)) << "right half of the third";
  EXPECT_EQ(2, hit(text, 2, 5, 5)) << "left half of the third";
  EXPECT_EQ(2, hit(text, 2, 10, 5)) << "the middle counts as the left half";
  // The fourth box starts at 60, so this touch is at 90, beyond the last edge at 80; the answer is
  // the element count.
  EXPECT_EQ(4, hit(text, 3, 30, 5)) << "outside every box";
}

TEST_F(KyRichTextGl, HeightScrollsPastTheMaximumOrIsFixed) {
  KyRichText* tall = makeText(50);
  for (int i = 0; i < 5; ++i) tall->pushBackElement(box(50, 50), false);
  tall->layoutElements();
  // Five lines of 50 make 250 of content, but the text and its view stop at the maximum of 100 and
  // the rest scrolls.
  EXPECT_EQ("50x100", zxtest::sizeText(tall->getContentSize()));
  EXPECT_EQ("50x100", zxtest::sizeText(tall->getInnerView()->getContentSize()));
  EXPECT_EQ("50x250", zxtest::sizeText(tall->getInnerView()->getInnerContainerSize()));

  KyRichText* low = makeText(50);
  low->pushBackElement(box(50, 60), true);
  EXPECT_EQ("50x60", zxtest::sizeText(low->getContentSize()));
  // Below the maximum the height follows the content; once fixed it is the full 100, so the
  // 60-tall box moves up to 100 - 60 = 40.
  low->fixHeight();
  EXPECT_EQ("50x100", zxtest::sizeText(low->getContentSize()));
  EXPECT_EQ("50x100", zxtest::sizeText(low->getInnerView()->getInnerContainerSize()));
  EXPECT_EQ("0,40", at(low, 0)) << "the first line at the top";

  // Zero and negative maximums are ignored, leaving the earlier 100 in force.
  low->setMaxHeight(0);
  low->setMaxHeight(-5);
  EXPECT_EQ(100, low->getMaxHeight());
  low->setMaxHeight(70);
  EXPECT_EQ(70, low->getMaxHeight());
}

TEST_F(KyRichTextGl, ElementsWithoutRendererAreRefusedAndRemovalDetaches) {
  KyRichText* text = makeText(100);
  EXPECT_FALSE(text->pushBackElement(
      KyUI::KyRichElementImage::create(1, "no-such-picture.png", ge::Color3B(), 255), true));
  EXPECT_FALSE(text->pushBackElement(
      KyRichElementCustomNode::create(2, nullptr, ge::Color3B(), 255), true));
  EXPECT_EQ(0, text->getElementCount());
  ASSERT_TRUE(text->pushBackElement(
      KyUI::KyRichElementImage::create(3, writePicture("dot.png", 12, 9), ge::Color3B(), 255),
      true));
  EXPECT_EQ("100x9", zxtest::sizeText(text->getContentSize()));

  KyRichElementCustomNode* kept = box(10, 10);
  // This extra reference keeps the element alive after removal, so its count can still be read.
  kept->retain();
  const unsigned before = kept->getReferenceCount();
  text->pushBackElement(kept, true);
  // The text holds exactly one reference to an element it has accepted, and removal gives it back.
  EXPECT_EQ(before + 1, kept->getReferenceCount());
  ge::Node* node = kept->getRenderer();
  EXPECT_EQ(text->getInnerView()->getInnerContainer(), node->getParent());
  text->removeElement(kept, true);
  EXPECT_EQ(nullptr, node->getParent());
  EXPECT_EQ(before, kept->getReferenceCount());
  kept->release();
  // Removal by index takes out the picture, the only element left.
  text->removeElement(0, true);
  EXPECT_EQ(0, text->getElementCount());
  EXPECT_EQ(0, text->getInnerView()->getChildrenCount());

  // The renderer goes first whether or not the element is held: a node in the inner view
  // as an element's renderer is taken out, and an element not held is not released.
  KyRichText* other = makeText(100);
  KyRichElementCustomNode* loose = box(10, 10);
  loose->retain();
  const unsigned alone = loose->getReferenceCount();
  // A child added to the inner view lands in its inner container, the same parent that an accepted
  // element's renderer gets.
  other->getInnerView()->addChild(loose->getRenderer(), 1);
  ge::Node* left = loose->getRenderer();
  EXPECT_EQ(other->getInnerView()->getInnerContainer(), left->getParent());
  other->removeElement(loose, true);
  EXPECT_EQ(nullptr, left->getParent());
  EXPECT_EQ(alone, loose->getReferenceCount());
  // The cast selects the overload taking an element rather than an index; a null element must be
  // tolerated.
  other->removeElement(static_cast<KyUI::KyRichElement*>(nullptr), true);
  loose->release();
}

}  // namespace
