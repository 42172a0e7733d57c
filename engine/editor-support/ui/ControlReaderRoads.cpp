// The older roads of the button, text, atlas text, slider and loading-bar readers: JSON
// options objects (values through DictionaryHelper, defaults where a key is missing) and
// nodes of the compact images (every value a text, keys applied in their order between the
// widget reader's begin and end steps, after the common keys).
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <rapidjson/document.h>

#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"

namespace studio {

namespace {

using TexType = ge::ui::Widget::TextureResType;
using ToInt = std::function<int(const std::string&)>;

// JSON options through the dictionary helper: the default when a key is missing or null.
struct JsonKeys {
  // Held by reference, so a JsonKeys must not outlive the JSON value it reads. Without a helper
  // the getters fall back to their defaults and the tests answer false.
  const rapidjson::Value& o;
  DictionaryHelper* h = DictionaryHelper::getInstance();
  bool has(const char* k) const { return h && h->checkObjectExist_json(o, k); }
  // Asks for the value itself, where has asks only for the key, so a key stored with a JSON null
  // fails this test.
  bool notNull(const char* k) const { return h && !h->getSubDictionary_json(o, k).IsNull(); }
  int i(const char* k, int d = 0) const { return h ? h->getIntValue_json(o, k, d) : d; }
  float f(const char* k, float d = 0) const { return h ? h->getFloatValue_json(o, k, d) : d; }
  bool b(const char* k) const { return h && h->getBooleanValue_json(o, k, false); }
  std::string s(const char* k, const char* d = "") const {
    const char* v = h ? h->getStringValue_json(o, k, d) : d;
    // The helper may hand back null, also when null is the default, and a std::string can't be
    // built from it.
    return v ? v : "";
  }
  const rapidjson::Value& sub(const char* k) const {
    // The function returns a reference, so the fallback has to live on after the call; a static
    // does, a temporary would not.
    static const rapidjson::Value kNull;
    return h ? h->getSubDictionary_json(o, k) : kNull;
  }
};

// An image of the options: its name (empty when unusable) and texture type.
struct Image {
  // Callers load a texture only when this isn't empty, so an unusable image leaves the widget with
  // the texture it already has.
  std::string path;
  TexType type = TexType::LOCAL;
};

// Types other than a file (0) and a sprite frame (1) give no image.
bool knownType(int type) { return type == 0 || type == 1; }

// A JSON image object of the button, slider and loading-bar roads: "resourceType" (default
// 0) and the string "path" resolved as stored, so an empty one names the layout's folder
// for a file; without a "path" no image.
Image jsonImage(WidgetReader* reader, const JsonKeys& k, const char* key) {
  Image image;
  const JsonKeys data{k.sub(key)};
  const int type = data.i("resourceType", 0);
  // The null default tells a missing path from an empty one: a missing path ends here, while an
  // empty string goes on to be resolved. The type is tested before the cast below, so only 0 and 1
  // ever become a TexType.
  if (!knownType(type) || !data.h || !data.h->getStringValue_json(data.o, "path", nullptr))
    return image;
  image.type = static_cast<TexType>(type);
  image.path = reader->getResourcePath(data.o, "path", image.type);
  return image;
}

// A compact-image entry of an image: its first child holds the path, its third the type
// (the second is not read). An entry with fewer children gives no image.
Image compactImage(WidgetReader* reader, const ToInt& toInt, BinLoader* loader,
                   const stExpBinNode* entry) {
  Image image;
  const stExpBinNode* parts = entry->GetChildArray(loader);
  // The type is read from index 2, so at least three children are needed; with two, parts[2] would
  // lie beyond the entry's own children.
  if (!parts || entry->GetChildNum() < 3) return image;
  const char* typeText = parts[2].GetValue(loader);
  const int type = toInt(typeText ? typeText : "");
  if (!knownType(type)) return image;
  image.type = static_cast<TexType>(type);
  // The whole entry is passed and not its first child, since the overload for compact images looks
  // up the path inside it.
  image.path = reader->getResourcePath(loader, entry, image.type);
  return image;
}

// Calls f(key, value, child) for each child of a compact-image node, in order.
template <class F>
void forEachKey(BinLoader* loader, const stExpBinNode* node, F f) {
  // A node without children makes no calls. Null names and values arrive as empty strings, so f
  // can compare them freely. A return inside f only ends the current key, and a repeated key is
  // handed over again, so for plain values the later one wins. The strings live for one call only;
  // f has to copy what it wants to keep.
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const char* name = children[i].GetName(loader);
    const char* value = children[i].GetValue(loader);
    f(std::string(name ? name : ""), std::string(value ? value : ""), &children[i]);
  }
}

// A float of a file cut to an int; NaN reads 0 and values beyond the range stop at it.
int cutToInt(float v) {
  // Casting a float that doesn't fit an int is undefined in C++, so NaN and both ends are caught
  // before the cast. The cast drops the fraction: 24.9 gives 24 and -3.7 gives -3, while 3e9 stops
  // at 2147483647.
  if (std::isnan(v)) return 0;
  // As a float the largest int rounds up to 2147483648, which no longer fits, so the test has to
  // be >= and not >. The next smaller float, 2147483520, fits and is cast normally.
  if (v >= static_cast<float>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<float>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Alignment and direction codes outside their enumerations read as the first.
ge::TextHAlignment hAlignmentOf(int code) {
  // Codes 0 to 2 pass through; 3 or -1 becomes 0, so the cast can't produce a value outside the
  // enumeration.
  return static_cast<ge::TextHAlignment>(code >= 0 && code <= 2 ? code : 0);
}
ge::TextVAlignment vAlignmentOf(int code) {
  return static_cast<ge::TextVAlignment>(code >= 0 && code <= 2 ? code : 0);
}
ge::ui::LoadingBar::Direction directionOf(int code) {
  // Only 1 means right; 0 and any other number, such as 2 or -1, mean left.
  return code == 1 ? ge::ui::LoadingBar::Direction::RIGHT : ge::ui::LoadingBar::Direction::LEFT;
}

// A font name is first tried as a file in the folder of the layout being read; an empty
// name is passed as it is.
void setFontBesideLayout(ge::ui::Text* text, const std::string& folder, const std::string& name) {
  // Folder and name are joined without a separator, so the folder has to bring its own trailing
  // slash. If no such file exists the bare name is set, which leaves room for names that aren't
  // files beside the layout.
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string candidate = folder + name;
  if (!name.empty() && files && files->fileExists(candidate))
    text->setFontName(candidate);
  else
    text->setFontName(name);
}

}  // namespace

// ---- Buttons -------------------------------------------------------------------------------

void ButtonReader::setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& o) {
  // The common properties are applied before the type check, so a widget that isn't a button still
  // gets them and only the button part is skipped.
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* button = dynamic_cast<ge::ui::Button*>(widget);
  if (!button) return;
  const JsonKeys k{o};
  const bool scale9 = k.b("scale9Enable");
  button->setScale9Enabled(scale9);
  const Image normal = jsonImage(this, k, "normalData");
  if (!normal.path.empty()) button->loadTextureNormal(normal.path, normal.type);
  const Image pressed = jsonImage(this, k, "pressedData");
  if (!pressed.path.empty()) button->loadTexturePressed(pressed.path, pressed.type);
  const Image disabled = jsonImage(this, k, "disabledData");
  if (!disabled.path.empty()) button->loadTextureDisabled(disabled.path, disabled.type);
  if (scale9) {
    // Insets and size matter only for a scale9 button. A missing inset counts as 0, but the size
    // is changed only when both of its keys exist; a width alone is ignored and the button keeps
    // its size.
    button->setCapInsets(ge::Rect(k.f("capInsetsX"), k.f("capInsetsY"), k.f("capInsetsWidth"),
                                  k.f("capInsetsHeight")));
    if (k.has("scale9Width") && k.has("scale9Height"))
      button->setContentSize(ge::Size(k.f("scale9Width"), k.f("scale9Height")));
  }
  if (k.notNull("text")) button->setTitleText(k.s("text"));
  // Missing channels read 255, so a button without colour keys gets a white title. The casts keep
  // the low eight bits: 256 would become 0.
  button->setTitleColor(ge::Color3B(static_cast<uint8_t>(k.i("textColorR", 255)),
                                    static_cast<uint8_t>(k.i("textColorG", 255)),
                                    static_cast<uint8_t>(k.i("textColorB", 255))));
  button->setTitleFontSize(static_cast<float>(k.i("fontSize", 14)));
  button->setTitleFontName(k.s("fontName"));
  setColorPropsFromJsonDictionary(widget, o);
}

void ButtonReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                      const stExpBinNode* node) {
  WidgetReader::setPropsFromBinary(widget, loader, node);
  auto* button = dynamic_cast<ge::ui::Button*>(widget);
  if (!button || !loader || !node) return;
  beginSetBasicProperties(widget);
  // Insets, size and colour arrive as single keys in any order, while their setters want whole
  // values. They are gathered here and applied after the loop; a key that never comes leaves its
  // default.
  float capX = 0, capY = 0, capW = 0, capH = 0, scale9W = 0, scale9H = 0;
  int r = 255, g = 255, b = 255;
  forEachKey(loader, node, [&](const std::string& key, const std::string& value,
                               const stExpBinNode* child) {
    // Common keys are offered first, then colour keys. A key taken by either never reaches the
    // chain below, so a new branch there must not reuse one of their names.
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "scale9Enable") {
      button->setScale9Enabled(valueToBool(value));
    } else if (key == "normalData" || key == "pressedData" || key == "disabledData") {
      const Image image = compactImage(this, valueToInt, loader, child);
      // This return ends only the current key; the button keeps its texture for that state and the
      // next key follows.
      if (image.path.empty()) return;
      if (key == "normalData") button->loadTextureNormal(image.path, image.type);
      else if (key == "pressedData") button->loadTexturePressed(image.path, image.type);
      else button->loadTextureDisabled(image.path, image.type);
    } else if (key == "text") {
      button->setTitleText(value);
    } else if (key == "capInsetsX") {
      capX = valueToFloat(value);
    } else if (key == "capInsetsY") {
      capY = valueToFloat(value);
    } else if (key == "capInsetsWidth") {
      capW = valueToFloat(value);
    } else if (key == "capInsetsHeight") {
      capH = valueToFloat(value);
    } else if (key == "scale9Width") {
      scale9W = valueToFloat(value);
    } else if (key == "scale9Height") {
      scale9H = valueToFloat(value);
    } else if (key == "textColorR") {
      r = valueToInt(value);
    } else if (key == "textColorG") {
      g = valueToInt(value);
    } else if (key == "textColorB") {
      b = valueToInt(value);
    } else if (key == "fontSize") {
      button->setTitleFontSize(valueToFloat(value));
    } else if (key == "fontName") {
      button->setTitleFontName(value);
    }
  });
  endSetBasicProperties(widget);
  // Asks the button and not a local flag, since scale9Enable may come before or after the sizes,
  // or not at all. Unlike the JSON road this one doesn't test for the size keys, so an absent one
  // counts as 0. It runs after the end step, so this size is the last one set.
  if (button->isScale9Enabled()) {
    button->setCapInsets(ge::Rect(capX, capY, capW, capH));
    button->setContentSize(ge::Size(scale9W, scale9H));
  }
  button->setTitleColor(
      ge::Color3B(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
}

// ---- Texts ---------------------------------------------------------------------------------

void TextReader::setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& o) {
  // Taken once at the start, so the font lookup below uses the folder that was current when this
  // text began to be read.
  const std::string folder = GUIReader::currentFilePath();
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* text = dynamic_cast<ge::ui::Text*>(widget);
  if (!text) return;
  const JsonKeys k{o};
  text->setTouchScaleChangeEnabled(k.b("touchScaleEnable"));
  text->setString(k.s("text", "Text Label"));
  text->setFontSize(static_cast<float>(k.i("fontSize", 20)));
  setFontBesideLayout(text, folder, k.s("fontName"));
  // Both keys are needed; with only one of them the text area stays as it was.
  if (k.has("areaWidth") && k.has("areaHeight"))
    text->setTextAreaSize(ge::Size(k.f("areaWidth"), k.f("areaHeight")));
  // The key is tested first, so a missing one leaves the text's own alignment alone instead of
  // forcing code 0.
  if (k.has("hAlignment")) text->setTextHorizontalAlignment(hAlignmentOf(k.i("hAlignment")));
  if (k.has("vAlignment")) text->setTextVerticalAlignment(vAlignmentOf(k.i("vAlignment")));
  setColorPropsFromJsonDictionary(widget, o);
}

void TextReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                    const stExpBinNode* node) {
  // The type check comes first here, so a widget that isn't a text is left untouched, common keys
  // included.
  auto* text = dynamic_cast<ge::ui::Text*>(widget);
  if (!text || !loader || !node) return;
  const std::string folder = GUIReader::currentFilePath();
  beginSetBasicProperties(widget);
  forEachKey(loader, node, [&](const std::string& key, const std::string& value,
                               const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "touchScaleEnable") {
      text->setTouchScaleChangeEnabled(valueToBool(value));
    } else if (key == "text") {
      text->setString(value);
    } else if (key == "fontSize") {
      text->setFontSize(static_cast<float>(valueToInt(value)));
    } else if (key == "fontName") {
      setFontBesideLayout(text, folder, value);
    } else if (key == "areaWidth") {
      // Width and height are separate keys, so each step keeps the other half of the current area.
      // From (0, 0), a width of 200 gives (200, 0) and a height of 50 then (200, 50); the reverse
      // order ends the same, and one key alone also takes effect.
      text->setTextAreaSize(ge::Size(valueToFloat(value), text->getTextAreaSize().height));
    } else if (key == "areaHeight") {
      text->setTextAreaSize(ge::Size(text->getTextAreaSize().width, valueToFloat(value)));
    } else if (key == "hAlignment") {
      text->setTextHorizontalAlignment(hAlignmentOf(valueToInt(value)));
    } else if (key == "vAlignment") {
      text->setTextVerticalAlignment(vAlignmentOf(valueToInt(value)));
    }
  });
  endSetBasicProperties(widget);
}

