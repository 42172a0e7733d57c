// The 0.2.5 generation of the older UI files: every class's keys read here.
#include <string>

#include <rapidjson/document.h>

#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "engine/ui/TextField.h"

namespace studio {

namespace {

// Short names for the JSON accessors of the 0.2.5 keys.
struct OldUiKeys {
  // Held by reference, so the JSON value has to outlive this struct; the methods below make one as
  // a local and drop it on return.
  const rapidjson::Value& o;
  // May be null, and the accessors below use it without a test, so every property method checks
  // k.h before its first read.
  DictionaryHelper* h = DictionaryHelper::getInstance();
  bool has(const char* key) const { return h->checkObjectExist_json(o, key); }
  int i(const char* key, int def = 0) const { return h->getIntValue_json(o, key, def); }
  float f(const char* key, float def = 0) const { return h->getFloatValue_json(o, key, def); }
  bool b(const char* key, bool def = false) const { return h->getBooleanValue_json(o, key, def); }
  std::string s(const char* key, const char* def = "") const {
    const char* v = h->getStringValue_json(o, key, def);
    // A null from the helper becomes an empty string here, because building a std::string from a
    // null pointer is undefined.
    return v ? v : "";
  }
  // One default serves all three components. The cast keeps the low eight bits, so 255 stays 255
  // while 256 becomes 0.
  ge::Color3B rgb(const char* r, const char* g, const char* b, int def) const {
    return ge::Color3B(static_cast<uint8_t>(i(r, def)), static_cast<uint8_t>(i(g, def)),
                       static_cast<uint8_t>(i(b, def)));
  }
  // Each missing key counts as 0, so options with none of the four give a rectangle of zeros.
  ge::Rect capInsets() const {
    return ge::Rect(f("capInsetsX"), f("capInsetsY"), f("capInsetsWidth"), f("capInsetsHeight"));
  }
};

// Has to get the same flag as texturePath: that one decides whether the folder goes in front of
// the name, this one tells the widget how to look the result up.
ge::ui::Widget::TextureResType oldUiResType(bool merged) {
  return merged ? ge::ui::Widget::TextureResType::PLIST : ge::ui::Widget::TextureResType::LOCAL;
}

}  // namespace

// With filePath_ "ui/" and the value "ok.png", an unmerged texture gives "ui/ok.png" and a merged
// one gives plain "ok.png". filePath_ must be set before any widget is built.
std::string WidgetPropertiesReader0250::texturePath(const rapidjson::Value& options,
                                                    const char* key, bool merged) const {
  // k.h is not tested here; the callers have already done so before they ask for a path.
  OldUiKeys k{options};
  const std::string name = k.s(key);
  // Without this return a missing name would come back as the bare folder, and the callers'
  // empty() tests would take it for a texture.
  if (name.empty()) return name;
  return merged ? name : filePath_ + name;
}

// Builds one widget from its "classname", fills it from "options", then calls itself for each
// entry of "children", so the recursion goes as deep as the file nests.
ge::ui::Widget* WidgetPropertiesReader0250::widgetFromJsonDictionary(const rapidjson::Value& data) {
  using namespace ge::ui;
  auto* helper = DictionaryHelper::getInstance();
  if (!helper) return nullptr;
  const std::string className = helper->getStringValue_json(data, "classname", "");
  const rapidjson::Value& options = helper->getSubDictionary_json(data, "options");
  Widget* widget = nullptr;
  // The comparison is exact and case-sensitive. Two names may lead to one class, as here and for
  // "TextArea" and "DragPanel" below.
  if (className == "Button" || className == "TextButton") {
    widget = Button::create();
    // A create that gave null does no harm here: the cast inside the property method yields null,
    // the method returns, and the null test after the chain ends the build.
    setPropsForButtonFromJsonDictionary(widget, options);
  } else if (className == "CheckBox") {
    widget = CheckBox::create();
    setPropsForCheckBoxFromJsonDictionary(widget, options);
  } else if (className == "Label" || className == "TextArea") {
    widget = Text::create();
    setPropsForLabelFromJsonDictionary(widget, options);
  } else if (className == "LabelAtlas") {
    widget = TextAtlas::create();
    setPropsForLabelAtlasFromJsonDictionary(widget, options);
  } else if (className == "LoadingBar") {
    widget = LoadingBar::create();
    setPropsForLoadingBarFromJsonDictionary(widget, options);
  } else if (className == "ScrollView" || className == "DragPanel") {
    widget = ScrollView::create();
    setPropsForScrollViewFromJsonDictionary(widget, options);
  } else if (className == "TextField") {
    widget = TextField::create();
    setPropsForTextFieldFromJsonDictionary(widget, options);
  } else if (className == "ImageView") {
    widget = ImageView::create();
    setPropsForImageViewFromJsonDictionary(widget, options);
  } else if (className == "Panel") {
    widget = Layout::create();
    setPropsForLayoutFromJsonDictionary(widget, options);
  } else if (className == "Slider") {
    widget = Slider::create();
    setPropsForSliderFromJsonDictionary(widget, options);
  } else if (className == "LabelBMFont") {
    widget = TextBMFont::create();
    setPropsForLabelBMFontFromJsonDictionary(widget, options);
  }
  // An unknown class has no widget to hold children: its subtree is left out.
  if (!widget) return nullptr;
  // Children come after the widget's own properties, so a parent is fully set up before anything
  // is added to it.
  const int count = helper->getArrayCount_json(data, "children");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& childData = helper->getSubDictionary_json(data, "children", i);
    if (!childData.IsObject()) continue;
    // A child of unknown class gives null and is skipped alone; its siblings are still added, in
    // file order.
    if (Widget* child = widgetFromJsonDictionary(childData)) widget->addChild(child);
  }
  return widget;
}

