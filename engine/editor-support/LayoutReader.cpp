/*
 * Fills a Layout panel from three stored forms, a JSON dictionary, a binary node tree and a
 * flatbuffers table, and converts the XML source into that same table. The WidgetReader base
 * handles the properties common to widgets: it runs ahead of the panel's own fields for JSON and
 * binary, and after them for flatbuffers, where the final size is settled last. The flatbuffers
 * road expects a table that has passed verifyOptions, since the fields are then read without
 * further checks. One shared reader serves the panels, and the binary road keeps working values in
 * its members, so one panel must be finished before the next begins.
 */
#include "engine/editor-support/LayoutReader.h"

#include <new>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/document.h>
#include <tinyxml2.h>

#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/ScrollView.h"

namespace studio {

using ge::Color3B;
using ge::ui::Layout;
using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

namespace {

// Made on first use and owned here. Pointers handed out earlier dangle after destroyInstance.
LayoutReader* s_instance = nullptr;

// Generated table classes inherit privately from flatbuffers::Table and add no data, hence the
// reinterpret_cast. Nothing checks the type: the caller must know that the table holds panel
// options.
const fb::PanelOptions* asPanel(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::PanelOptions*>(table);
}

// Drops the stored alpha. A missing colour becomes a default-constructed one, so it overwrites the
// panel's colour instead of leaving it.
Color3B rgb(const fb::ColorData* c) { return c ? Color3B(c->r(), c->g(), c->b()) : Color3B(); }

// Keeps the low eight bits: 256 becomes 0 and -1 becomes 255. Values are wrapped, not clamped.
uint8_t byte(int value) { return static_cast<uint8_t>(value & 0xff); }

// Colour defaults of the JSON road by the panel's class.
struct JsonColorDefaults {
  // The start colour is not here because its default, white, is the same for the panel classes.
  Color3B single, end;
};
// The more specific classes are tested first, and plain panels get the last pair. Only for a page
// view do the single and end colours differ.
JsonColorDefaults jsonColorDefaults(const Layout* panel) {
  if (dynamic_cast<const ge::ui::PageView*>(panel))
    return {Color3B(150, 150, 100), Color3B(255, 150, 100)};
  if (dynamic_cast<const ge::ui::ListView*>(panel))
    return {Color3B(150, 150, 255), Color3B(150, 150, 255)};
  if (dynamic_cast<const ge::ui::ScrollView*>(panel))
    return {Color3B(255, 150, 100), Color3B(255, 150, 100)};
  return {Color3B(150, 200, 255), Color3B(150, 200, 255)};
}

}  // namespace

LayoutReader* LayoutReader::getInstance() {
  // The allocation does not throw, so callers can receive null.
  if (!s_instance) s_instance = new (std::nothrow) LayoutReader();
  return s_instance;
}

void LayoutReader::destroyInstance() {
  delete s_instance;
  // Cleared so that a later getInstance makes a new reader instead of returning the deleted one.
  s_instance = nullptr;
}

// Hands the factory the shared reader, not a new object as it would for a widget, so the caller
// must not delete it.
ge::Ref* LayoutReader::createInstance() {
  ge::ObjectFactory::TInfo("LayoutReader", &LayoutReader::createInstance);
  return getInstance();
}

// Turns the editor's type name into the number stored in the options: applyPanelFields takes 0 as
// a file and 1 as a sprite frame. The converter decides when there is one; otherwise "Normal" and
// "Default" give 0 and other names 1.
int LayoutReader::getResourceType(const std::string& key) const {
  FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance();
  if (converter) return converter->getResourceType(key);
  return key == "Normal" || key == "Default" ? 0 : 1;
}

void LayoutReader::setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& o) {
  // Runs before the cast, so a widget that is not a Layout still gets its common properties.
  WidgetReader::setPropsFromJsonDictionary(widget, o);
  auto* panel = dynamic_cast<Layout*>(widget);
  DictionaryHelper* json = DictionaryHelper::getInstance();
  if (!panel || !json) return;

  // The stored size holds unless "adaptScreen" is true. Then the window size replaces it, and
  // without a director the stored size stays.
  ge::Size size(json->getFloatValue_json(o, "width", 0), json->getFloatValue_json(o, "height", 0));
  if (json->checkObjectExist_json(o, "adaptScreen") &&
      json->getBooleanValue_json(o, "adaptScreen", false)) {
    if (auto* director = ge::Director::getInstance()) size = director->getWinSize();
  }
  panel->setContentSize(size);

  panel->setClippingEnabled(json->getBooleanValue_json(o, "clipAble", false));
  const bool scale9 = json->getBooleanValue_json(o, "backGroundScale9Enable", false);
  panel->setBackGroundImageScale9Enabled(scale9);

  const JsonColorDefaults defaults = jsonColorDefaults(panel);
  // The default goes through the same path as a stored value, so a missing channel keeps its class
  // default while the other two are read: a plain panel with just "bgColorR": 10 gets (10, 200,
  // 255).
  auto channel = [&](const char* key, uint8_t def) {
    return byte(json->getIntValue_json(o, key, def));
  };
  const Color3B single(channel("bgColorR", defaults.single.r),
                       channel("bgColorG", defaults.single.g),
                       channel("bgColorB", defaults.single.b));
  const Color3B start(channel("bgStartColorR", 255), channel("bgStartColorG", 255),
                      channel("bgStartColorB", 255));
  const Color3B end(channel("bgEndColorR", defaults.end.r), channel("bgEndColorG", defaults.end.g),
                    channel("bgEndColorB", defaults.end.b));
  // A missing direction is (0, -0.5), the same start value the XML conversion uses.
  panel->setBackGroundColorVector(ge::Vec2(json->getFloatValue_json(o, "vectorX", 0),
                                           json->getFloatValue_json(o, "vectorY", -0.5f)));
  const uint8_t colorOpacity = channel("bgColorOpacity", 100);
  panel->setBackGroundColorType(
      static_cast<Layout::BackGroundColorType>(json->getIntValue_json(o, "colorType", 1)));
  // Two overloads: the pair is the gradient, the single colour the solid fill. Both are given
  // whatever the colour type, so a later change of type finds its colours set.
  panel->setBackGroundColor(start, end);
  panel->setBackGroundColor(single);
  panel->setBackGroundColorOpacity(colorOpacity);

  // A missing "path" (or image object) gives an empty path, which the panel ignores; a
  // stored one, empty included, is resolved under the layout's folder for a file.
  const rapidjson::Value& image = json->getSubDictionary_json(o, "backGroundImageData");
  const int type = json->getIntValue_json(image, "resourceType", 0);
  // The null default tells a missing path from a stored empty one, which the text alone could not.
  const bool named = json->getStringValue_json(image, "path", nullptr) != nullptr;
  const std::string path =
      named ? getResourcePath(image, "path", static_cast<ge::ui::Widget::TextureResType>(type))
            : std::string();
  panel->setBackGroundImage(path, static_cast<ge::ui::Widget::TextureResType>(type));

  // Insets matter to a scale-9 background alone. A missing width or height is 1 here, while the
  // binary road starts from 0.
  if (scale9) {
    panel->setBackGroundImageCapInsets(ge::Rect(json->getFloatValue_json(o, "capInsetsX", 0),
                                                json->getFloatValue_json(o, "capInsetsY", 0),
                                                json->getFloatValue_json(o, "capInsetsWidth", 1),
                                                json->getFloatValue_json(o, "capInsetsHeight", 1)));
  }
  // Written only when stored, so a panel without the key keeps its current layout type. The binary
  // road sets type 0 in that case.
  if (json->checkObjectExist_json(o, "layoutType"))
    panel->setLayoutType(static_cast<Layout::Type>(json->getIntValue_json(o, "layoutType", 0)));

  panel->setBackGroundImageColor(
      Color3B(channel("colorR", 255), channel("colorG", 255), channel("colorB", 255)));
  panel->setBackGroundImageOpacity(channel("opacity", 255));
  setColorPropsFromJsonDictionary(widget, o);
}

