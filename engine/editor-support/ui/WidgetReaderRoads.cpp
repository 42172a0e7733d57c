// The JSON and compact-image roads of the check box, image view, bitmap-font text, text
// field, scroll view and list view readers, as the older UI files use them. The check box,
// image view, bitmap-font text and text field read a compact-image node key by key through
// the base's staging.
#include <string>

#include <rapidjson/document.h>

#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextBMFont.h"
#include "engine/ui/TextField.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

using TexType = ge::ui::Widget::TextureResType;

// Key access that tolerates a null helper: has() then says false and the getters return the
// caller's default, so the methods using it need no helper test of their own.
struct RoadKeys {
  const rapidjson::Value& o;
  DictionaryHelper* h = DictionaryHelper::getInstance();
  bool has(const char* k) const { return h && h->checkObjectExist_json(o, k); }
  int i(const char* k, int d = 0) const { return h ? h->getIntValue_json(o, k, d) : d; }
  float f(const char* k, float d = 0) const { return h ? h->getFloatValue_json(o, k, d) : d; }
  bool b(const char* k, bool d = false) const { return h ? h->getBooleanValue_json(o, k, d) : d; }
  std::string s(const char* k, const char* d = "") const {
    const char* v = h ? h->getStringValue_json(o, k, d) : d;
    // Covers both a null from the helper and a null default, since a std::string can't be built
    // from either.
    return v ? v : "";
  }
  ge::Rect insets() const {
    return ge::Rect(f("capInsetsX"), f("capInsetsY"), f("capInsetsWidth"), f("capInsetsHeight"));
  }
  ge::Color3B rgb(const char* r, const char* g, const char* b) const {
    return ge::Color3B(static_cast<uint8_t>(i(r, 255)), static_cast<uint8_t>(i(g, 255)),
                       static_cast<uint8_t>(i(b, 255)));
  }
};

// A resource object ("path", "resourceType") of the options: its path and type.
struct RoadResource {
  std::string path;
  TexType type = TexType::LOCAL;
};
// Each failure returns the untouched result, an empty path with type LOCAL, so callers need to
// test only whether the path is empty.
RoadResource roadResource(WidgetReader* reader, const rapidjson::Value& o, const char* key) {
  RoadResource r;
  auto* h = DictionaryHelper::getInstance();
  if (!h) return r;
  const rapidjson::Value& data = h->getSubDictionary_json(o, key);
  if (!data.IsObject()) return r;
  const int type = h->getIntValue_json(data, "resourceType", 0);
  // Checked before the cast below, so no number outside the two accepted types ever reaches the
  // enumeration.
  if (type != 0 && type != 1) return r;
  // An empty path names no image.
  const char* path = h->getStringValue_json(data, "path", "");
  if (!path || !*path) return r;
  r.type = static_cast<TexType>(type);
  // The reader turns the stored path into the one to load; it needs the type for that, so the type
  // is settled first.
  r.path = reader->getResourcePath(data, "path", r.type);
  return r;
}

// Calls f(key, value, child) for each child of a compact-image node, in order.
template <class F>
void forEachRoadKey(BinLoader* loader, const stExpBinNode* node, F f) {
  // loader and node must not be null here; the callers test both. A null child array simply means
  // no calls.
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const char* name = children[i].GetName(loader);
    const char* value = children[i].GetValue(loader);
    // Null names and values arrive as empty strings. Both strings are temporaries that end with
    // the call, so the callback must copy what it wants to keep; the child pointer lets it read
    // nested entries.
    f(std::string(name ? name : ""), std::string(value ? value : ""), &children[i]);
  }
}

// A compact-image resource entry: its first child holds the path, its third the type (the
// second is not read); other types than a file or a frame, or fewer children, give none.
template <class ToInt>
RoadResource compactResource(WidgetReader* reader, const ToInt& toInt, BinLoader* loader,
                             const stExpBinNode* entry) {
  // toInt is the calling reader's own valueToInt, handed in because this is a free function.
  RoadResource r;
  const stExpBinNode* parts = entry->GetChildArray(loader);
  // The count test has to come before parts[2] is read, or a short entry would be read past its
  // end.
  if (!parts || entry->GetChildNum() < 3) return r;
  const char* typeText = parts[2].GetValue(loader);
  const int type = toInt(typeText ? typeText : "");
  if (type != 0 && type != 1) return r;
  r.type = static_cast<TexType>(type);
  // The whole entry goes to the reader, which finds the path in it by itself; only the type is
  // worked out here.
  r.path = reader->getResourcePath(loader, entry, r.type);
  return r;
}