// ---- Atlas texts ---------------------------------------------------------------------------

void TextAtlasReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                 const rapidjson::Value& o) {
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* atlas = dynamic_cast<ge::ui::TextAtlas*>(widget);
  if (!atlas) return;
  const JsonKeys k{o};
  const JsonKeys map{k.sub("charMapFileData")};
  // A character map is a file; any other type sets nothing.
  if (map.i("resourceType", 0) == 0) {
    // The five values can only be set together, so each missing one needs a default: the text
    // 12345678, cells of 24 by 32 and an empty start character. A missing resourceType reads 0 and
    // so counts as a file.
    atlas->setProperty(k.s("stringValue", "12345678"),
                       getResourcePath(map.o, "path", TexType::LOCAL), k.i("itemWidth", 24),
                       k.i("itemHeight", 32), k.s("startCharMap"));
  }
  setColorPropsFromJsonDictionary(widget, o);
}

void TextAtlasReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                         const stExpBinNode* node) {
  auto* atlas = dynamic_cast<ge::ui::TextAtlas*>(widget);
  if (!atlas || !loader || !node) return;
  beginSetBasicProperties(widget);
  // setProperty wants all its values at once and the keys may come in any order, so they are
  // collected here and used after the loop.
  std::string text, map, start;
  int type = -1;  // no map entry: nothing to show
  float itemWidth = 0, itemHeight = 0;
  forEachKey(loader, node, [&](const std::string& key, const std::string& value,
                               const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "stringValue") {
      text = value;
    } else if (key == "charMapFileData") {
      const stExpBinNode* parts = child->GetChildArray(loader);
      // The third child holds the type, as in compactImage, and the count guards the access to
      // index 2.
      const char* typeText = parts && child->GetChildNum() >= 3 ? parts[2].GetValue(loader) : "";
      type = valueToInt(typeText ? typeText : "");
      // The number is cast only when it is 0 or 1. A sprite frame (1) still gets its path resolved
      // here, but the test after the loop accepts only 0.
      map = knownType(type) ? getResourcePath(loader, child, static_cast<TexType>(type)) : "";
    } else if (key == "itemWidth") {
      itemWidth = valueToFloat(value);
    } else if (key == "itemHeight") {
      itemHeight = valueToFloat(value);
    } else if (key == "startCharMap") {
      start = value;
    }
  });
  // Without a file map nothing is set, not even the text. The cell sizes were read as floats and
  // are cut now, so 24.9 becomes 24.
  if (type == 0) atlas->setProperty(text, map, cutToInt(itemWidth), cutToInt(itemHeight), start);
  endSetBasicProperties(widget);
}

