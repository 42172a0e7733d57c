/*
 * Applies the properties common to widgets from three sources: a JSON object, a compact binary
 * tree and a WidgetOptions table, which it also writes from XML. JSON and table values go to the
 * widget directly. The binary road sees one key at a time, so it gathers position, size, percents,
 * colour, opacity and anchor in fields of the reader between beginSetBasicProperties and
 * endSetBasicProperties. Those fields belong to the instance, so one widget must be finished
 * before the same reader begins another. The other readers shown build on this one for the shared
 * part.
 */
#include "engine/editor-support/WidgetReader.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include <rapidjson/document.h>

#include "engine/base/ObjectFactory.h"
#include "engine/base/Utils.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"

namespace studio {

namespace {

WidgetReader* s_instance = nullptr;

// JSON lookups: the default when the key is missing, null or of another type.
const rapidjson::Value* member(const rapidjson::Value& object, const char* key) {
  // RapidJSON asserts when FindMember is called on a value that is not an object, so that case is
  // answered as a missing key.
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}
// A number outside the type's range (or not finite) is taken as missing.
int jsonInt(const rapidjson::Value& o, const char* key, int def) {
  const auto* v = member(o, key);
  if (!v || !v->IsNumber()) return def;
  if (v->IsInt()) return v->GetInt();
  // Casting a double outside the int range is undefined in C++, so it is tested first. The cast
  // drops the fraction, which is why the bounds reach almost one further: 2147483647.5 still gives
  // 2147483647, while 2147483648 gives the default. A NaN fails both comparisons.
  const double d = v->GetDouble();
  const bool fits = d > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
                    d < static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
  return fits ? static_cast<int>(d) : def;
}
float jsonFloat(const rapidjson::Value& o, const char* key, float def) {
  const auto* v = member(o, key);
  if (!v || !v->IsNumber()) return def;
  const double d = v->GetDouble();
  // A finite double such as 1e39 is too large for a float and gives the default; NaN fails the
  // comparison and does the same.
  return std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())
             ? static_cast<float>(d)
             : def;
}
bool jsonBool(const rapidjson::Value& o, const char* key) {
  const auto* v = member(o, key);
  // Only a literal true counts. The number 1 and the string "true" both read as false.
  return v && v->IsTrue();
}
const char* jsonString(const rapidjson::Value& o, const char* key, const char* def) {
  const auto* v = member(o, key);
  // The returned pointer belongs to the JSON document or is def itself, so it must not outlive
  // either.
  return v && v->IsString() ? v->GetString() : def;
}
bool has(const rapidjson::Value& o, const char* key) { return member(o, key) != nullptr; }

}  // namespace

WidgetReader::WidgetReader() {
  valueToInt = [](const std::string& text) { return std::atoi(text.c_str()); };
  // Numbers are the only form understood: "1" is true, while "true" becomes 0 in atoi and is
  // therefore false. The lambda captures this, so it is tied to this very object.
  valueToBool = [this](const std::string& text) { return valueToInt(text) == 1; };
  valueToFloat = [](const std::string& text) {
    return static_cast<float>(ge::utils::atof(text.c_str()));
  };
}

WidgetReader* WidgetReader::getInstance() {
  if (!s_instance) s_instance = new (std::nothrow) WidgetReader();
  return s_instance;
}

void WidgetReader::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

ge::Ref* WidgetReader::createInstance() {
  ge::ObjectFactory::TInfo("WidgetReader", &WidgetReader::createInstance);
  return getInstance();
}