// Directions and gravities go to the view as numbered, in their enumerations or not.
void roadSetScrollDirection(ge::ui::ScrollView* view, int direction) {
  view->setDirection(static_cast<ge::ui::ScrollView::Direction>(direction));
}
void roadSetListGravity(ge::ui::ListView* list, int gravity) {
  list->setGravity(static_cast<ge::ui::ListView::Gravity>(gravity));
}
// A JSON number truncated toward zero; one that no int holds (or NaN) sets no direction.
void roadSetScrollDirection(ge::ui::ScrollView* view, float direction) {
  // Converting a float outside the int range is undefined, so the test comes first. Both bounds
  // are powers of two and exact as floats; the upper one is excluded because 2147483648 is one
  // more than an int holds. NaN fails both comparisons. A value of 1.9 passes and becomes 1.
  if (direction >= -2147483648.0f && direction < 2147483648.0f)
    roadSetScrollDirection(view, static_cast<int>(direction));
}

}  // namespace

// ---- Check boxes ---------------------------------------------------------------------------

void CheckBoxReader::setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& o) {
  // Runs before the class test, so a widget that is not a check box still gets the common
  // properties and then nothing more.
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* box = dynamic_cast<ge::ui::CheckBox*>(widget);
  if (!box) return;
  // Each of the five pictures carries its own type, so one check box may mix files and sheet
  // frames.
  const RoadResource back = roadResource(this, o, "backGroundBoxData");
  const RoadResource backSelected = roadResource(this, o, "backGroundBoxSelectedData");
  const RoadResource cross = roadResource(this, o, "frontCrossData");
  const RoadResource backDisabled = roadResource(this, o, "backGroundBoxDisabledData");
  const RoadResource crossDisabled = roadResource(this, o, "frontCrossDisabledData");
  // Pictures are loaded one by one and only when named; an absent one leaves what the check box
  // already has.
  if (!back.path.empty()) box->loadTextureBackGround(back.path, back.type);
  if (!backSelected.path.empty())
    box->loadTextureBackGroundSelected(backSelected.path, backSelected.type);
  if (!cross.path.empty()) box->loadTextureFrontCross(cross.path, cross.type);
  if (!backDisabled.path.empty())
    box->loadTextureBackGroundDisabled(backDisabled.path, backDisabled.type);
  if (!crossDisabled.path.empty())
    box->loadTextureFrontCrossDisabled(crossDisabled.path, crossDisabled.type);
  setColorPropsFromJsonDictionary(widget, o);
}

void CheckBoxReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                        const stExpBinNode* node) {
  auto* box = dynamic_cast<ge::ui::CheckBox*>(widget);
  // All reasons to give up are tested before staging begins, so a begin is never left without its
  // end.
  if (!box || !loader || !node) return;
  using Loader = void (ge::ui::AbstractCheckButton::*)(const std::string&, TexType);
  // Opens the staging that endSetBasicProperties closes after the loop; the basic properties found
  // in between pass through it.
  beginSetBasicProperties(widget);
  forEachRoadKey(loader, node, [&](const std::string& key, const std::string& value,
                                   const stExpBinNode* child) {
    // The base gets the first chance at each key and the colour step the second; a key that either
    // accepts goes no further.
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    // The chain only picks which load method applies. A key it doesn't know leaves this null and
    // the entry is never unpacked, while the five known keys share the reading code below.
    Loader load = nullptr;
    if (key == "backGroundBoxData") load = &ge::ui::AbstractCheckButton::loadTextureBackGround;
    else if (key == "backGroundBoxSelectedData")
      load = &ge::ui::AbstractCheckButton::loadTextureBackGroundSelected;
    else if (key == "frontCrossData") load = &ge::ui::AbstractCheckButton::loadTextureFrontCross;
    else if (key == "backGroundBoxDisabledData")
      load = &ge::ui::AbstractCheckButton::loadTextureBackGroundDisabled;
    else if (key == "frontCrossDisabledData")
      load = &ge::ui::AbstractCheckButton::loadTextureFrontCrossDisabled;
    if (!load) return;
    const RoadResource image = compactResource(this, valueToInt, loader, child);
    // The pointer names a method of the base class and is called through the check box, which
    // works because the check box derives from it.
    if (!image.path.empty()) (box->*load)(image.path, image.type);
  });
  endSetBasicProperties(widget);
}