// The part common to the widget classes. Each class method runs it first, so the size and other
// values set here can be replaced by the more specific keys read afterwards.
void WidgetPropertiesReader0250::setPropsForWidgetFromJsonDictionary(ge::ui::Widget* widget,
                                                                     const rapidjson::Value& o) {
  OldUiKeys k{o};
  if (!widget || !k.h) return;
  if (k.has("ignoreSize")) widget->ignoreContentAdaptWithSize(k.b("ignoreSize"));
  // Set whether or not the keys exist: a missing width or height becomes 0. Tag, action tag,
  // touch, position and z-order are likewise written on each load.
  widget->setContentSize(ge::Size(k.f("width"), k.f("height")));
  widget->setTag(k.i("tag"));
  widget->setActionTag(k.i("actiontag"));
  widget->setTouchEnabled(k.b("touchAble"));
  widget->setName(k.has("name") ? k.s("name") : std::string("default"));
  widget->setPosition(ge::Vec2(k.f("x"), k.f("y")));
  // Tested for presence, unlike the position: options without a scale, rotation or visibility key
  // leave the widget's own value alone instead of writing 0 or false.
  if (k.has("scaleX")) widget->setScaleX(k.f("scaleX", 1.0f));
  if (k.has("scaleY")) widget->setScaleY(k.f("scaleY", 1.0f));
  if (k.has("rotation")) widget->setRotation(k.f("rotation"));
  if (k.has("visible")) widget->setVisible(k.b("visible"));
  widget->setLocalZOrder(k.i("ZOrder"));
}

// The class methods run this last, after textures and sizes are in place.
void WidgetPropertiesReader0250::setColorPropsForWidgetFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  OldUiKeys k{o};
  if (!widget || !k.h) return;
  // A missing key keeps the widget's opacity. The cast keeps the low eight bits, so only 0 to 255
  // arrive unchanged.
  if (k.has("opacity")) widget->setOpacity(static_cast<uint8_t>(k.i("opacity")));
  // Written even when the keys are missing; each absent component counts as 255, so options with
  // no colour give white.
  widget->setColor(k.rgb("colorR", "colorG", "colorB", 255));
  setAnchorPointForWidget(widget, o);
  widget->setFlippedX(k.b("flipX"));
  widget->setFlippedY(k.b("flipY"));
}