// Most keys are written even when absent, which resets the widget to the defaults given here, such
// as scale 1 and name "default". ignoreSize and visible are exceptions: without the key the widget
// keeps its state. Colour, opacity, anchor and flips are not touched; they belong to
// setColorPropsFromJsonDictionary, which has to be called separately.
void WidgetReader::setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                              const rapidjson::Value& o) {
  using ge::ui::Widget;
  if (!widget) return;
  if (has(o, "ignoreSize")) widget->ignoreContentAdaptWithSize(jsonBool(o, "ignoreSize"));
  widget->setSizeType(static_cast<Widget::SizeType>(jsonInt(o, "sizeType", 0)));
  widget->setPositionType(static_cast<Widget::PositionType>(jsonInt(o, "positionType", 0)));
  widget->setSizePercent(ge::Vec2(jsonFloat(o, "sizePercentX", 0), jsonFloat(o, "sizePercentY", 0)));
  widget->setPositionPercent(
      ge::Vec2(jsonFloat(o, "positionPercentX", 0), jsonFloat(o, "positionPercentY", 0)));
  ge::Size size(jsonFloat(o, "width", 0), jsonFloat(o, "height", 0));
  // The window size replaces width and height altogether, even when both are given.
  if (jsonBool(o, "adaptScreen")) {
    if (auto* director = ge::Director::getInstance()) size = director->getWinSize();
  }
  widget->setContentSize(size);
  widget->setTag(jsonInt(o, "tag", 0));
  widget->setActionTag(jsonInt(o, "actiontag", 0));
  widget->setTouchEnabled(jsonBool(o, "touchAble"));
  widget->setName(jsonString(o, "name", "default"));
  widget->setPosition(ge::Vec2(jsonFloat(o, "x", 0), jsonFloat(o, "y", 0)));
  widget->setScaleX(jsonFloat(o, "scaleX", 1.0f));
  widget->setScaleY(jsonFloat(o, "scaleY", 1.0f));
  widget->setRotation(jsonFloat(o, "rotation", 0));
  if (has(o, "visible")) widget->setVisible(jsonBool(o, "visible"));
  widget->setLocalZOrder(jsonInt(o, "ZOrder", 0));

  const rapidjson::Value* lp = member(o, "layoutParameter");
  if (!lp || !lp->IsObject()) return;
  ge::ui::LayoutParameter* parameter = nullptr;
  // Type 1 makes a linear parameter and type 2 a relative one. Any other value, including a
  // missing type, returns and leaves the widget's current layout parameter in place.
  const int type = jsonInt(*lp, "type", 0);
  if (type == 1) {
    auto* linear = ge::ui::LinearLayoutParameter::create();
    linear->setGravity(static_cast<ge::ui::LinearLayoutParameter::LinearGravity>(
        jsonInt(*lp, "gravity", 0)));
    parameter = linear;
  } else if (type == 2) {
    auto* relative = ge::ui::RelativeLayoutParameter::create();
    relative->setRelativeName(jsonString(*lp, "relativeName", ""));
    relative->setRelativeToWidgetName(jsonString(*lp, "relativeToName", ""));
    relative->setAlign(static_cast<ge::ui::RelativeLayoutParameter::RelativeAlign>(
        jsonInt(*lp, "align", 0)));
    parameter = relative;
  } else {
    return;
  }
  parameter->setMargin(ge::ui::Margin(jsonFloat(*lp, "marginLeft", 0), jsonFloat(*lp, "marginTop", 0),
                                      jsonFloat(*lp, "marginRight", 0),
                                      jsonFloat(*lp, "marginDown", 0)));
  widget->setLayoutParameter(parameter);
}

void WidgetReader::setColorPropsFromJsonDictionary(ge::ui::Widget* widget,
                                                   const rapidjson::Value& o) {
  if (!widget) return;
  // Opacity is left alone when its key is absent, whereas each missing colour channel is set to
  // 255, so an object without colour keys makes the widget white.
  if (has(o, "opacity")) widget->setOpacity(static_cast<uint8_t>(jsonInt(o, "opacity", 255)));
  widget->setColor(ge::Color3B(static_cast<uint8_t>(jsonInt(o, "colorR", 255)),
                               static_cast<uint8_t>(jsonInt(o, "colorG", 255)),
                               static_cast<uint8_t>(jsonInt(o, "colorB", 255))));
  const bool hasX = has(o, "anchorPointX");
  const bool hasY = has(o, "anchorPointY");
  if (hasX || hasY) {
    // The anchor is set as a pair, so the coordinate that is not given is taken from the widget:
    // (0.5, 0.5) with only anchorPointX 0 becomes (0, 0.5).
    const ge::Vec2 current = widget->getAnchorPoint();
    widget->setAnchorPoint(ge::Vec2(hasX ? jsonFloat(o, "anchorPointX", 0) : current.x,
                                    hasY ? jsonFloat(o, "anchorPointY", 0) : current.y));
  }
  widget->setFlippedX(jsonBool(o, "flipX"));
  widget->setFlippedY(jsonBool(o, "flipY"));
}