// ---- Sliders -------------------------------------------------------------------------------

void SliderReader::setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& o) {
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* slider = dynamic_cast<ge::ui::Slider*>(widget);
  if (!slider) return;
  const JsonKeys k{o};
  const bool scale9 = k.b("scale9Enable");
  slider->setScale9Enabled(scale9);
  slider->setPercent(static_cast<float>(k.i("percent")));
  // The length is used only for a scale9 slider; otherwise the bar keeps the width it has.
  const float length = k.f("length", 290);
  const Image bar = jsonImage(this, k, "barFileNameData");
  if (!bar.path.empty()) slider->loadBarTexture(bar.path, bar.type);
  // Only the width is replaced. The height is read after the bar texture was loaded, so it is the
  // one the slider has with that texture.
  if (scale9) slider->setContentSize(ge::Size(length, slider->getContentSize().height));
  const Image normal = jsonImage(this, k, "ballNormalData");
  if (!normal.path.empty()) slider->loadSlidBallTextureNormal(normal.path, normal.type);
  const Image pressed = jsonImage(this, k, "ballPressedData");
  if (!pressed.path.empty()) slider->loadSlidBallTexturePressed(pressed.path, pressed.type);
  const Image disabled = jsonImage(this, k, "ballDisabledData");
  if (!disabled.path.empty()) slider->loadSlidBallTextureDisabled(disabled.path, disabled.type);
  const Image progress = jsonImage(this, k, "progressBarData");
  if (!progress.path.empty()) slider->loadProgressBarTexture(progress.path, progress.type);
  setColorPropsFromJsonDictionary(widget, o);
}

void SliderReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                      const stExpBinNode* node) {
  auto* slider = dynamic_cast<ge::ui::Slider*>(widget);
  if (!slider || !loader || !node) return;
  beginSetBasicProperties(widget);
  // Starts from the slider's present value, cut to an int, so a node without a percent key keeps
  // it apart from the fraction.
  int percent = cutToInt(slider->getPercent());
  float length = 0;
  using Load = void (ge::ui::Slider::*)(const std::string&, TexType);
  forEachKey(loader, node, [&](const std::string& key, const std::string& value,
                               const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    // The five image keys differ only in the method they call, so a branch just picks the method
    // and one shared step below reads and loads the image. For the other keys load stays null and
    // the work is already done.
    Load load = nullptr;
    if (key == "scale9Enable") slider->setScale9Enabled(valueToBool(value));
    else if (key == "percent") percent = valueToInt(value);
    else if (key == "length") length = valueToFloat(value);
    else if (key == "barFileNameData") load = &ge::ui::Slider::loadBarTexture;
    else if (key == "ballNormalData") load = &ge::ui::Slider::loadSlidBallTextureNormal;
    else if (key == "ballPressedData") load = &ge::ui::Slider::loadSlidBallTexturePressed;
    else if (key == "ballDisabledData") load = &ge::ui::Slider::loadSlidBallTextureDisabled;
    else if (key == "progressBarData") load = &ge::ui::Slider::loadProgressBarTexture;
    if (!load) return;
    const Image image = compactImage(this, valueToInt, loader, child);
    // Calls the picked member function on this slider; an unusable image leaves the present
    // texture in place.
    if (!image.path.empty()) (slider->*load)(image.path, image.type);
  });
  // Waits until the loop is over, because length, scale9Enable and the bar texture may come in any
  // order. A scale9 slider without a length key gets width 0 here, where the JSON road falls back
  // to 290.
  if (slider->isScale9Enabled())
    slider->setContentSize(ge::Size(length, slider->getContentSize().height));
  // Set once the textures and the width are final, whatever place the key had in the node.
  slider->setPercent(static_cast<float>(percent));
  endSetBasicProperties(widget);
}

