// The JSON layout format of the layout loader: node and component loaders by class name.
#include "engine/editor-support/LayoutLoader.h"

#include <cstring>
#include <functional>
#include <new>

#include <rapidjson/document.h>

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/TMXMapInfo.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/Base64.h"
#include "engine/base/JsonParse.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ActionTimelineCache.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/JsonDepth.h"
#include "engine/editor-support/SoundComponentProtocol.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Widget.h"

namespace ge {

namespace {

// Parse stack of the JSON layouts.
using JsonLayoutDocument = rapidjson::Document;
// Initial size in bytes of rapidjson's parse stack. The library grows it when a text needs more,
// so it bounds nothing; the depth limit in parseLayoutJson does that.
constexpr size_t kJsonLayoutStack = 1024;
// Sub-graphs deeper than this, or beyond the whole load's budget, load as plain nodes.
constexpr int kJsonLayoutMaxNesting = 16;

// Layout texts nest a few levels per node, so their bound is the layouts' own. A text
// reads up to its first NUL, as the older parse did.
bool parseLayoutJson(JsonLayoutDocument& doc, const std::string& text) {
  // loadNode calls itself once per level of "children", so the depth limit given here also bounds
  // its call stack.
  return parseJson(doc, text.c_str(), std::strlen(text.c_str()), studio::kMaxJsonLayoutDepth);
}

// An absent key, a JSON null and a parent that is not an object give the same null, so the typed
// readers below need one test for "not given". The object check comes first because rapidjson
// asserts when FindMember is called on another kind of value. The pointer leads into the document
// and dies with it.
const rapidjson::Value* jsonLayoutMember(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

// Whole numbers count too: 3 reads as 3.0f. A number written as a string, such as "3", gives the
// default.
float jsonLayoutFloat(const rapidjson::Value& o, const char* key, float def) {
  const rapidjson::Value* v = jsonLayoutMember(o, key);
  return v && v->IsNumber() ? static_cast<float>(v->GetDouble()) : def;
}

// A value must be stored as a 32-bit integer. 2 reads as 2, but 2.0 is a double to rapidjson and
// gives the default, as does 3000000000.
int jsonLayoutInt(const rapidjson::Value& o, const char* key, int def) {
  const rapidjson::Value* v = jsonLayoutMember(o, key);
  return v && v->IsInt() ? v->GetInt() : def;
}

// The default stands for an absent or null member. A member of another kind, the number 1
// included, reads as false even when the default is true.
bool jsonLayoutBool(const rapidjson::Value& o, const char* key, bool def) {
  const rapidjson::Value* v = jsonLayoutMember(o, key);
  if (!v) return def;
  return v->IsTrue();
}

// A missing member, one of another kind and a stored empty string come back alike. The explicit
// length keeps a NUL inside the text.
std::string jsonLayoutString(const rapidjson::Value& o, const char* key) {
  const rapidjson::Value* v = jsonLayoutMember(o, key);
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

}  // namespace

// Fills the two tables that loadNode and loadComponent search by class name. The widget names
// share loadWidget, which picks the real class from the options. They must match the list in
// isWidget: a name added here alone would be treated as a custom class there.
void LayoutLoader::initJsonLoaders() {
  using std::placeholders::_1;
  nodeLoaders_["Node"] = std::bind(&LayoutLoader::loadSimpleNode, this, _1);
  nodeLoaders_["SubGraph"] = std::bind(&LayoutLoader::loadSubGraph, this, _1);
  nodeLoaders_["Sprite"] = std::bind(&LayoutLoader::loadSprite, this, _1);
  nodeLoaders_["Particle"] = std::bind(&LayoutLoader::loadParticle, this, _1);
  nodeLoaders_["TMXTiledMap"] = std::bind(&LayoutLoader::loadTMXTiledMap, this, _1);
  for (const char* name : {"LabelAtlas", "LabelBMFont", "Panel", "Button", "CheckBox",
                           "ImageView", "TextAtlas", "TextBMFont", "Text", "LoadingBar",
                           "TextField", "Slider", "Layout", "ScrollView", "ListView",
                           "PageView", "Widget", "Label"})
    nodeLoaders_[name] = std::bind(&LayoutLoader::loadWidget, this, _1);
  componentLoaders_["ComAudio"] = std::bind(&LayoutLoader::loadComAudio, this, _1);
}

Node* LayoutLoader::createNodeFromJson(const std::string& filename, bool contentEncoded) {
  // The outermost load starts a fresh budget. loadSubGraph raises nesting_ before it comes back
  // through here, so a nested file goes on counting against the same budget.
  if (nesting_ == 0) nestedLoads_ = 0;
  std::string directory;
  if (recordJsonPath_) {
    // The slash is kept so that file names can be appended directly: "ui/menu/main.json" gives
    // "ui/menu/". A bare "main.json" gives an empty directory.
    const size_t slash = filename.rfind('/');
    if (slash != std::string::npos) directory = filename.substr(0, slash + 1);
  }
  // Both paths are written even when recording is off, so a folder left by an earlier load does
  // not leak into this one.
  if (studio::GUIReader* gui = studio::GUIReader::getInstance()) gui->setFilePath(directory);
  jsonPath_ = directory;
  return loadNodeWithFile(filename, contentEncoded);
}

// Leaves jsonPath_ as it is: called directly, it resolves sprites and sheets under the folder set
// last. The decoded text serves both the tree and the timeline, and the timeline is handed to the
// cache even when the tree gives no root.
Node* LayoutLoader::loadNodeWithFile(const std::string& filename, bool contentEncoded) {
  FileUtils* files = FileUtils::getInstance();
  std::string content = files ? files->getStringFromFile(filename) : std::string();
  if (contentEncoded) content = textDecodeToString(content);
  Node* root = loadNodeWithContent(content);
  if (auto* cache = studio::timeline::ActionTimelineCache::getInstance())
    cache->loadAnimationActionWithContent(filename, content);
  return root;
}

Node* LayoutLoader::loadNodeWithContent(const std::string& content) {
  // Parsed without recursion, and refused when nested deeper than the loader walks.
  JsonLayoutDocument doc(nullptr, kJsonLayoutStack);
  // A text that does not parse is a document without members: its version is empty.
  const bool parsed = parseLayoutJson(doc, content) && doc.IsObject();
  // Set before the tree is walked, because loadNode compares it with "3.x" to decide how widget
  // children are placed. A failed parse clears it too, so the version of an earlier layout does
  // not linger.
  layoutVersion_ = parsed ? jsonLayoutString(doc, "engineVersion") : std::string();
  if (!parsed) return nullptr;

  // Sheets are loaded ahead of the tree because loadSprite looks for a sprite frame of the given
  // name before it tries a file.
  const rapidjson::Value* sheets = jsonLayoutMember(doc, "textures");
  const rapidjson::Value* images = jsonLayoutMember(doc, "texturesPng");
  if (sheets && sheets->IsArray()) {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    // Sheet and image are paired by index. With two sheets and one image, the second sheet is
    // added with an empty image name; a sheet entry that is not a string is skipped without
    // shifting the pairs after it.
    for (rapidjson::SizeType i = 0; cache && i < sheets->Size(); ++i) {
      if (!(*sheets)[i].IsString()) continue;
      const std::string sheet = jsonPath_ + (*sheets)[i].GetString();
      std::string image;
      if (images && images->IsArray() && i < images->Size() && (*images)[i].IsString())
        image = jsonPath_ + (*images)[i].GetString();
      cache->addSpriteFramesWithFile(sheet, image);
    }
  }
  // Without a tree the result is null, though the sheets above stay in the frame cache.
  const rapidjson::Value* tree = jsonLayoutMember(doc, "nodeTree");
  return tree ? loadNode(*tree) : nullptr;
}

// Builds a node, then its components, then its children, depth first: a child comes back with its
// own subtree attached before it is placed in the parent. A null result drops the whole branch,
// since the children are walked after the node exists.
Node* LayoutLoader::loadNode(const rapidjson::Value& json) {
  if (!json.IsObject()) return nullptr;
  auto loader = nodeLoaders_.find(jsonLayoutString(json, "classname"));
  if (loader == nodeLoaders_.end()) return nullptr;
  // An empty object stands in for missing options, so the loaders can take a reference and fall
  // back to their defaults. It is static so the reference stays valid. With it a "Node" comes out
  // hidden, and a widget gives null for lack of a class name.
  static const rapidjson::Value kNoOptions(rapidjson::kObjectType);
  const rapidjson::Value* found = jsonLayoutMember(json, "options");
  const rapidjson::Value& options = found && found->IsObject() ? *found : kNoOptions;
  Node* node = loader->second(options);
  if (!node) return nullptr;

  if (const rapidjson::Value* components = jsonLayoutMember(options, "components")) {
    // The array test sits in the loop condition, so "components" of another kind is passed over.
    for (rapidjson::SizeType i = 0; components->IsArray() && i < components->Size(); ++i) {
      if (Component* component = loadComponent((*components)[i])) node->addComponent(component);
    }
  }

  const rapidjson::Value* children = jsonLayoutMember(json, "children");
  for (rapidjson::SizeType i = 0; children && children->IsArray() && i < children->Size(); ++i) {
    Node* child = loadNode((*children)[i]);
    if (!child) continue;
    // Page views and list views keep their own item lists, so children enter through addPage or
    // pushBackCustomItem and skip addChild. A child that is not a Layout, or not a Widget for a
    // list, is dropped.
    if (auto* pageView = dynamic_cast<ui::PageView*>(node)) {
      if (auto* page = dynamic_cast<ui::Layout*>(child)) pageView->addPage(page);
      continue;
    }
    if (auto* listView = dynamic_cast<ui::ListView*>(node)) {
      if (auto* item = dynamic_cast<ui::Widget*>(child)) listView->pushBackCustomItem(item);
      continue;
    }
    auto* parentWidget = dynamic_cast<ui::Widget*>(node);
    auto* childWidget = dynamic_cast<ui::Widget*>(child);
    // Older layouts place a widget's children from the parent's anchor point.
    if (layoutVersion_ != "3.x" && childWidget && parentWidget &&
        !dynamic_cast<ui::Layout*>(parentWidget)) {
      const Vec2& anchor = parentWidget->getAnchorPoint();
      // The percentage and the position in points are both moved, so the two stay in step. With a
      // parent anchor of (0.5, 0.5), a percentage of (-0.1, 0.2) becomes (0.4, 0.7), and the
      // position moves by the anchor in points.
      if (childWidget->getPositionType() == ui::Widget::PositionType::PERCENT) {
        const Vec2 percent = childWidget->getPositionPercent();
        childWidget->setPositionPercent(Vec2(percent.x + anchor.x, percent.y + anchor.y));
        const Vec2& inPoints = parentWidget->getAnchorPointInPoints();
        const Vec2& position = childWidget->getPosition();
        childWidget->setPosition(Vec2(position.x + inPoints.x, position.y + inPoints.y));
      } else {
        // A 200 x 100 parent anchored at (0.5, 0.5) moves a child from (-20, 10) to (-20 + 100, 10
        // + 50) = (80, 60).
        const Size& size = parentWidget->getContentSize();
        const Vec2& position = childWidget->getPosition();
        childWidget->setPosition(
            Vec2(position.x + size.width * anchor.x, position.y + size.height * anchor.y));
      }
    }
    node->addChild(child);
  }
  return node;
}

Component* LayoutLoader::loadComponent(const rapidjson::Value& json) {
  if (!json.IsObject()) return nullptr;
  // The loader gets the component object itself: unlike a node, a component has its fields beside
  // its type and not under "options".
  auto loader = componentLoaders_.find(jsonLayoutString(json, "componentType"));
  return loader == componentLoaders_.end() ? nullptr : loader->second(json);
}

// Reads the values first, then calls most setters only for those that differ from the defaults. A
// default therefore means "leave as is": a sub-graph whose options give x 0 and y 0 keeps the
// position its own file gave the root. Tag and user object are written regardless.
void LayoutLoader::initNode(Node* node, const rapidjson::Value& options) {
  if (!node) return;
  const float x = jsonLayoutFloat(options, "x", 0.0f);
  const float y = jsonLayoutFloat(options, "y", 0.0f);
  const float scaleX = jsonLayoutFloat(options, "scaleX", 1.0f);
  const float scaleY = jsonLayoutFloat(options, "scaleY", 1.0f);
  const float rotation = jsonLayoutFloat(options, "rotation", 0.0f);
  const float rotationSkewX = jsonLayoutFloat(options, "rotationSkewX", 0.0f);
  const float rotationSkewY = jsonLayoutFloat(options, "rotationSkewY", 0.0f);
  const float skewX = jsonLayoutFloat(options, "skewX", 0.0f);
  const float skewY = jsonLayoutFloat(options, "skewY", 0.0f);
  const float anchorX = jsonLayoutFloat(options, "anchorPointX", 0.5f);
  const float anchorY = jsonLayoutFloat(options, "anchorPointY", 0.5f);
  const float width = jsonLayoutFloat(options, "width", 0.0f);
  const float height = jsonLayoutFloat(options, "height", 0.0f);
  const int zOrder = jsonLayoutInt(options, "ZOrder", 0);
  const bool visible = jsonLayoutBool(options, "visible", false);
  // The casts keep the low eight bits: 300 becomes 44, and -1 becomes 255, which then counts as
  // the default.
  const auto opacity = static_cast<uint8_t>(jsonLayoutInt(options, "opacity", 255));
  const auto red = static_cast<uint8_t>(jsonLayoutInt(options, "colorR", 255));
  const auto green = static_cast<uint8_t>(jsonLayoutInt(options, "colorG", 255));
  const auto blue = static_cast<uint8_t>(jsonLayoutInt(options, "colorB", 255));
  const int tag = jsonLayoutInt(options, "tag", 0);
  const int actionTag = jsonLayoutInt(options, "actionTag", 0);

  // One nonzero coordinate is enough to write both, so (0, 5) is set in full. The anchor, size and
  // colour groups below work alike.
  if (x != 0 || y != 0) node->setPosition(x, y);
  if (scaleX != 1) node->setScaleX(scaleX);
  if (scaleY != 1) node->setScaleY(scaleY);
  if (rotation != 0) node->setRotation(rotation);
  if (rotationSkewX != 0) node->setRotationSkewX(rotationSkewX);
  if (rotationSkewY != 0) node->setRotationSkewY(rotationSkewY);
  if (skewX != 0) node->setSkewX(skewX);
  if (skewY != 0) node->setSkewY(skewY);
  if (anchorX != 0.5f || anchorY != 0.5f) node->setAnchorPoint(Vec2(anchorX, anchorY));
  if (width != 0 || height != 0) node->setContentSize(Size(width, height));
  if (zOrder != 0) node->setLocalZOrder(zOrder);
  // Options can hide a node but not show one: "visible": true leaves a nested root hidden if its
  // own file hid it.
  if (!visible) node->setVisible(false);
  if (opacity != 255) node->setOpacity(opacity);
  if (red != 255 || green != 255 || blue != 255) node->setColor(Color3B(red, green, blue));
  node->setTag(tag);
  // The action tag travels in the node's user object. Setting it replaces the earlier object, so a
  // nested root takes the tag of the outer options.
  node->setUserObject(studio::timeline::ActionTimelineData::create(actionTag));
}

Node* LayoutLoader::loadSimpleNode(const rapidjson::Value& options) {
  Node* node = Node::create();
  initNode(node, options);
  return node;
}

// Loads another layout file as this node, then lays the outer options over its root. The nested
// load goes through the same loader object, so the state it overwrites has to be saved and put
// back.
Node* LayoutLoader::loadSubGraph(const rapidjson::Value& options) {
  const std::string file = jsonLayoutString(options, "fileName");
  Node* node = nullptr;
  // nesting_ limits the depth and nestedLoads_ the total. Depth alone would not do: a file nesting
  // itself twice doubles the loads at each level. The plain node still gets the options, so it
  // keeps its place in the tree.
  if (file.empty() || nesting_ >= kJsonLayoutMaxNesting || nestedLoads_ >= kMaxNestedLoads) {
    // Too deep or too many (a layout that nests itself) stands as a plain node.
    node = Node::create();
  } else {
    // The nested file's folder and version hold while it loads; the outer ones after.
    const std::string outerPath = jsonPath_;
    // Without this, later siblings would look for sprites in the nested file's folder, and the
    // anchor shift in loadNode would test the nested file's version.
    const std::string outerVersion = layoutVersion_;
    const std::string outerGuiPath = studio::GUIReader::currentFilePath();
    // Must be raised before createNode, or the nested call would look like an outermost one and
    // reset the load budget.
    ++nesting_;
    ++nestedLoads_;
    // The name is passed as written, without jsonPath_ in front.
    node = createNode(file, false, false);
    --nesting_;
    jsonPath_ = outerPath;
    layoutVersion_ = outerVersion;
    if (studio::GUIReader* gui = studio::GUIReader::getInstance()) gui->setFilePath(outerGuiPath);
  }
  // A nested file that gives no root drops this node, and with it the children listed under it.
  if (!node) return nullptr;
  initNode(node, options);
  return node;
}

// Tries a cached sprite frame of that name, then a file under the layout's folder, then an empty
// sprite, so that the node's children still have a parent when the picture is missing.
Node* LayoutLoader::loadSprite(const rapidjson::Value& options) {
  const std::string file = jsonLayoutString(options, "fileName");
  Sprite* sprite = nullptr;
  if (!file.empty()) {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    if (SpriteFrame* frame = cache ? cache->getSpriteFrameByName(file) : nullptr)
      sprite = Sprite::createWithSpriteFrame(frame);
    if (!sprite) sprite = Sprite::create(jsonPath_ + file);
  }
  if (!sprite) sprite = Sprite::create();
  if (!sprite) return nullptr;
  initNode(sprite, options);
  if (jsonLayoutBool(options, "flipX", false)) sprite->setFlippedX(true);
  if (jsonLayoutBool(options, "flipY", false)) sprite->setFlippedY(true);
  return sprite;
}

Node* LayoutLoader::loadParticle(const rapidjson::Value& options) {
  // The plist name is used as written, without jsonPath_.
  ParticleSystemQuad* particles =
      ParticleSystemQuad::create(jsonLayoutString(options, "plistFile"));
  if (!particles) return nullptr;
  // Runs after create, so the layout's count replaces the plist's.
  particles->setTotalParticles(jsonLayoutInt(options, "particleNum", 0));
  initNode(particles, options);
  return particles;
}

Node* LayoutLoader::loadTMXTiledMap(const rapidjson::Value& options) {
  const std::string file = jsonLayoutString(options, "tmxFile");
  const std::string xml = jsonLayoutString(options, "tmxString");
  const std::string resources = jsonLayoutString(options, "resourcePath");
  // A map file wins over inline XML. The XML needs a resource path with it; either one alone gives
  // null.
  if (!file.empty()) return TMXTiledMap::create(file);
  if (!xml.empty() && !resources.empty()) return TMXTiledMap::createWithXML(xml, resources);
  return nullptr;
}

Node* LayoutLoader::loadWidget(const rapidjson::Value& options) {
  // This is the name inside the options, not the one loadNode used to get here. A custom class
  // thus arrives under one of the listed widget names and is told apart below.
  const rapidjson::Value* classValue = jsonLayoutMember(options, "classname");
  if (!classValue || !classValue->IsString()) return nullptr;
  const std::string className = classValue->GetString();
  ObjectFactory* factory = ObjectFactory::getInstance();
  if (!factory) return nullptr;
  // Autoreleased at once, so the early returns below have nothing to free.
  auto* builder = new (std::nothrow) studio::WidgetPropertiesReader0300();
  if (!builder) return nullptr;
  builder->autorelease();

  ui::Widget* widget = nullptr;
  if (isWidget(className)) {
    // The reader's name is built from the mapped name, so a legacy class that maps to "Layout" is
    // filled by "LayoutReader".
    const std::string guiName = getGUIClassName(className);
    widget = dynamic_cast<ui::Widget*>(factory->createObject(guiName));
    auto* reader =
        dynamic_cast<studio::WidgetReaderProtocol*>(factory->createObject(guiName + "Reader"));
    if (!widget || !reader) return nullptr;
    builder->setPropsForAllWidgetFromJsonDictionary(reader, widget, options);
  } else if (isCustomWidget(className)) {
    // A second object: isCustomWidget has already made one to test the type, so a custom class's
    // constructor runs twice per widget. The reader is the one of the nearest built-in class.
    widget = dynamic_cast<ui::Widget*>(factory->createObject(className));
    auto* reader = dynamic_cast<studio::WidgetReaderProtocol*>(
        factory->createObject(getWidgetReaderClassName(widget)));
    if (!widget || !reader) return nullptr;
    builder->setPropsForAllWidgetFromJsonDictionary(reader, widget, options);
    // The class's handler always runs; text that is not JSON reaches it as an empty object.
    const std::string customText = jsonLayoutString(options, "customProperty");
    JsonLayoutDocument custom(nullptr, kJsonLayoutStack);
    // A missing property is an empty text, which does not parse and so becomes an empty object.
    // Valid JSON of another kind, such as an array, is passed on as it is. The handler runs after
    // the common properties, so it can override them.
    if (!parseLayoutJson(custom, customText)) custom.SetObject();
    builder->setPropsForAllCustomWidgetFromJsonDictionary(className, widget, custom);
  } else {
    return nullptr;
  }

  // initNode does not run for widgets, so the skews and the action tag are set here, after the
  // reader has done its part.
  const float rotationSkewX = jsonLayoutFloat(options, "rotationSkewX", 0.0f);
  const float rotationSkewY = jsonLayoutFloat(options, "rotationSkewY", 0.0f);
  const float skewX = jsonLayoutFloat(options, "skewX", 0.0f);
  const float skewY = jsonLayoutFloat(options, "skewY", 0.0f);
  if (rotationSkewX != 0) widget->setRotationSkewX(rotationSkewX);
  if (rotationSkewY != 0) widget->setRotationSkewY(rotationSkewY);
  if (skewX != 0) widget->setSkewX(skewX);
  if (skewY != 0) widget->setSkewY(skewY);
  widget->setUserObject(
      studio::timeline::ActionTimelineData::create(jsonLayoutInt(options, "actionTag", 0)));
  return widget;
}

Component* LayoutLoader::loadComAudio(const rapidjson::Value& options) {
  ObjectFactory* factory = ObjectFactory::getInstance();
  Ref* object = factory ? factory->createObject("ComAudio") : nullptr;
  // One object seen through two interfaces: it must be both a Component and a
  // SoundComponentProtocol, or the component is left out.
  auto* component = dynamic_cast<Component*>(object);
  auto* sound = dynamic_cast<studio::SoundComponentProtocol*>(object);
  if (!component || !sound) return nullptr;
  component->setName(jsonLayoutString(options, "componentName"));
  // A missing flag disables the component.
  component->setEnabled(jsonLayoutBool(options, "componentEnabled", false));
  sound->setFile(jsonLayoutString(options, "comAudioFilePath").c_str());
  sound->setLoop(jsonLayoutBool(options, "comAudioloop", false));
  return component;
}

// Exact, case-sensitive match. loadWidget asks this before isCustomWidget, so a listed name does
// not cost a probe object.
bool LayoutLoader::isWidget(const std::string& type) {
  static const char* const kWidgets[] = {
      "Panel", "Button", "CheckBox", "ImageView", "TextAtlas", "LabelAtlas",
      "LabelBMFont", "TextBMFont", "Text", "LoadingBar", "TextField", "Slider",
      "Layout", "ScrollView", "ListView", "PageView", "Widget", "Label"};
  for (const char* name : kWidgets) {
    if (type == name) return true;
  }
  return false;
}

// Answers by building an object of the type and testing its class, so a call has the cost and side
// effects of a construction. An unregistered name, an empty one or a class that is not a widget
// gives false.
bool LayoutLoader::isCustomWidget(const std::string& type) {
  ObjectFactory* factory = ObjectFactory::getInstance();
  Ref* probe = factory && !type.empty() ? factory->createObject(type) : nullptr;
  // The probe is autoreleased by its creator; it is not kept.
  return dynamic_cast<ui::Widget*>(probe) != nullptr;
}

std::string LayoutLoader::getWidgetReaderClassName(ui::Widget* widget) {
  if (!widget) return std::string();
  // The first match wins, so a derived class has to be tested before its base. Placed after it,
  // the class would be filled by the base's reader and lose its own properties.
  if (dynamic_cast<ui::Button*>(widget)) return "ButtonReader";
  if (dynamic_cast<ui::CheckBox*>(widget)) return "CheckBoxReader";
  if (dynamic_cast<ui::ImageView*>(widget)) return "ImageViewReader";
  if (dynamic_cast<ui::TextAtlas*>(widget)) return "TextAtlasReader";
  if (dynamic_cast<ui::TextBMFont*>(widget)) return "TextBMFontReader";
  if (dynamic_cast<ui::Text*>(widget)) return "TextReader";
  if (dynamic_cast<ui::LoadingBar*>(widget)) return "LoadingBarReader";
  if (dynamic_cast<ui::Slider*>(widget)) return "SliderReader";
  if (dynamic_cast<ui::TextField*>(widget)) return "TextFieldReader";
  if (dynamic_cast<ui::ListView*>(widget)) return "ListViewReader";
  if (dynamic_cast<ui::PageView*>(widget)) return "PageViewReader";
  if (dynamic_cast<ui::ScrollView*>(widget)) return "ScrollViewReader";
  if (dynamic_cast<ui::Layout*>(widget)) return "LayoutReader";
  // Fallback for classes built directly on Widget: they get the common properties alone.
  return "WidgetReader";
}

}  // namespace ge