void WidgetReader::beginSetBasicProperties(ge::ui::Widget* widget) {
  // Starting from the widget's own position, opacity and anchor means that keys missing from the
  // file change nothing when endSetBasicProperties writes them back. Colour starts from white
  // instead, so a file with only colorR 10 ends as (10, 255, 255). The widget must not be null.
  position = widget->getPosition();
  color = ge::Color3B(255, 255, 255);
  widget->setColor(color);
  opacity = widget->getOpacity();
  originalAnchorPoint = widget->getAnchorPoint();
  // The percents, the size and the adapt-screen switch keep what this reader's previous
  // widget left in them.
}

void WidgetReader::endSetBasicProperties(ge::ui::Widget* widget) {
  widget->setPositionPercent(ge::Vec2(positionPercentX, positionPercentY));
  widget->setSizePercent(ge::Vec2(sizePercentX, sizePercentY));
  // The screen size overwrites the gathered width and height here, after the keys were read, so
  // their place in the file does not matter.
  if (adaptScreenEnabled) {
    if (auto* director = ge::Director::getInstance()) {
      width = director->getWinSize().width;
      height = director->getWinSize().height;
    }
  }
  widget->setColor(color);
  widget->setOpacity(static_cast<uint8_t>(opacity));
  // ignoreSize was applied while the keys were read, so by now the switch is final. A widget that
  // sizes itself by its content must not be given the gathered size.
  if (!widget->isIgnoreContentAdaptWithSize()) widget->setContentSize(ge::Size(width, height));
  widget->setPosition(position);
  widget->setAnchorPoint(originalAnchorPoint);
}

// Returns true when the key was one of the basic ones, so a caller can try its own keys on false.
// Values that stand alone, such as tag or scale, are set on the widget at once. Those that come in
// pairs, such as x and y, only go into the reader's fields and have no effect until
// endSetBasicProperties. loader and node are used for layoutParameter alone.
bool WidgetReader::setBasicPropertyFromBinary(ge::ui::Widget* widget, const std::string& key,
                                              const std::string& value, BinLoader* loader,
                                              const stExpBinNode* node) {
  using ge::ui::Widget;
  if (key == "ignoreSize") widget->ignoreContentAdaptWithSize(valueToBool(value));
  else if (key == "sizeType") widget->setSizeType(static_cast<Widget::SizeType>(valueToInt(value)));
  else if (key == "positionType")
    widget->setPositionType(static_cast<Widget::PositionType>(valueToInt(value)));
  else if (key == "sizePercentX") sizePercentX = valueToFloat(value);
  else if (key == "sizePercentY") sizePercentY = valueToFloat(value);
  else if (key == "positionPercentX") positionPercentX = valueToFloat(value);
  else if (key == "positionPercentY") positionPercentY = valueToFloat(value);
  else if (key == "width") width = valueToFloat(value);
  else if (key == "height") height = valueToFloat(value);
  else if (key == "tag") widget->setTag(valueToInt(value));
  else if (key == "actiontag") widget->setActionTag(valueToInt(value));
  else if (key == "touchAble") widget->setTouchEnabled(valueToBool(value));
  else if (key == "name") widget->setName(value.empty() ? "default" : value);
  else if (key == "x") position.x = valueToFloat(value);
  else if (key == "y") position.y = valueToFloat(value);
  else if (key == "scaleX") widget->setScaleX(valueToFloat(value));
  else if (key == "scaleY") widget->setScaleY(valueToFloat(value));
  else if (key == "rotation") widget->setRotation(valueToFloat(value));
  else if (key == "visible") widget->setVisible(valueToBool(value));
  else if (key == "ZOrder") widget->setLocalZOrder(valueToInt(value));
  else if (key == "layoutParameter") {
    // The type may come after the values that depend on it, so both kinds are filled while reading
    // and one is chosen at the end. With children gravity 2, marginLeft 5 and then type 1, the
    // linear parameter is attached with both values. Without a type it stays -1 and neither is
    // attached.
    auto* linear = ge::ui::LinearLayoutParameter::create();
    auto* relative = ge::ui::RelativeLayoutParameter::create();
    ge::ui::Margin margin;
    int type = -1;
    const stExpBinNode* children = node->GetChildArray(loader);
    for (int i = 0; children && i < node->GetChildNum(); ++i) {
      const std::string k = children[i].GetName(loader);
      const std::string v = children[i].GetValue(loader);
      if (k == "type") type = valueToInt(v);
      else if (k == "gravity")
        linear->setGravity(static_cast<ge::ui::LinearLayoutParameter::LinearGravity>(valueToInt(v)));
      else if (k == "relativeName") relative->setRelativeName(v);
      else if (k == "relativeToName") relative->setRelativeToWidgetName(v);
      else if (k == "align")
        relative->setAlign(static_cast<ge::ui::RelativeLayoutParameter::RelativeAlign>(valueToInt(v)));
      else if (k == "marginLeft") margin.left = valueToFloat(v);
      else if (k == "marginTop") margin.top = valueToFloat(v);
      else if (k == "marginRight") margin.right = valueToFloat(v);
      else if (k == "marginDown") margin.bottom = valueToFloat(v);
    }
    linear->setMargin(margin);
    relative->setMargin(margin);
    if (type == 1) widget->setLayoutParameter(linear);
    else if (type == 2) widget->setLayoutParameter(relative);
  } else {
    return false;
  }
  return true;
}