// ---- Loading bars --------------------------------------------------------------------------

void LoadingBarReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                  const rapidjson::Value& o) {
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* bar = dynamic_cast<ge::ui::LoadingBar*>(widget);
  if (!bar) return;
  const JsonKeys k{o};
  const Image texture = jsonImage(this, k, "textureData");
  if (!texture.path.empty()) bar->loadTexture(texture.path, texture.type);
  const bool scale9 = k.b("scale9Enable");
  bar->setScale9Enabled(scale9);
  // Missing inset sizes default to 1 here, not to 0 as for buttons, so a scale9 bar without these
  // keys gets the insets (0, 0, 1, 1).
  const ge::Rect insets(k.f("capInsetsX", 0), k.f("capInsetsY", 0), k.f("capInsetsWidth", 1),
                        k.f("capInsetsHeight", 1));
  if (scale9) bar->setCapInsets(insets);
  // Applied with or without scale9 and after the texture, so the size from the options is the one
  // that stays; a missing key counts as 0.
  bar->setContentSize(ge::Size(k.f("width"), k.f("height")));
  bar->setDirection(directionOf(k.i("direction")));
  // A missing percent shows the bar full, at 100.
  bar->setPercent(static_cast<float>(k.i("percent", 100)));
  setColorPropsFromJsonDictionary(widget, o);
}

void LoadingBarReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                          const stExpBinNode* node) {
  WidgetReader::setPropsFromBinary(widget, loader, node);
  auto* bar = dynamic_cast<ge::ui::LoadingBar*>(widget);
  if (!bar || !loader || !node) return;
  beginSetBasicProperties(widget);
  // As for the slider, the bar's present percent is the default, so a node without the key doesn't
  // change it beyond cutting the fraction.
  int percent = cutToInt(bar->getPercent());
  float capX = 0, capY = 0, capW = 0, capH = 0;
  forEachKey(loader, node, [&](const std::string& key, const std::string& value,
                               const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "scale9Enable") {
      bar->setScale9Enabled(valueToBool(value));
    } else if (key == "textureData") {
      const Image image = compactImage(this, valueToInt, loader, child);
      if (!image.path.empty()) bar->loadTexture(image.path, image.type);
    } else if (key == "capInsetsX") {
      capX = valueToFloat(value);
    } else if (key == "capInsetsY") {
      capY = valueToFloat(value);
    } else if (key == "capInsetsWidth") {
      capW = valueToFloat(value);
    } else if (key == "capInsetsHeight") {
      capH = valueToFloat(value);
    } else if (key == "direction") {
      bar->setDirection(directionOf(valueToInt(value)));
    } else if (key == "percent") {
      percent = valueToInt(value);
    }
  });
  // The four insets are complete only after the loop, and scale9Enable may have come at any point,
  // so the bar itself is asked. Absent insets count as 0 here, while the JSON road uses 1 for
  // width and height.
  if (bar->isScale9Enabled()) bar->setCapInsets(ge::Rect(capX, capY, capW, capH));
  bar->setPercent(static_cast<float>(percent));
  endSetBasicProperties(widget);
}

}  // namespace studio
