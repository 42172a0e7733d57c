// The older roads of the button, text, bitmap-font text, atlas text, slider, loading-bar,
// check box, image view and text field readers: one
// document of option objects, read as JSON and as the compact image our image tool writes
// of it. Each road has its own defaults, so each case gives what each road makes of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "tests/engine/editor-support/ControlFixtures.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

using studio::BinLoader;
using studio::stExpBinNode;
using zxtest::controls::kFont;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);

std::string num(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
std::string size(const ge::Size& s) { return num(s.width) + "x" + num(s.height); }
std::string rect(const ge::Rect& r) {
  return num(r.origin.x) + "," + num(r.origin.y) + "," + num(r.size.width) + "," +
         num(r.size.height);
}
std::string rgb(const ge::Color3B& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
bool hasSprite(const ge::ui::Scale9Sprite* s) { return s && s->getSprite() != nullptr; }

class ControlRoadsGl : public zxtest::controls::ControlGlTest {
 protected:
  void SetUp() override {
    ControlGlTest::SetUp();
    // Each reader stages the size and percents of the widgets it reads one after another:
    // every test starts from fresh readers.
    studio::ButtonReader::destroyInstance();
    studio::TextReader::destroyInstance();
    studio::TextBMFontReader::destroyInstance();
    studio::TextAtlasReader::destroyInstance();
    studio::SliderReader::destroyInstance();
    studio::CheckBoxReader::destroyInstance();
    studio::ImageViewReader::destroyInstance();
    studio::TextFieldReader::destroyInstance();
    studio::LoadingBarReader::destroyInstance();
    studio::LayoutReader::destroyInstance();
    // A TrueType font in the layout's folder, for the font lookup beside the layout.
    std::ifstream in(kFont, std::ios::binary);
    std::ofstream out(dir.file("lookup.ttf"), std::ios::binary);
    out << in.rdbuf();
    out.close();
    studio::GUIReader::getInstance()->setFilePath(dir.path() + "/");
    ge::SpriteFrameCache::getInstance()->addSpriteFrame(
        ge::SpriteFrame::create("btn_pressed.png", ge::Rect(0, 0, 36, 24)), "pressed_frame");

    ASSERT_EQ(json_.Parse(zxtest::readAll(kSources + "/control_roads.json").c_str())
                  .HasParseError(), false);
    image_ = zxtest::readAll(kLayouts + "/control_roads.bin");
    ASSERT_TRUE(loader_.ReadBinBuff(reinterpret_cast<const unsigned char*>(image_.data()),
                                    image_.size()));
  }
  void TearDown() override {
    ge::SpriteFrameCache::getInstance()->removeSpriteFrameByName("pressed_frame");
    studio::GUIReader::destroyInstance();
    ControlGlTest::TearDown();
  }

  // The options of case i of a group in both forms.
  const rapidjson::Value& jsonCase(const char* group, int i) {
    return json_[group][static_cast<rapidjson::SizeType>(i)];
  }
  const stExpBinNode* imageCase(const char* group, int i) {
    const stExpBinNode* root = loader_.GetRootNode();
    const stExpBinNode* groups = root->GetChildArray(&loader_);
    for (int g = 0; g < root->GetChildNum(); ++g) {
      if (std::string(groups[g].GetName(&loader_)) != group) continue;
      EXPECT_LT(i, groups[g].GetChildNum());
      return &groups[g].GetChildArray(&loader_)[i];
    }
    ADD_FAILURE() << group;
    return nullptr;
  }

  struct Case {
    int index;
    const char* json;     // what the JSON road gives
    const char* compact;  // what the compact-image road gives (null: the same)
  };
  // Runs every case of a group through both roads on fresh widgets.
  template <class Widget>
  void expectCases(studio::WidgetReader* reader, const char* group,
                   const std::function<void(Widget*)>& before,
                   const std::function<std::string(Widget*)>& describe,
                   std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      Widget* fromJson = Widget::create();
      before(fromJson);
      reader->setPropsFromJsonDictionary(fromJson, jsonCase(group, c.index));
      EXPECT_EQ(describe(fromJson), c.json) << group << " " << c.index << " JSON";
      Widget* fromImage = Widget::create();
      before(fromImage);
      reader->setPropsFromBinary(fromImage, &loader_, imageCase(group, c.index));
      EXPECT_EQ(describe(fromImage), c.compact ? c.compact : c.json)
          << group << " " << c.index << " compact image";
    }
  }
  std::string font(const std::string& name) const {
    const std::string folder = dir.path() + "/";
    return name.compare(0, folder.size(), folder) == 0 ? "DIR/" + name.substr(folder.size())
                                                       : name;
  }

  rapidjson::Document json_;
  std::string image_;
  BinLoader loader_;
};

TEST_F(ControlRoadsGl, Buttons) {
  using ge::ui::Button;
  auto before = [](Button* b) {
    b->setTitleText("kept");
    b->setTitleFontSize(33);
    b->setTitleFontName("Preset");
    b->setTitleColor(ge::Color3B(1, 2, 3));
    b->ignoreContentAdaptWithSize(false);
    b->setContentSize(ge::Size(5, 6));
  };
  auto describe = [](Button* b) {
    return "title=" + b->getTitleText() + " size=" + num(b->getTitleFontSize()) +
           " font=" + b->getTitleFontName() + " titleRgb=" + rgb(b->getTitleColor()) +
           " scale9=" + std::to_string(b->isScale9Enabled()) +
           " insets=" + rect(b->getCapInsetsNormalRenderer()) +
           " content=" + size(b->getContentSize()) +
           " normal=" + std::to_string(hasSprite(b->getRendererNormal())) +
           " pressed=" + std::to_string(hasSprite(b->getRendererClicked())) +
           " disabled=" + std::to_string(hasSprite(b->getRendererDisabled())) +
           " rgb=" + rgb(b->getColor());
  };
  expectCases<Button>(
      studio::ButtonReader::getInstance(), "button", before, describe,
      {// A null text keeps the title in JSON; the image stores it as an empty text. JSON
       // gives the font size 14 and an empty font name; the image keeps the widget's.
       // Both give a white title without colour keys; JSON sets the missing common size,
       // the image the size its reader staged last (none yet: 0 by 0).
       {0,
        "title=kept size=14 font= titleRgb=255,255,255 scale9=0 insets=0,0,0,0 content=0x0 "
        "normal=0 pressed=0 disabled=0 rgb=255,255,255",
        "title= size=33 font=Preset titleRgb=255,255,255 scale9=0 insets=0,0,0,0 "
        "content=0x0 normal=0 pressed=0 disabled=0 rgb=255,255,255"},
       // Everything: images by file and frame (a missing file is skipped), insets and the
       // 9-slice size over the common size, the title's low colour bytes.
       {1,
        "title=Go size=18 font=Serif titleRgb=10,20,44 scale9=1 insets=2,3,4,5 "
        "content=90x50 normal=1 pressed=1 disabled=0 rgb=10,255,255",
        nullptr},
       // 9-slice off: no insets and no 9-slice size.
       {2,
        "title=kept size=14 font= titleRgb=255,255,255 scale9=0 insets=0,0,0,0 "
        "content=64x32 normal=0 pressed=0 disabled=0 rgb=255,255,255",
        "title=kept size=33 font=Preset titleRgb=255,255,255 scale9=0 insets=0,0,0,0 "
        "content=64x32 normal=0 pressed=0 disabled=0 rgb=255,255,255"},
       // JSON sets the 9-slice size only with both keys; the image sets it in 9-slice mode.
       {3,
        "title=kept size=14 font= titleRgb=255,255,255 scale9=1 insets=0,0,0,0 "
        "content=64x32 normal=0 pressed=0 disabled=0 rgb=255,255,255",
        "title=kept size=33 font=Preset titleRgb=255,255,255 scale9=1 insets=0,0,0,0 "
        "content=90x0 normal=0 pressed=0 disabled=0 rgb=255,255,255"}});
}

TEST_F(ControlRoadsGl, Texts) {
  using ge::ui::Text;
  auto before = [](Text* t) {
    t->setString("kept");
    t->setFontSize(33);
    t->setFontName("Preset");
    t->setTextAreaSize(ge::Size(11, 12));
  };
  auto describe = [this](Text* t) {
    return "text=" + t->getString() + " size=" + num(t->getFontSize()) +
           " font=" + font(t->getFontName()) + " area=" + size(t->getTextAreaSize()) +
           " align=" + std::to_string(static_cast<int>(t->getTextHorizontalAlignment())) + "," +
           std::to_string(static_cast<int>(t->getTextVerticalAlignment())) +
           " touchScale=" + std::to_string(t->isTouchScaleChangeEnabled()) +
           " rgb=" + rgb(t->getColor());
  };
  expectCases<Text>(
      studio::TextReader::getInstance(), "text", before, describe,
      {// JSON: "Text Label" at 20 with an empty font name; the image keeps the widget's.
       {0, "text=Text Label size=20 font= area=11x12 align=0,0 touchScale=0 rgb=255,255,255",
        "text=kept size=33 font=Preset area=11x12 align=0,0 touchScale=0 rgb=255,255,255"},
       // A font name that is a file beside the layout becomes that file.
       {1, "text=Hi size=9 font=DIR/lookup.ttf area=40x12 align=2,1 touchScale=1 rgb=255,7,255",
        nullptr},
       // One area key: JSON sets no area, the image sets that side only. Codes outside the
       // alignments read as the first; a name that is no file beside the layout stays.
       {2, "text=Text Label size=20 font=Serif area=11x12 align=0,0 touchScale=0 rgb=255,255,255",
        "text=kept size=33 font=Serif area=40x12 align=0,0 touchScale=0 rgb=255,255,255"}});
}

TEST_F(ControlRoadsGl, BitmapFontTexts) {
  using ge::ui::TextBMFont;
  // A font file of two letters' name, beside the layout.
  std::ifstream in(dir.file("digits.fnt"), std::ios::binary);
  std::ofstream out(dir.file("ab"), std::ios::binary);
  out << in.rdbuf();
  out.close();
  auto before = [](TextBMFont* t) {
    t->setString("kept");
    t->setName("kept");
    t->setTag(7);
    t->setLocalZOrder(3);
    t->setPosition(ge::Vec2(5, 6));
    t->setScale(2);
    t->setTouchEnabled(true);
    t->setFlippedX(true);
  };
  auto describe = [this](TextBMFont* t) {
    return "text=" + t->getString() + " font=" + font(t->getLabelRenderer()->getBMFontFilePath()) +
           " name=" + t->getName() + " tag=" + std::to_string(t->getTag()) +
           " z=" + std::to_string(t->getLocalZOrder()) + " at=" + num(t->getPosition().x) + "," +
           num(t->getPosition().y) + " scale=" + num(t->getScaleX()) +
           " touch=" + std::to_string(t->isTouchEnabled()) +
           " flipX=" + std::to_string(t->isFlippedX()) + " opacity=" + std::to_string(t->getOpacity());
  };
  expectCases<TextBMFont>(
      studio::TextBMFontReader::getInstance(), "bmfont", before, describe,
      {{0, "text=42 font=DIR/digits.fnt name=score tag=9 z=0 at=3,4 scale=1 touch=0 flipX=0 opacity=255",
        "text=42 font=DIR/digits.fnt name=score tag=9 z=3 at=3,4 scale=2 touch=1 flipX=1 opacity=255"},
       // The image changes only what its keys name; JSON starts from its defaults, an
       // absent name among them.
       {1, "text=Text Label font= name=default tag=0 z=0 at=0,0 scale=1 touch=0 flipX=0 opacity=100",
        "text=kept font= name=kept tag=7 z=3 at=5,6 scale=2 touch=1 flipX=1 opacity=100"},
       // An empty name is "default" in the image; a font path under three letters is none.
       {2, "text=Text Label font=DIR/ab name= tag=0 z=0 at=0,0 scale=1 touch=0 flipX=0 opacity=255",
        "text=kept font= name=default tag=7 z=3 at=5,6 scale=2 touch=1 flipX=1 opacity=255"},
       // The image takes the type from the entry's third value, here "plistFile".
       {3, "text=7 font= name=default tag=0 z=0 at=0,0 scale=1 touch=0 flipX=0 opacity=255",
        "text=7 font=DIR/digits.fnt name=kept tag=7 z=3 at=5,6 scale=2 touch=1 flipX=1 opacity=255"}});
  studio::TextBMFontReader::destroyInstance();
}

TEST_F(ControlRoadsGl, AtlasTexts) {
  using ge::ui::TextAtlas;
  auto describe = [](TextAtlas* a) {
    return "text=" + a->getString() + " cell=" + std::to_string(a->getItemWidth()) +
           " content=" + size(a->getContentSize());
  };
  expectCases<TextAtlas>(
      studio::TextAtlasReader::getInstance(), "atlas", [](TextAtlas*) {}, describe,
      {// JSON gives "12345678" in 24-wide cells; an image without a map entry sets nothing.
       {0, "text=12345678 cell=24 content=0x0", "text= cell=0 content=0x0"},
       // A cell width of 8.7 reaches the atlas as 8 on both roads.
       {1, "text=0123 cell=8 content=32x12", nullptr},
       // A map that is a sprite frame is never applied.
       {2, "text= cell=0 content=0x0", nullptr}});
}

TEST_F(ControlRoadsGl, Sliders) {
  using ge::ui::Slider;
  auto before = [](Slider* s) { s->setPercent(37); };
  auto describe = [](Slider* s) {
    return "percent=" + num(s->getPercent()) + " scale9=" + std::to_string(s->isScale9Enabled()) +
           " content=" + size(s->getContentSize()) +
           " bar=" + size(s->getVirtualRendererSize()) +
           " ball=" + size(s->getSlidBallNormalRenderer()->getContentSize()) +
           " progress=" + std::to_string(hasSprite(s->getProgressBarRenderer()));
  };
  expectCases<Slider>(
      studio::SliderReader::getInstance(), "slider", before, describe,
      {// JSON sets a missing percent to 0; the image keeps the slider's.
       {0, "percent=0 scale9=0 content=0x0 bar=0x0 ball=0x0 progress=0",
        "percent=37 scale9=0 content=0x0 bar=0x0 ball=0x0 progress=0"},
       // JSON: a 9-slice bar without "length" is 290 long; in the image the common size
       // replaces the bar length at the end.
       {1, "percent=30 scale9=1 content=290x20 bar=60x8 ball=10x10 progress=1",
        "percent=30 scale9=1 content=100x20 bar=60x8 ball=10x10 progress=1"},
       {2, "percent=0 scale9=1 content=150x20 bar=0x0 ball=0x0 progress=0",
        "percent=37 scale9=1 content=100x20 bar=0x0 ball=0x0 progress=0"}});
}

TEST_F(ControlRoadsGl, CheckBoxes) {
  using ge::ui::CheckBox;
  auto before = [](CheckBox* b) {
    b->setSelected(false);
    b->setName("kept");
    b->setContentSize(ge::Size(5, 6));
  };
  auto describe = [](CheckBox* b) {
    return "name=" + b->getName() + " selected=" + std::to_string(b->isSelected()) +
           " enabled=" + std::to_string(b->isEnabled()) + " opacity=" + std::to_string(b->getOpacity()) + " rgb=" + rgb(b->getColor()) +
           " flipX=" + std::to_string(b->isFlippedX()) +
           " anchorX=" + num(b->getAnchorPoint().x) + " content=" + size(b->getContentSize());
  };
  expectCases<CheckBox>(
      studio::CheckBoxReader::getInstance(), "checkbox", before, describe,
      {// Neither road sets the selected or the display state.
       {0,
        "name=default selected=0 enabled=1 opacity=255 rgb=255,255,255 flipX=0 anchorX=0.5 "
        "content=0x0",
        "name=kept selected=0 enabled=1 opacity=255 rgb=255,255,255 flipX=0 anchorX=0.5 "
        "content=0x0"},
       // The box image gives the size; an empty name loads nothing. Opacity, colour, flip
       // and anchor.
       {1,
        "name=default selected=0 enabled=1 opacity=100 rgb=255,7,255 flipX=1 anchorX=0.25 "
        "content=36x24",
        "name=kept selected=0 enabled=1 opacity=100 rgb=255,7,255 flipX=1 anchorX=0.25 "
        "content=36x24"},
       // An empty name: JSON keeps it, the image names the widget "default".
       {2,
        "name= selected=0 enabled=1 opacity=255 rgb=255,255,255 flipX=0 anchorX=0.5 "
        "content=30x20",
        "name=default selected=0 enabled=1 opacity=255 rgb=255,255,255 flipX=0 anchorX=0.5 "
        "content=30x20"}});
}

TEST_F(ControlRoadsGl, ImageViews) {
  using ge::ui::ImageView;
  auto before = [](ImageView* v) {
    v->ignoreContentAdaptWithSize(false);
    v->setContentSize(ge::Size(5, 6));
  };
  auto describe = [](ImageView* v) {
    return "scale9=" + std::to_string(v->isScale9Enabled()) +
           " insets=" + rect(v->getCapInsets()) + " content=" + size(v->getContentSize());
  };
  expectCases<ImageView>(
      studio::ImageViewReader::getInstance(), "imageview", before, describe,
      {// JSON nine-slice without sizes: 80 x 80 and insets (0, 0, 1, 1); the image's size
       // keys are overruled by the staged size at its end (nothing staged: 0 by 0), and
       // its insets start at 0.
       {0, "scale9=1 insets=0,0,1,1 content=80x80", "scale9=1 insets=0,0,0,0 content=0x0"},
       // Both give the insets of their keys (JSON's missing ones 0, 0, 1, 1 as above).
       {1, "scale9=1 insets=2,0,3,1 content=50x40", "scale9=1 insets=2,0,3,0 content=0x0"},
       // Without nine-slice no insets; JSON sets the missing common size.
       {2, "scale9=0 insets=0,0,0,0 content=0x0", "scale9=0 insets=0,0,0,0 content=0x0"}});
}

TEST_F(ControlRoadsGl, TextFields) {
  using ge::ui::TextField;
  auto before = [](TextField* f) {
    f->setPlaceHolder("kept");
    f->setString("kept");
    f->setFontSize(33);
    f->setFontName("Preset");
    f->setMaxLength(7);
    f->setPasswordStyleText("#");
    f->setTouchSize(ge::Size(5, 6));
  };
  auto describe = [this](TextField* f) {
    return "holder=" + f->getPlaceHolder() + " text=" + f->getString() +
           " size=" + std::to_string(f->getFontSize()) + " font=" + font(f->getFontName()) +
           " max=" + std::to_string(f->isMaxLengthEnabled()) + ":" +
           std::to_string(f->getMaxLength()) + " password=" +
           std::to_string(f->isPasswordEnabled()) + ":" + f->getPasswordStyleText() +
           " touch=" + size(f->getTouchSize());
  };
  expectCases<TextField>(
      studio::TextFieldReader::getInstance(), "textfield", before, describe,
      {// JSON: "Text Tield" at 20 with an empty font name; the image keeps the widget's.
       {0, "holder=kept text=Text Tield size=20 font= max=0:7 password=0:# touch=5x6",
        "holder=kept text=kept size=33 font=Preset max=0:7 password=0:# touch=5x6"},
       // JSON finds the font beside the layout and takes limit 10 and mask "*"; the image
       // takes the name as it is and keeps the widget's limit and mask.
       {1, "holder=p text=t size=9 font=DIR/lookup.ttf max=1:10 password=1:* touch=30x10",
        "holder=p text=t size=9 font=lookup.ttf max=1:7 password=1:# touch=30x10"},
       // The image stores the limit without switching it on and sets one touch side.
       {2, "holder=kept text=Text Tield size=20 font= max=0:7 password=0:# touch=5x6",
        "holder=kept text=kept size=33 font=Preset max=0:4 password=0:# touch=30x6"},
       // A font size no renderer could draw, or a negative one, leaves the widget's on
       // both roads, as on the table road.
       {3, "holder=kept text=big size=33 font= max=0:7 password=0:# touch=5x6",
        "holder=kept text=big size=33 font=Preset max=0:7 password=0:# touch=5x6"},
       {4, "holder=kept text=Text Tield size=33 font= max=0:7 password=0:# touch=5x6",
        "holder=kept text=kept size=33 font=Preset max=0:7 password=0:# touch=5x6"}});
}

TEST_F(ControlRoadsGl, LoadingBars) {
  using ge::ui::LoadingBar;
  auto before = [](LoadingBar* b) {
    b->setPercent(37);
    b->ignoreContentAdaptWithSize(false);
    b->setContentSize(ge::Size(7, 9));
    b->setDirection(LoadingBar::Direction::RIGHT);
  };
  auto describe = [](LoadingBar* b) {
    return "percent=" + num(b->getPercent()) +
           " direction=" + std::to_string(static_cast<int>(b->getDirection())) +
           " scale9=" + std::to_string(b->isScale9Enabled()) + " insets=" + rect(b->getCapInsets()) +
           " content=" + size(b->getContentSize()) + " image=" + size(b->getVirtualRendererSize());
  };
  expectCases<LoadingBar>(
      studio::LoadingBarReader::getInstance(), "bar", before, describe,
      {// JSON: percent 100, direction 0 and the size of "width" and "height" (0 by 0 when
       // missing); the image keeps percent and direction and sets the size its reader
       // staged last (none yet: 0 by 0).
       {0, "percent=100 direction=0 scale9=0 insets=0,0,0,0 content=0x0 image=0x0",
        "percent=37 direction=1 scale9=0 insets=0,0,0,0 content=0x0 image=0x0"},
       // JSON insets default to a width and height of 1, the image's to 0.
       {1, "percent=40 direction=1 scale9=1 insets=1,2,1,1 content=120x10 image=60x8",
        "percent=40 direction=1 scale9=1 insets=1,2,0,0 content=120x10 image=60x8"},
       // 9-slice off sets no insets; a direction code other than 1 grows from the left.
       // Without "width" and "height" the image takes the size the bar before it staged.
       {2, "percent=100 direction=0 scale9=0 insets=0,0,0,0 content=0x0 image=0x0",
        "percent=37 direction=0 scale9=0 insets=0,0,0,0 content=120x10 image=0x0"}});
}

// The JSON roads of the button, slider, loading bar and panel load each image under the
// name the stored "path" gives: the layout's folder followed by it, an empty path included.
// With the folder set to a picture's own path, folder + "" is that picture; a missing or
// null path, or no image object, names none and loads nothing.
TEST_F(ControlRoadsGl, JsonImagesAreNamedAsStored) {
  studio::GUIReader::getInstance()->setFilePath(dir.file("bar.png"));
  static const struct {
    const char* image;  // the image object of every image key, or none
    bool loaded;
  } cases[] = {
      {nullptr, false},
      {R"({"resourceType": 0})", false},
      {R"({"path": null, "resourceType": 0})", false},
      {R"({"path": "", "plistFile": "", "resourceType": 0})", true},
      {R"({"path": ""})", true},
      {R"({"path": "", "resourceType": 1})", false},  // a frame of no name
  };
  auto options = [](const char* image, std::initializer_list<const char*> keys) {
    std::string text = "{\"name\": \"plain\"";
    for (const char* key : keys)
      if (image) text += std::string(", \"") + key + "\": " + image;
    rapidjson::Document doc;
    doc.Parse((text + "}").c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
  };
  for (const auto& c : cases) {
    const std::string what = c.image ? c.image : "no image objects";
    const std::string picture = c.loaded ? "60x8" : "0x0";

    auto* slider = ge::ui::Slider::create();
    const rapidjson::Document sliderOptions =
        options(c.image, {"barFileNameData", "ballNormalData", "ballPressedData",
                          "ballDisabledData", "progressBarData"});
    studio::SliderReader::getInstance()->setPropsFromJsonDictionary(slider, sliderOptions);
    std::string balls;
    for (ge::Node* ball : slider->getSlidBallRenderer()->getChildren())
      balls += " " + size(ball->getContentSize());
    EXPECT_EQ("bar=" + size(slider->getVirtualRendererSize()) + " balls=" + balls +
                  " progress=" + std::to_string(hasSprite(slider->getProgressBarRenderer())),
              "bar=" + picture + " balls= " + picture + " " + picture + " " + picture +
                  " progress=" + std::to_string(c.loaded))
        << what;

    auto* bar = ge::ui::LoadingBar::create();
    studio::LoadingBarReader::getInstance()->setPropsFromJsonDictionary(
        bar, options(c.image, {"textureData"}));
    EXPECT_EQ(size(bar->getVirtualRendererSize()), picture) << what;

    auto* button = ge::ui::Button::create();
    studio::ButtonReader::getInstance()->setPropsFromJsonDictionary(
        button, options(c.image, {"normalData", "pressedData", "disabledData"}));
    auto loaded = [](const ge::ui::Scale9Sprite* s) {
      return s && s->getSprite() ? size(s->getSprite()->getContentSize()) : std::string("0x0");
    };
    EXPECT_EQ(loaded(button->getRendererNormal()) + " " + loaded(button->getRendererClicked()) + " " +
                  loaded(button->getRendererDisabled()),
              picture + " " + picture + " " + picture)
        << what;

    auto* panel = ge::ui::Layout::create();
    studio::LayoutReader::getInstance()->setPropsFromJsonDictionary(
        panel, options(c.image, {"backGroundImageData"}));
    EXPECT_EQ(size(panel->getBackGroundImageTextureSize()), picture) << what;
  }
}

}  // namespace