// ---- Image views ---------------------------------------------------------------------------

void ImageViewReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                 const rapidjson::Value& o) {
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* image = dynamic_cast<ge::ui::ImageView*>(widget);
  RoadKeys k{o};
  if (!image) return;
  const RoadResource file = roadResource(this, o, "fileNameData");
  if (!file.path.empty()) image->loadTexture(file.path, file.type);
  const bool scale9 = k.b("scale9Enable");
  image->setScale9Enabled(scale9);
  if (scale9) {
    // Missing keys count as 80 here and as a 1 by 1 inset at the origin below: options holding
    // only "scale9Enable" give an 80 by 80 image with insets 0, 0, 1, 1.
    image->setContentSize(ge::Size(k.f("scale9Width", 80), k.f("scale9Height", 80)));
    image->setCapInsets(ge::Rect(k.f("capInsetsX"), k.f("capInsetsY"), k.f("capInsetsWidth", 1),
                                 k.f("capInsetsHeight", 1)));
  }
  setColorPropsFromJsonDictionary(widget, o);
}

void ImageViewReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                         const stExpBinNode* node) {
  auto* image = dynamic_cast<ge::ui::ImageView*>(widget);
  if (!image || !loader || !node) return;
  WidgetReader::setPropsFromBinary(widget, loader, node);
  beginSetBasicProperties(widget);
  // The four inset values arrive as separate keys, so they are gathered here and handed to the
  // image in one call after the loop.
  ge::Rect insets;
  forEachRoadKey(loader, node, [&](const std::string& key, const std::string& value,
                                   const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "scale9Enable") {
      image->setScale9Enabled(valueToBool(value));
    } else if (key == "fileNameData") {
      const RoadResource file = compactResource(this, valueToInt, loader, child);
      if (!file.path.empty()) image->loadTexture(file.path, file.type);
    } else if (key == "scale9Width") {
      // Width and height come as separate keys, so each keeps the other's current value and their
      // order doesn't matter: from 40 by 30, a scale9Width of 80 gives 80 by 30, and a
      // scale9Height of 60 then gives 80 by 60.
      image->setContentSize(ge::Size(valueToFloat(value), image->getContentSize().height));
    } else if (key == "scale9Height") {
      image->setContentSize(ge::Size(image->getContentSize().width, valueToFloat(value)));
    } else if (key == "capInsetsX") {
      insets.origin.x = valueToFloat(value);
    } else if (key == "capInsetsY") {
      insets.origin.y = valueToFloat(value);
    } else if (key == "capInsetsWidth") {
      insets.size.width = valueToFloat(value);
    } else if (key == "capInsetsHeight") {
      insets.size.height = valueToFloat(value);
    }
  });
  // Asked only after the loop, because "scale9Enable" may stand behind the inset keys in the node.
  if (image->isScale9Enabled()) image->setCapInsets(insets);
  endSetBasicProperties(widget);
}

// ---- Texts ---------------------------------------------------------------------------------