void WidgetPropertiesReader0250::setPropsForButtonFromJsonDictionary(ge::ui::Widget* widget,
                                                                     const rapidjson::Value& o) {
  auto* button = dynamic_cast<ge::ui::Button*>(widget);
  OldUiKeys k{o};
  if (!button || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const bool scale9 = k.b("scale9Enable");
  // Switched before the textures are loaded; the insets and the scaled size follow only after
  // them.
  button->setScale9Enabled(scale9);
  const bool merged = k.b("useMergedTexture");
  // All three paths are handed over in one call, empty ones included, so a button without a
  // "disabled" picture passes "" for it.
  button->loadTextures(texturePath(o, "normal", merged), texturePath(o, "pressed", merged),
                       texturePath(o, "disabled", merged), oldUiResType(merged));
  if (scale9) {
    button->setCapInsets(k.capInsets());
    // Both keys are needed. They replace the "width" and "height" set at the start; with just one
    // of them that first size stays.
    if (k.has("scale9Width") && k.has("scale9Height"))
      button->setContentSize(ge::Size(k.f("scale9Width"), k.f("scale9Height")));
  }
  if (k.has("text")) {
    // The null default keeps "no usable text" apart from an empty text: null leaves the title as
    // it is, while "" is set as the title.
    const char* text = k.h->getStringValue_json(o, "text", nullptr);
    if (text) button->setTitleText(text);
  }
  button->setTitleColor(k.rgb("textColorR", "textColorG", "textColorB", 255));
  if (k.has("fontSize")) button->setTitleFontSize(k.f("fontSize"));
  if (k.has("fontName")) button->setTitleFontName(k.s("fontName"));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForCheckBoxFromJsonDictionary(ge::ui::Widget* widget,
                                                                       const rapidjson::Value& o) {
  auto* box = dynamic_cast<ge::ui::CheckBox*>(widget);
  OldUiKeys k{o};
  if (!box || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const bool merged = k.b("useMergedTexture");
  // The order of the five paths is the order of the parameters: box, selected box, cross, disabled
  // box, disabled cross. One merged flag covers them all, so files and sheet frames can't be mixed
  // in one check box.
  box->loadTextures(texturePath(o, "backGroundBox", merged),
                    texturePath(o, "backGroundBoxSelected", merged),
                    texturePath(o, "frontCross", merged),
                    texturePath(o, "backGroundBoxDisabled", merged),
                    texturePath(o, "frontCrossDisabled", merged), oldUiResType(merged));
  box->setSelected(k.b("selectedState"));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForImageViewFromJsonDictionary(ge::ui::Widget* widget,
                                                                        const rapidjson::Value& o) {
  auto* image = dynamic_cast<ge::ui::ImageView*>(widget);
  OldUiKeys k{o};
  if (!image || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const bool scale9 = k.b("scale9Enable");
  image->setScale9Enabled(scale9);
  const bool merged = k.b("useMergedTexture");
  const std::string file = texturePath(o, "fileName", merged);
  // Unlike the button, an image without a file name makes no load call at all.
  if (!file.empty()) image->loadTexture(file, oldUiResType(merged));
  if (scale9) {
    // The size from "width" and "height" is replaced only when both scaled keys exist; the insets
    // below are set in either case once scale9 is on.
    if (k.has("scale9Width") && k.has("scale9Height"))
      image->setContentSize(ge::Size(k.f("scale9Width"), k.f("scale9Height")));
    image->setCapInsets(k.capInsets());
  }
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForLabelFromJsonDictionary(ge::ui::Widget* widget,
                                                                    const rapidjson::Value& o) {
  auto* text = dynamic_cast<ge::ui::Text*>(widget);
  OldUiKeys k{o};
  if (!text || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  text->setTouchScaleChangeEnabled(k.b("touchScaleEnable"));
  // Set even when "text" is missing, which makes the string empty; font, area and alignment keep
  // the widget's own values when their keys are missing.
  text->setString(k.s("text"));
  if (k.has("fontSize")) text->setFontSize(k.f("fontSize"));
  if (k.has("fontName")) text->setFontName(k.s("fontName"));
  if (k.has("areaWidth") && k.has("areaHeight"))
    text->setTextAreaSize(ge::Size(k.f("areaWidth"), k.f("areaHeight")));
  // The number is cast to the enumeration with no range test, so the file has to hold a valid
  // enumerator value.
  if (k.has("hAlignment"))
    text->setTextHorizontalAlignment(static_cast<ge::TextHAlignment>(k.i("hAlignment")));
  if (k.has("vAlignment"))
    text->setTextVerticalAlignment(static_cast<ge::TextVAlignment>(k.i("vAlignment")));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForLabelAtlasFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  auto* atlas = dynamic_cast<ge::ui::TextAtlas*>(widget);
  OldUiKeys k{o};
  if (!atlas || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  // All five keys and a non-empty map file are required together; if one is missing, the atlas
  // gets only the common and colour properties.
  if (k.has("stringValue") && k.has("charMapFile") && k.has("itemWidth") &&
      k.has("itemHeight") && k.has("startCharMap") && !k.s("charMapFile").empty()) {
    const std::string file = filePath_ + k.s("charMapFile");
    float scale = 1.0f;
    if (auto* director = ge::Director::getInstance()) scale = director->getContentScaleFactor();
    // Guards the divisions below: a factor of zero or less is treated as 1, which leaves the cell
    // size as written in the file.
    if (scale <= 0) scale = 1.0f;
    atlas->setProperty(k.s("stringValue"), file, k.i("itemWidth"), k.i("itemHeight"),
                       k.s("startCharMap"));
    // The cell size is divided by the content scale and cut to whole units: at scale 2, a 48 by 33
    // cell goes in as 24 by 16.
    atlas->setProperty(k.s("stringValue"), file, static_cast<int>(k.i("itemWidth") / scale),
                       static_cast<int>(k.i("itemHeight") / scale), k.s("startCharMap"));
  }
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForLabelBMFontFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  auto* label = dynamic_cast<ge::ui::TextBMFont*>(widget);
  OldUiKeys k{o};
  if (!label || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const std::string file = k.s("fileName");
  // The folder is put in front directly and no merged flag is read, so the font is taken as a file
  // beside the layout.
  if (!file.empty()) label->setFntFile(filePath_ + file);
  label->setString(k.s("text"));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForLoadingBarFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  auto* bar = dynamic_cast<ge::ui::LoadingBar*>(widget);
  OldUiKeys k{o};
  if (!bar || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const bool merged = k.b("useMergedTexture");
  const std::string texture = texturePath(o, "texture", merged);
  if (!texture.empty()) bar->loadTexture(texture, oldUiResType(merged));
  // Only 1 selects the second direction; any other number, or a missing key, gives the value 0, so
  // the cast can't leave these two.
  bar->setDirection(static_cast<ge::ui::LoadingBar::Direction>(k.i("direction") == 1 ? 1 : 0));
  bar->setPercent(k.f("percent"));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForSliderFromJsonDictionary(ge::ui::Widget* widget,
                                                                     const rapidjson::Value& o) {
  auto* slider = dynamic_cast<ge::ui::Slider*>(widget);
  OldUiKeys k{o};
  if (!slider || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  const bool scale9 = k.b("barTextureScale9Enable");
  slider->setScale9Enabled(scale9);
  const bool merged = k.b("useMergedTexture");
  if (k.has("barFileName")) {
    // The scaled length below depends on the "barFileName" key being present, even if its value is
    // empty.
    const std::string bar = texturePath(o, "barFileName", merged);
    if (!bar.empty()) slider->loadBarTexture(bar, oldUiResType(merged));
    // Only the width comes from "length"; the height is read back from the slider and kept. A
    // missing "length" gives a width of 0.
    if (scale9)
      slider->setContentSize(ge::Size(k.f("length"), slider->getContentSize().height));
  }
  // The ball paths are passed on even when empty, while the bar and progress textures are loaded
  // only when they have a name.
  slider->loadSlidBallTextures(texturePath(o, "ballNormal", merged),
                               texturePath(o, "ballPressed", merged),
                               texturePath(o, "ballDisabled", merged), oldUiResType(merged));
  slider->setPercent(k.f("percent"));
  const std::string progress = texturePath(o, "progressBarFileName", merged);
  if (!progress.empty()) slider->loadProgressBarTexture(progress, oldUiResType(merged));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForTextFieldFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  auto* field = dynamic_cast<ge::ui::TextField*>(widget);
  OldUiKeys k{o};
  if (!field || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  if (k.has("placeHolder")) field->setPlaceHolder(k.s("placeHolder"));
  field->setString(k.s("text"));
  // Read as an integer here, whereas the label and button methods read "fontSize" as a float.
  if (k.has("fontSize")) field->setFontSize(k.i("fontSize"));
  if (k.has("fontName")) field->setFontName(k.s("fontName"));
  if (k.has("touchSizeWidth") && k.has("touchSizeHeight"))
    field->setTouchSize(ge::Size(k.f("touchSizeWidth"), k.f("touchSizeHeight")));
  const bool maxLength = k.b("maxLengthEnable");
  field->setMaxLengthEnabled(maxLength);
  // The limit is read only when the switch is on; a missing "maxLength" then means 0.
  if (maxLength) field->setMaxLength(k.i("maxLength"));
  const bool password = k.b("passwordEnable");
  field->setPasswordEnabled(password);
  if (password && k.has("passwordStyleText"))
    field->setPasswordStyleText(k.s("passwordStyleText").c_str());
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

// Also serves scroll views, which call it for the panel part of their options, hence the class
// test before clipping.
void WidgetPropertiesReader0250::setPropsForLayoutFromJsonDictionary(ge::ui::Widget* widget,
                                                                     const rapidjson::Value& o) {
  using ge::ui::Layout;
  auto* panel = dynamic_cast<Layout*>(widget);
  OldUiKeys k{o};
  if (!panel || !k.h) return;
  setPropsForWidgetFromJsonDictionary(widget, o);
  // For scroll and list views "clipAble" is not applied, so their own clipping setting stays as it
  // was.
  if (!dynamic_cast<ge::ui::ScrollView*>(widget) && !dynamic_cast<ge::ui::ListView*>(widget))
    panel->setClippingEnabled(k.b("clipAble"));
  const bool scale9 = k.b("backGroundScale9Enable");
  panel->setBackGroundImageScale9Enabled(scale9);
  // Background components default to 0, not to the 255 used for the widget's colour, so a panel
  // without these keys gets black values.
  const ge::Color3B color = k.rgb("bgColorR", "bgColorG", "bgColorB", 0);
  const ge::Color3B start = k.rgb("bgStartColorR", "bgStartColorG", "bgStartColorB", 0);
  const ge::Color3B end = k.rgb("bgEndColorR", "bgEndColorG", "bgEndColorB", 0);
  panel->setBackGroundColorVector(ge::Vec2(k.f("vectorX"), k.f("vectorY")));
  const int opacity = k.i("bgColorOpacity");
  const int colorType = k.i("colorType");
  // Only 0, 1 and 2 are cast; a value such as 3 or -1 becomes NONE instead of an enumerator that
  // doesn't exist.
  panel->setBackGroundColorType(colorType >= 0 && colorType <= 2
                                    ? static_cast<Layout::BackGroundColorType>(colorType)
                                    : Layout::BackGroundColorType::NONE);
  // Both the gradient pair and the single colour are stored, whichever type was chosen above.
  panel->setBackGroundColor(start, end);
  panel->setBackGroundColor(color);
  panel->setBackGroundColorOpacity(static_cast<uint8_t>(opacity));
  const bool merged = k.b("useMergedTexture");
  const std::string image = texturePath(o, "backGroundImage", merged);
  if (!image.empty()) panel->setBackGroundImage(image, oldUiResType(merged));
  if (scale9) panel->setBackGroundImageCapInsets(k.capInsets());
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

void WidgetPropertiesReader0250::setPropsForScrollViewFromJsonDictionary(
    ge::ui::Widget* widget, const rapidjson::Value& o) {
  using ge::ui::ScrollView;
  auto* scroll = dynamic_cast<ScrollView*>(widget);
  OldUiKeys k{o};
  if (!scroll || !k.h) return;
  // This runs the common properties too, so they are not called separately here. A size or
  // background key behaves as it does for a panel.
  setPropsForLayoutFromJsonDictionary(widget, o);
  scroll->setInnerContainerSize(ge::Size(k.f("innerWidth"), k.f("innerHeight")));
  // Read as a float and cut toward zero, so 2.0 and 2.7 both give 2; the range test below then
  // admits 0 to 3.
  const int direction = static_cast<int>(k.f("direction"));
  scroll->setDirection(direction >= 0 && direction <= 3
                           ? static_cast<ScrollView::Direction>(direction)
                           : ScrollView::Direction::NONE);
  scroll->setBounceEnabled(k.b("bounceEnable"));
  setColorPropsForWidgetFromJsonDictionary(widget, o);
}

}  // namespace studio