// Properties come as a flat list of name and value texts in any order. Values made of several
// entries are gathered in locals and applied after the loop; simple ones go to the panel at once.
void LayoutReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                      const stExpBinNode* node) {
  WidgetReader::setPropsFromBinary(widget, loader, node);
  auto* panel = dynamic_cast<Layout*>(widget);
  if (!panel || !loader || !node) return;
  // The loop also fills members inherited from the base reader (adaptScreenEnabled, color,
  // opacity). This call and endSetBasicProperties must enclose it, so that one panel's values are
  // not mixed with another's.
  beginSetBasicProperties(widget);

  // Missing channels are 0 on this road: "bgColorR" 10 alone gives (10, 0, 0), without the class
  // defaults of the JSON road.
  Color3B single(0, 0, 0), start(0, 0, 0), end(0, 0, 0);
  ge::Vec2 vector(0, 0);
  ge::Rect insets(0, 0, 0, 0);
  int layoutType = 0;
  // Starts from the panel's present opacity, so a file without the key leaves it unchanged.
  int colorOpacity = panel->getBackGroundColorOpacity();

  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const stExpBinNode* child = &children[i];
    const std::string key = child->GetName(loader);
    const std::string value = child->GetValue(loader);
    // The base's handlers see a key first, and one that returns true ends the entry. A key they
    // claim does not reach the chain below, so adding a branch for it there has no effect.
    if (setBasicPropertyFromBinary(widget, key, value, loader, child) ||
        setColorPropertyFromBinary(widget, key, value))
      continue;
    if (key == "adaptScreen")
      adaptScreenEnabled = valueToBool(value);
    else if (key == "clipAble")
      panel->setClippingEnabled(valueToBool(value));
    else if (key == "backGroundScale9Enable")
      panel->setBackGroundImageScale9Enabled(valueToBool(value));
    else if (key == "bgColorR")
      single.r = byte(valueToInt(value));
    else if (key == "bgColorG")
      single.g = byte(valueToInt(value));
    else if (key == "bgColorB")
      single.b = byte(valueToInt(value));
    else if (key == "bgStartColorR")
      start.r = byte(valueToInt(value));
    else if (key == "bgStartColorG")
      start.g = byte(valueToInt(value));
    else if (key == "bgStartColorB")
      start.b = byte(valueToInt(value));
    else if (key == "bgEndColorR")
      end.r = byte(valueToInt(value));
    else if (key == "bgEndColorG")
      end.g = byte(valueToInt(value));
    else if (key == "bgEndColorB")
      end.b = byte(valueToInt(value));
    else if (key == "vectorX")
      vector.x = valueToFloat(value);
    else if (key == "vectorY")
      vector.y = valueToFloat(value);
    else if (key == "bgColorOpacity")
      colorOpacity = valueToInt(value);
    else if (key == "colorType")
      panel->setBackGroundColorType(static_cast<Layout::BackGroundColorType>(valueToInt(value)));
    else if (key == "backGroundImageData") {
      // The image entry is a small list read by position: the third child holds the resource type,
      // and a shorter list means type 0. The path is resolved from the whole entry.
      const stExpBinNode* image = child->GetChildArray(loader);
      if (!image) continue;
      const int type = child->GetChildNum() > 2 ? valueToInt(image[2].GetValue(loader)) : 0;
      const auto resType = static_cast<ge::ui::Widget::TextureResType>(type);
      panel->setBackGroundImage(getResourcePath(loader, child, resType), resType);
    } else if (key == "capInsetsX")
      insets.origin.x = valueToFloat(value);
    else if (key == "capInsetsY")
      insets.origin.y = valueToFloat(value);
    else if (key == "capInsetsWidth")
      insets.size.width = valueToFloat(value);
    else if (key == "capInsetsHeight")
      insets.size.height = valueToFloat(value);
    else if (key == "layoutType")
      layoutType = valueToInt(value);
  }

  // Applied here because a colour's channels arrive as separate entries; setting them inside the
  // loop would show half-read colours to the panel.
  panel->setBackGroundColor(start, end);
  panel->setBackGroundColor(single);
  panel->setBackGroundColorVector(vector);
  panel->setBackGroundColorOpacity(byte(colorOpacity));
  // color and opacity are the base reader's members, not locals: here they tint the background
  // image.
  panel->setBackGroundImageColor(color);
  panel->setBackGroundImageOpacity(byte(opacity));
  // Asked of the panel after the loop, since the scale-9 entry may come after the insets in the
  // list.
  if (panel->isBackGroundImageScale9Enabled()) panel->setBackGroundImageCapInsets(insets);
  panel->setLayoutType(static_cast<Layout::Type>(layoutType));
  endSetBasicProperties(widget);
}