// Works like setBasicPropertyFromBinary, with false for a key it does not know. The flips act at
// once; opacity, colour and anchor wait in the fields for endSetBasicProperties.
bool WidgetReader::setColorPropertyFromBinary(ge::ui::Widget* widget, const std::string& key,
                                              const std::string& value) {
  if (key == "opacity") opacity = valueToInt(value);
  else if (key == "colorR") color.r = static_cast<uint8_t>(valueToInt(value));
  else if (key == "colorG") color.g = static_cast<uint8_t>(valueToInt(value));
  else if (key == "colorB") color.b = static_cast<uint8_t>(valueToInt(value));
  else if (key == "flipX") widget->setFlippedX(valueToBool(value));
  else if (key == "flipY") widget->setFlippedY(valueToBool(value));
  else if (key == "anchorPointX") originalAnchorPoint.x = valueToFloat(value);
  else if (key == "anchorPointY") originalAnchorPoint.y = valueToFloat(value);
  else return false;
  return true;
}

void WidgetReader::setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                      const stExpBinNode* node) {
  if (!widget || !loader || !node) return;
  beginSetBasicProperties(widget);
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    // The result is dropped, so keys outside the basic set are passed over. Colour keys are among
    // them: on this road the widget ends white and keeps its opacity and anchor.
    setBasicPropertyFromBinary(widget, children[i].GetName(loader), children[i].GetValue(loader),
                               loader, &children[i]);
  }
  endSetBasicProperties(widget);
}

flatbuffers::Offset<flatbuffers::Table> WidgetReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The offset keeps its number and changes only its static type, which lets every reader share
  // one signature.
  return flatbuffers::Offset<flatbuffers::Table>(
      internal::writeWidgetOptions(element, builder, true).o);
}

void WidgetReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* widget = dynamic_cast<ge::ui::Widget*>(node);
  if (!widget || !table) return;
  const fb::WidgetOptions* options = internal::asWidgetOptions(table);
  widget->setCascadeColorEnabled(true);
  widget->setCascadeOpacityEnabled(true);
  // The anchor starts at the lower left corner, and stays there if the table has no anchor point
  // further down.
  widget->setAnchorPoint(ge::Vec2(0, 0));
  widget->setUnifySizeEnabled(true);
  // The table's ignoreSize is applied first, but the switch always ends off, so the size set next
  // is the one the widget keeps. A reader whose widget should follow its content has to switch it
  // on again after this method, as TextBMFontReader does.
  widget->ignoreContentAdaptWithSize(options->ignoreSize());
  widget->setUnifySizeEnabled(false);
  widget->setLayoutComponentEnabled(true);
  widget->ignoreContentAdaptWithSize(false);
  // Size, position, scale, rotation, colour and anchor are optional structs: a null pointer means
  // the file did not store one, and the widget keeps what it has.
  if (const auto* s = options->size()) widget->setContentSize(ge::Size(s->width(), s->height()));
  widget->setTag(options->tag());
  widget->setActionTag(options->actionTag());
  widget->setTouchEnabled(options->touchEnabled());
  widget->setName(internal::text(options->name()));
  if (const auto* p = options->position()) widget->setPosition(ge::Vec2(p->x(), p->y()));
  if (const auto* s = options->scale()) {
    widget->setScaleX(s->scaleX());
    widget->setScaleY(s->scaleY());
  }
  if (const auto* r = options->rotationSkew()) {
    widget->setRotationSkewX(r->rotationSkewX());
    widget->setRotationSkewY(r->rotationSkewY());
  }
  widget->setVisible(options->visible());
  widget->setLocalZOrder(options->zOrder());
  if (const auto* c = options->color()) widget->setColor(ge::Color3B(c->r(), c->g(), c->b()));
  // Opacity comes from the table's own alpha field; the alpha inside the colour struct is not used
  // here.
  widget->setOpacity(options->alpha());
  if (const auto* a = options->anchorPoint()) widget->setAnchorPoint(ge::Vec2(a->x(), a->y()));
  widget->setFlippedX(options->flipX());
  widget->setFlippedY(options->flipY());
  widget->setCallbackType(internal::text(options->callBackType()));
  widget->setCallbackName(internal::text(options->callBackName()));
  internal::attachExtensionData(widget, options);
  // The layout component comes last, when size, position and anchor already hold the table's
  // values.
  setLayoutComponentPropsWithFlatBuffers(widget, table);
}

void WidgetReader::setLayoutComponentPropsWithFlatBuffers(ge::Node* node,
                                                          const flatbuffers::Table* table) {
  if (node && table) internal::applyLayoutComponent(node, internal::asWidgetOptions(table));
}

ge::Node* WidgetReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::Widget* widget = ge::ui::Widget::create();
  // Null options return a plain widget, since setPropsWithFlatBuffers stops at once.
  if (widget) setPropsWithFlatBuffers(widget, options);
  return widget;
}

bool WidgetReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  return internal::verifyWidgetOptions(verifier, options);
}

namespace {
// Where file textures of the JSON and compact-image roads are found: the directory of the
// older UI file (or JSON layout) being read.
std::string resourceDirectory() { return GUIReader::currentFilePath(); }

// A file gets the directory in front (an empty name included), a frame name stays.
std::string resourcePathFor(const std::string& path, ge::ui::Widget::TextureResType type) {
  switch (type) {
    case ge::ui::Widget::TextureResType::LOCAL:
      // No separator is added, so the directory has to bring its own: "ui/" and "a.png" give
      // "ui/a.png".
      return resourceDirectory() + path;
    case ge::ui::Widget::TextureResType::PLIST:
      return path;
  }
  return std::string();
}
}  // namespace

std::string WidgetReader::getResourcePath(const rapidjson::Value& options, const std::string& key,
                                          ge::ui::Widget::TextureResType type) {
  // A missing key becomes an empty name, so for LOCAL the result is the bare directory and not an
  // empty string. Callers cannot use empty() to detect a missing file on this road.
  return resourcePathFor(jsonString(options, key.c_str(), ""), type);
}

std::string WidgetReader::getResourcePath(const std::string& path,
                                          ge::ui::Widget::TextureResType type) {
  // Unlike the JSON overload, an empty path stays empty here instead of turning into the
  // directory.
  if (path.empty()) return std::string();
  return resourcePathFor(path, type);
}

std::string WidgetReader::getResourcePath(BinLoader* loader, const stExpBinNode* node,
                                          ge::ui::Widget::TextureResType type) {
  if (!loader || !node || node->GetChildNum() < 1) return std::string();
  const stExpBinNode* children = node->GetChildArray(loader);
  if (!children) return std::string();
  // The path is the value of the node's first child, whatever that child is called. Values under
  // three characters count as no path: "ab" gives an empty string, "abc" is resolved.
  const std::string path = children[0].GetValue(loader);
  if (path.size() < 3) return std::string();
  return resourcePathFor(path, type);
}

}  // namespace studio