namespace {

// The JSON road of the bitmap-font text.
void applyBMFontRoad(TextBMFontReader* reader, ge::ui::Widget* widget, const rapidjson::Value& o) {
  // The class name in front is needed: a plain call would pick the reader's own method, which
  // calls this function again without end.
  reader->WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* label = dynamic_cast<ge::ui::TextBMFont*>(widget);
  RoadKeys k{o};
  if (!label) return;
  // A file font only: the JSON file's folder followed by the "path" as given (an empty one
  // included); a sprite-sheet type or a missing path sets none.
  const rapidjson::Value& font = k.h ? k.h->getSubDictionary_json(o, "fileNameData") : o;
  // The null default tells a missing path from an empty one. With no helper the path is null as
  // well, so the test below stops before it uses k.h.
  const char* path = k.h ? k.h->getStringValue_json(font, "path", nullptr) : nullptr;
  if (path && k.h->getIntValue_json(font, "resourceType", 0) == 0)
    label->setFntFile(GUIReader::currentFilePath() + path);
  // The placeholder text stands in only when the key is absent; a "text" that is present but empty
  // shows as empty.
  label->setString(k.has("text") ? k.s("text") : std::string("Text Label"));
  reader->setColorPropsFromJsonDictionary(widget, o);
}

}  // namespace

void TextBMFontReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                  const rapidjson::Value& o) {
  applyBMFontRoad(this, widget, o);
}

void TextBMFontReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                          const stExpBinNode* node) {
  auto* label = dynamic_cast<ge::ui::TextBMFont*>(widget);
  if (!label || !loader || !node) return;
  beginSetBasicProperties(widget);
  forEachRoadKey(loader, node, [&](const std::string& key, const std::string& value,
                                   const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    if (key == "fileNameData") {
      // A font of a sprite-frame sheet is not supported.
      const RoadResource font = compactResource(this, valueToInt, loader, child);
      // Both tests are needed: an entry that could not be read also has type LOCAL, and only its
      // empty path shows the failure.
      if (!font.path.empty() && font.type == TexType::LOCAL) label->setFntFile(font.path);
    } else if (key == "text") {
      label->setString(value);
    }
  });
  endSetBasicProperties(widget);
}

// ---- Text fields ---------------------------------------------------------------------------

void TextFieldReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                 const rapidjson::Value& o) {
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* field = dynamic_cast<ge::ui::TextField*>(widget);
  RoadKeys k{o};
  if (!field) return;
  // Only a present key changes the placeholder, whereas the string and font size below are written
  // on every load, with defaults if need be.
  if (k.has("placeHolder")) field->setPlaceHolder(k.s("placeHolder", "input words here"));
  field->setString(k.s("text", "Text Tield"));
  setFileFontSize(field, k.i("fontSize", 20));
  // A font file beside the layout wins over a font of that name.
  const std::string fontName = k.s("fontName");
  // With the folder "ui/" and the font name "a.ttf" this is "ui/a.ttf". If no such file exists,
  // the name goes to the field as written, which lets a system font name through.
  const std::string besideLayout = GUIReader::currentFilePath() + fontName;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // An empty name is ruled out first, since the path would then be the folder alone.
  const bool file = !fontName.empty() && files && files->fileExists(besideLayout);
  field->setFontName(file ? besideLayout : fontName);
  if (k.has("touchSizeWidth") && k.has("touchSizeHeight"))
    field->setTouchSize(ge::Size(k.f("touchSizeWidth"), k.f("touchSizeHeight")));
  const bool maxLength = k.b("maxLengthEnable");
  field->setMaxLengthEnabled(maxLength);
  // The limit is read only when enabled, and is 10 if the file gives none.
  if (maxLength) field->setMaxLength(k.i("maxLength", 10));
  const bool password = k.b("passwordEnable");
  field->setPasswordEnabled(password);
  if (password) field->setPasswordStyleText(k.s("passwordStyleText", "*").c_str());
  setColorPropsFromJsonDictionary(widget, o);
}

void TextFieldReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                         const stExpBinNode* node) {
  auto* field = dynamic_cast<ge::ui::TextField*>(widget);
  if (!field || !loader || !node) return;
  beginSetBasicProperties(widget);
  forEachRoadKey(loader, node, [&](const std::string& key, const std::string& value,
                                   const stExpBinNode* child) {
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      return;
    // Each key acts on its own as it comes: a missing one leaves the field as it is, with none of
    // the JSON road's defaults. The font name is passed on as written, with no look beside the
    // layout.
    if (key == "placeHolder") field->setPlaceHolder(value);
    else if (key == "text") field->setString(value);
    else if (key == "fontSize") setFileFontSize(field, valueToInt(value));
    else if (key == "fontName") field->setFontName(value);
    else if (key == "touchSizeWidth")
      field->setTouchSize(ge::Size(valueToFloat(value), field->getTouchSize().height));
    else if (key == "touchSizeHeight")
      field->setTouchSize(ge::Size(field->getTouchSize().width, valueToFloat(value)));
    else if (key == "maxLengthEnable") field->setMaxLengthEnabled(valueToBool(value));
    else if (key == "maxLength") field->setMaxLength(valueToInt(value));
    else if (key == "passwordEnable") field->setPasswordEnabled(valueToBool(value));
    else if (key == "passwordStyleText") field->setPasswordStyleText(value.c_str());
  });
  endSetBasicProperties(widget);
}