// Gathers the element's attributes and children into locals, then writes one options table. The
// order is bound by flatbuffers: strings and sub-tables must be finished before the table that
// refers to them is started, so the common widget options are written first.
flatbuffers::Offset<flatbuffers::Table> LayoutReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = internal::writeWidgetOptions(element, builder, true);

  // Start values for what the XML omits. They are this road's own: the colour opacity starts at
  // 255, where the JSON road takes 100.
  bool clip = false, scale9 = false;
  int colorType = 0;
  uint8_t opacity = 255;
  float capX = 0, capY = 0, capW = 0, capH = 0, scale9W = 0, scale9H = 0;
  Color3B single(0, 0, 0), start(0, 0, 0), end(0, 0, 0);
  float vectorX = 0, vectorY = -0.5f;
  std::string path, plist;
  int resourceType = 0;

  // Attributes are read before the children because the "Size" child counts only when
  // "Scale9Enable" is already known.
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string name = attr->Name();
    const char* value = attr->Value();
    if (name == "ClipAble")
      clip = xmlFlag(value);
    else if (name == "ComboBoxIndex")
      colorType = xmlInt(value);
    else if (name == "BackColorAlpha")
      opacity = byte(xmlInt(value));
    else if (name == "Scale9Enable")
      scale9 = scale9 || xmlFlag(value);
    else if (name == "Scale9OriginX")
      capX = xmlFloat(value);
    else if (name == "Scale9OriginY")
      capY = xmlFloat(value);
    else if (name == "Scale9Width")
      capW = xmlFloat(value);
    else if (name == "Scale9Height")
      capH = xmlFloat(value);
  }

  // An attribute sets its value; a missing one keeps the earlier or start value.
  auto readFloat = [](const tinyxml2::XMLElement* e, const char* name, float* value) {
    if (const char* text = e->Attribute(name)) *value = xmlFloat(text);
  };
  auto readColor = [](const tinyxml2::XMLElement* e, Color3B* color) {
    if (const char* r = e->Attribute("R")) color->r = byte(xmlInt(r));
    if (const char* g = e->Attribute("G")) color->g = byte(xmlInt(g));
    if (const char* b = e->Attribute("B")) color->b = byte(xmlInt(b));
  };
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    // For a scale-9 panel this size is stored apart and wins at load time. Otherwise the size in
    // the common widget options applies, and this element is passed over.
    if (name == "Size" && scale9) {
      readFloat(child, "X", &scale9W);
      readFloat(child, "Y", &scale9H);
    } else if (name == "SingleColor") {
      readColor(child, &single);
    } else if (name == "FirstColor") {
      readColor(child, &start);
    } else if (name == "EndColor") {
      readColor(child, &end);
    } else if (name == "ColorVector") {
      readFloat(child, "ScaleX", &vectorX);
      readFloat(child, "ScaleY", &vectorY);
    } else if (name == "FileData") {
      if (const char* p = child->Attribute("Path")) path = p;
      // Without a type the value stays 0, a plain file, and no sprite sheet is listed below.
      if (const char* t = child->Attribute("Type")) resourceType = getResourceType(t);
      // Kept apart from plist: the options keep the last sheet named by some FileData element,
      // while the sheet list must not inherit a name from an earlier element.
      const char* ownPlist = child->Attribute("Plist");
      if (ownPlist) plist = ownPlist;
      // The sheet listed is this element's own, empty when it names none.
      if (resourceType == 1)
        FlatBuffersSerialize::getInstance()->addSpriteSheet(ownPlist ? ownPlist : "");
    }
  }

  // Strings are written now because the builder cannot nest them inside an open table.
  auto pathOff = builder->CreateString(path);
  auto plistOff = builder->CreateString(plist);
  auto image = fb::CreateResourceData(*builder, pathOff, plistOff, resourceType);
  // The first argument is the alpha, fixed at 255; rgb ignores it when the options are loaded.
  // These structs are copied into the table, so addresses of locals are enough.
  const fb::ColorData singleColor(255, single.r, single.g, single.b);
  const fb::ColorData startColor(255, start.r, start.g, start.b);
  const fb::ColorData endColor(255, end.r, end.g, end.b);
  const fb::ColorVector vector(vectorX, vectorY);
  const fb::CapInsets insets(capX, capY, capW, capH);
  const fb::SizeData scale9Size(scale9W, scale9H);
  // Rewraps the raw offset as a plain table, so that the signature does not depend on the options
  // type. verifyOptions and asPanel name the type again on the way back.
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreatePanelOptions(*builder, widgetOptions, image, clip, &singleColor, &startColor,
                             &endColor, colorType, opacity, &vector, &insets, &scale9Size, scale9)
          .o);
}

void LayoutReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* panel = dynamic_cast<Layout*>(node);
  if (!panel || !table) return;
  // Panel fields first, then the common ones. The size has to come last: applyCommonAndSize
  // overrides what the base reader did to it.
  applyPanelFields(panel, table);
  applyCommonAndSize(panel, table);
}

void LayoutReader::applyPanelFields(Layout* panel, const flatbuffers::Table* table) {
  const fb::PanelOptions* options = asPanel(table);
  panel->setClippingEnabled(options->clipEnabled());
  const bool scale9 = options->backGroundScale9Enabled();
  panel->setBackGroundImageScale9Enabled(scale9);
  const Color3B single = rgb(options->bgColor());
  const Color3B start = rgb(options->bgStartColor());
  const Color3B end = rgb(options->bgEndColor());
  // A missing vector leaves the panel's own direction.
  if (const auto* v = options->colorVector())
    panel->setBackGroundColorVector(ge::Vec2(v->vectorX(), v->vectorY()));
  panel->setBackGroundColorType(static_cast<Layout::BackGroundColorType>(options->colorType()));
  panel->setBackGroundColor(start, end);
  panel->setBackGroundColor(single);
  panel->setBackGroundColorOpacity(options->bgColorOpacity());

  // The image is set only if it can be found: type 0 needs an existing file, type 1 a frame
  // already in the cache. Otherwise the panel keeps the background it has. Sheets are not loaded
  // here, so they must be in the cache before the node is built.
  if (const fb::ResourceData* image = options->backGroundImageData()) {
    const std::string path = internal::text(image->path());
    ge::FileUtils* files = ge::FileUtils::getInstance();
    ge::SpriteFrameCache* frames = ge::SpriteFrameCache::getInstance();
    if (!path.empty()) {
      if (image->resourceType() == 0 && files && files->fileExists(path))
        panel->setBackGroundImage(path, ge::ui::Widget::TextureResType::LOCAL);
      else if (image->resourceType() == 1 && frames && frames->getSpriteFrameByName(path))
        panel->setBackGroundImage(path, ge::ui::Widget::TextureResType::PLIST);
    }
  }

  if (const fb::WidgetOptions* common = options->widgetOptions()) {
    // A missing colour leaves the panel's own, but the opacity below is written whenever common
    // options exist.
    if (const auto* c = common->color()) panel->setColor(Color3B(c->r(), c->g(), c->b()));
    panel->setOpacity(common->alpha());
  }
}

