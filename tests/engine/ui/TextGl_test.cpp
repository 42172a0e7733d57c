/*
 * Checks the three text widgets by comparing each one with the label that it renders through. With
 * ignore size on, the widget takes its size from the label; with it off, the label is scaled and
 * centred to fill the widget. Most checks depend on the state left by the lines before them, so
 * reordering steps within a test changes what is expected. The bitmap font and the character map
 * are written to a temporary directory first, since those widgets load them from files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/base/ObjectFactory.h"
#include "engine/platform/Image.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "tests/engine/2d/FntGenerator.h"
#include "tests/support/TempDir.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::Text;
using ge::ui::TextAtlas;
using ge::ui::TextBMFont;

// A fixed system path, used both for the TTF labels and as the source of the generated bitmap
// font, so these tests need the font installed there.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextGl : public zxtest::UiGlTest {};

TEST_F(TextGl, FontsSizesAreasAndLooks) {
  Text* t = Text::create();
  EXPECT_EQ("Thonburi", t->getFontName());
  EXPECT_EQ(10.0f, t->getFontSize());
  EXPECT_EQ("", t->getString());
  EXPECT_TRUE(t->isIgnoreContentAdaptWithSize());
  EXPECT_EQ("Label", t->getDescription());
  EXPECT_FALSE(t->isTouchEnabled());

  // The path of a font file selects the TTF type, while the plain name "Arial" further down ends
  // up as SYSTEM.
  t->setFontName(kFont);
  EXPECT_EQ(Text::Type::TTF, t->getType());
  // The label's TTF configuration gets the size cut to a whole number, 13, not rounded to 14. The
  // widget keeps 13.6, and the clone below must carry that value over.
  t->setFontSize(13.6f);
  EXPECT_EQ(13, t->getLabelRenderer()->getTTFConfig().fontSize);
  EXPECT_FLOAT_EQ(13.6f, t->getFontSize());
  t->setString("Series 12");
  EXPECT_EQ(9, t->getStringLength());
  const Size natural = t->getContentSize();
  EXPECT_GT(natural.width, 0);
  EXPECT_TRUE(natural.equals(t->getLabelRenderer()->getContentSize()));

  t->enableGlow(ge::Color4B(255, 255, 0, 255));
  EXPECT_EQ(ge::LabelEffect::GLOW, t->getLabelRenderer()->getLabelEffectType());
  t->disableEffect();
  Text* system = Text::create("abc", "Arial", 12);
  EXPECT_EQ(Text::Type::SYSTEM, system->getType());
  system->enableGlow(ge::Color4B(255, 255, 0, 255));
  EXPECT_EQ(ge::LabelEffect::NORMAL, system->getLabelRenderer()->getLabelEffectType())
      << "no glow for a system font";

  // Area size with ignore size on: the content follows the laid-out label; off, the area
  // becomes the custom size.
  t->setTextAreaSize(Size(200, 50));
  EXPECT_TRUE(t->getContentSize().equals(t->getLabelRenderer()->getContentSize()));
  // The area goes back to 0 before ignore size is switched off, so that the custom size checked
  // next comes from the second call alone.
  t->setTextAreaSize(Size(0, 0));
  t->ignoreContentAdaptWithSize(false);
  t->setTextAreaSize(Size(200, 50));
  EXPECT_TRUE(t->getCustomSize().equals(Size(200, 50)));

  // Ignore size off: laid out in the widget's area and scaled to fill it.
  ge::Scene* scene = makeScene();
  t->setContentSize(Size(120, 40));
  t->setPosition(Vec2(80, 60));
  scene->addChild(t);
  frames(scene, 1);
  ge::Label* label = t->getLabelRenderer();
  EXPECT_TRUE(label->getDimensions().equals(Size(120, 40)));
  EXPECT_FLOAT_EQ(120 / label->getContentSize().width, label->getScaleX());
  // The centre of the 120 x 40 widget.
  EXPECT_EQ(Vec2(60, 20), label->getPosition());
  // Asking for the automatic size must not leave the label laid out differently, which is why its
  // dimensions are compared again right after the call.
  EXPECT_GT(t->getAutoRenderSize().width, 0);
  EXPECT_TRUE(label->getDimensions().equals(Size(120, 40))) << "area restored";

  // The press look grows the label by 0.5 at once, only with touch scale change on.
  const float sx = label->getScaleX();
  t->setHighlighted(true);
  EXPECT_FLOAT_EQ(sx, label->getScaleX());
  t->setHighlighted(false);
  t->setTouchScaleChangeEnabled(true);
  t->setHighlighted(true);
  EXPECT_FLOAT_EQ(sx + 0.5f, label->getScaleX());
  t->setHighlighted(false);
  EXPECT_FLOAT_EQ(sx, label->getScaleX());

  // Colour and alignment are set just before cloning so that the copy has particular values to
  // carry over. Its area must be 120 x 40, from the later setContentSize, and not the earlier 200
  // x 50.
  t->setTextColor(ge::Color4B(10, 20, 30, 255));
  t->setTextHorizontalAlignment(ge::TextHAlignment::RIGHT);
  Text* copy = static_cast<Text*>(t->clone());
  EXPECT_EQ(kFont, copy->getFontName());
  EXPECT_FLOAT_EQ(13.6f, copy->getFontSize());
  EXPECT_EQ("Series 12", copy->getString());
  EXPECT_EQ(30, copy->getTextColor().b);
  EXPECT_EQ(ge::TextHAlignment::RIGHT, copy->getTextHorizontalAlignment());
  EXPECT_TRUE(copy->getTextAreaSize().equals(Size(120, 40)));
  EXPECT_TRUE(copy->getContentSize().equals(Size(120, 40)));
  EXPECT_NE(nullptr, dynamic_cast<Text*>(ge::ObjectFactory::getInstance()->createObject("Text")));
}

// Switching one effect off refits the widget only for the outline, the one effect that
// changes the label's size.
TEST_F(TextGl, OnlyTheOutlineRefitsWhenSwitchedOff) {
  // Ignore size is on for a new text, so the widget follows its label and this size serves as the
  // reference for both halves of the test.
  Text* t = Text::create("Series 12", kFont, 14);
  const Size plain = t->getContentSize();
  t->enableOutline(ge::Color4B(0, 0, 0, 255), 3);
  // An ASSERT, because if the outline did not widen the text, the equality after switching it off
  // would hold without proving a refit.
  ASSERT_GT(t->getContentSize().width, plain.width) << "the outline widens the label";
  t->disableEffect(ge::LabelEffect::OUTLINE);
  EXPECT_TRUE(plain.equals(t->getContentSize())) << zxtest::sizeText(t->getContentSize());

  // An outline set on the label itself: switching the shadow off leaves the widget's size.
  t->getLabelRenderer()->enableOutline(ge::Color4B(0, 0, 0, 255), 3);
  // The outline above bypassed the widget, so the label has grown while the widget still holds the
  // plain size. A refit here would pick up the wider label and fail the comparison.
  t->disableEffect(ge::LabelEffect::SHADOW);
  EXPECT_TRUE(plain.equals(t->getContentSize())) << zxtest::sizeText(t->getContentSize());
}

TEST_F(TextGl, BitmapFontAndCharacterMapTexts) {
  zxtest::TempDir dir;
  const std::string fnt = dir.file("digits.fnt");
  ASSERT_TRUE(zxtest::writeBitmapFont(kFont, 16, U"0123456789", fnt, "digits.png", false));

  TextBMFont* bm = TextBMFont::create();
  bm->setString("42");
  EXPECT_EQ("42", bm->getString());
  EXPECT_TRUE(bm->getContentSize().equals(Size::ZERO)) << "no font file yet: size unchanged";
  // The text was set before there was a font. Loading the font must lay out the stored "42" and
  // size the widget without a second setString.
  bm->setFntFile(fnt);
  EXPECT_GT(bm->getContentSize().width, 0);
  EXPECT_EQ("TextBMFont", bm->getDescription());
  TextBMFont* bmCopy = static_cast<TextBMFont*>(bm->clone());
  EXPECT_EQ("42", bmCopy->getString());
  EXPECT_TRUE(bmCopy->getContentSize().equals(bm->getContentSize()));

  // Ten 8 x 12 cells for '0' to '9'.
  std::vector<unsigned char> rgba(80 * 12 * 4, 255);
  ge::Image image;
  // Ten cells of 8 points make the width of 80, and at four bytes per pixel the buffer holds 80 x
  // 12 x 4 = 3840 bytes.
  ASSERT_TRUE(image.initWithRawData(rgba.data(), rgba.size(), 80, 12, 8));
  const std::string png = dir.file("cells.png");
  ASSERT_TRUE(image.saveToFile(png, false));
  // The last argument is the character of the first cell, from which the others follow in order.
  // Four characters of 8 x 12 give the expected 32 x 12.
  TextAtlas* atlas = TextAtlas::create("0123", png, 8, 12, "0");
  ASSERT_NE(nullptr, atlas);
  EXPECT_TRUE(atlas->getContentSize().equals(Size(32, 12)));
  EXPECT_EQ("0123", atlas->getString());
  EXPECT_EQ("TextAtlas", atlas->getDescription());

  // Twice as wide as the laid-out text: scale (2, 1), centred.
  atlas->ignoreContentAdaptWithSize(false);
  // The text is 32 x 12, so the scale is 64 / 32 = 2 across and 12 / 12 = 1 up, and the centre
  // lies at (32, 6).
  atlas->setContentSize(Size(64, 12));
  ge::Scene* scene = makeScene();
  scene->addChild(atlas);
  frames(scene, 1);
  EXPECT_FLOAT_EQ(2.0f, atlas->getLabelRenderer()->getScaleX());
  EXPECT_FLOAT_EQ(1.0f, atlas->getLabelRenderer()->getScaleY());
  EXPECT_EQ(Vec2(32, 6), atlas->getLabelRenderer()->getPosition());
  TextAtlas* atlasCopy = static_cast<TextAtlas*>(atlas->clone());
  EXPECT_EQ("0123", atlasCopy->getString());
  EXPECT_NE(nullptr, dynamic_cast<TextAtlas*>(ge::ObjectFactory::getInstance()->createObject("TextAtlas")));
}

}  // namespace