// ---- Scroll and list views -----------------------------------------------------------------

void ScrollViewReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                  const rapidjson::Value& o) {
  LayoutReader::setPropsFromJsonDictionary(widget, o);
  auto* view = dynamic_cast<ge::ui::ScrollView*>(widget);
  RoadKeys k{o};
  if (!view) return;
  // Each side falls back to 200 separately, so a file giving only an innerWidth of 500 makes a 500
  // by 200 container.
  view->setInnerContainerSize(ge::Size(k.f("innerWidth", 200), k.f("innerHeight", 200)));
  // Read as a float, so the overload that checks the range is used; a missing key counts as 1.
  roadSetScrollDirection(view, k.f("direction", 1));
  view->setBounceEnabled(k.b("bounceEnable"));
  setColorPropsFromJsonDictionary(widget, o);
}

void ScrollViewReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                          const stExpBinNode* node) {
  LayoutReader::setPropsFromBinary(widget, loader, node);
  auto* view = dynamic_cast<ge::ui::ScrollView*>(widget);
  if (!view || !loader || !node) return;
  // Starts from the same 200 by 200 as the JSON road. The sides are separate keys, so they are
  // collected and set once after the loop, even when neither key is there.
  ge::Size inner(200, 200);
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const char* name = children[i].GetName(loader);
    const char* raw = children[i].GetValue(loader);
    const std::string key = name ? name : "";
    const std::string value = raw ? raw : "";
    // The layout reader has already been given this same node; this pass picks out four keys and
    // lets all others go by.
    if (key == "innerWidth")
      inner.width = valueToFloat(value);
    else if (key == "innerHeight")
      inner.height = valueToFloat(value);
    else if (key == "direction")
      roadSetScrollDirection(view, valueToInt(value));
    else if (key == "bounceEnable")
      view->setBounceEnabled(valueToBool(value));
  }
  view->setInnerContainerSize(inner);
}

void ListViewReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                const rapidjson::Value& o) {
  ScrollViewReader::setPropsFromJsonDictionary(widget, o);
  auto* list = dynamic_cast<ge::ui::ListView*>(widget);
  RoadKeys k{o};
  if (!list) return;
  // The scroll view reader above falls back to 1 when there is no "direction"; this second call
  // makes the default 2 for lists. A given direction is the same both times.
  roadSetScrollDirection(list, k.f("direction", 2));
  // A missing gravity counts as 3, and the number is cast without a range test; the margin below
  // falls back to 0.
  roadSetListGravity(list, k.i("gravity", 3));
  list->setItemsMargin(k.f("itemMargin"));
}

void ListViewReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                        const stExpBinNode* node) {
  ScrollViewReader::setPropsFromBinary(widget, loader, node);
  auto* list = dynamic_cast<ge::ui::ListView*>(widget);
  if (!list || !loader || !node) return;
  // A further pass over the node for the list's own keys. There are no defaults here: without
  // "gravity" or "itemMargin" the list keeps the values it has, unlike on the JSON road.
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const char* name = children[i].GetName(loader);
    const char* raw = children[i].GetValue(loader);
    const std::string key = name ? name : "";
    const std::string value = raw ? raw : "";
    if (key == "direction")
      roadSetScrollDirection(list, valueToInt(value));
    else if (key == "gravity")
      roadSetListGravity(list, valueToInt(value));
    else if (key == "itemMargin")
      list->setItemsMargin(valueToFloat(value));
  }
}

}  // namespace studio