void LayoutReader::applyCommonAndSize(Layout* panel, const flatbuffers::Table* table) {
  const fb::PanelOptions* options = asPanel(table);
  const fb::WidgetOptions* common = options->widgetOptions();
  if (common) {
    // The base reader expects the nested widget options, not the panel's table; passing the outer
    // one would read its fields under the wrong type.
    if (WidgetReader* base = WidgetReader::getInstance())
      base->setPropsWithFlatBuffers(panel, reinterpret_cast<const flatbuffers::Table*>(common));
  }

  // After the base call, so this size is the final one: a common size of 200 x 100 with a scale-9
  // size of 300 x 80 ends as 300 x 80. Without scale-9 the common size is applied, unless the
  // panel takes its size from its content.
  if (options->backGroundScale9Enabled()) {
    if (const auto* c = options->capInsets())
      panel->setBackGroundImageCapInsets(ge::Rect(c->x(), c->y(), c->width(), c->height()));
    if (const auto* s = options->scale9Size())
      panel->setContentSize(ge::Size(s->width(), s->height()));
  } else if (!panel->isIgnoreContentAdaptWithSize() && common && common->size()) {
    panel->setContentSize(ge::Size(common->size()->width(), common->size()->height()));
  }
}

// Null options give a panel with its built-in defaults, since setPropsWithFlatBuffers returns
// without touching it. A failed create gives null.
ge::Node* LayoutReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  Layout* panel = Layout::create();
  if (panel) setPropsWithFlatBuffers(panel, options);
  return panel;
}

// Must pass before the other methods read the table: their accessors follow stored offsets without
// bounds checks. A null table fails.
bool LayoutReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  return options && asPanel(options)->Verify(*verifier);
}

}  // namespace studio
