/*
 * Builds widget trees from UI layout files, in JSON or binary form. GUIReader notes the file's
 * directory, reads its version and hands the content to a short-lived WidgetPropertiesReader,
 * which loads sprite sheets, records the design size, builds widgets recursively and then sets up
 * animations. For each node the object factory turns a class name into a widget and a matching
 * reader that applies the options, so names must be registered before a load. A class without its
 * own reader is handled by the reader for its widget type, followed by a callback registered for
 * that class. Design sizes, the current directory and custom registrations live in the GUIReader
 * singleton and are shared by all loads until destroyInstance.
 */
#include "engine/editor-support/ui/GUIReader.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/Data.h"
#include "engine/base/JsonParse.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Utils.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/platform/Director.h"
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

namespace studio {

namespace {

// Created on first use by getInstance and null again after destroyInstance, so code that reads it
// directly has to test for null.
GUIReader* s_guiReader = nullptr;

// Wraps Layout::create in a plain function returning Ref*, so it can be registered beside the
// createInstance functions of the other widgets.
ge::Ref* guiReaderMakeLayout() { return ge::ui::Layout::create(); }

// Stands in for the design size when a file gives none or one that is not positive. Without a
// director the result is a default Size.
ge::Size guiReaderWinSize() {
  auto* director = ge::Director::getInstance();
  return director ? director->getWinSize() : ge::Size();
}

}  // namespace

// ---- GUIReader ---------------------------------------------------------------------------

GUIReader::GUIReader() {
  using ge::ObjectFactory;
  // These names have to match what getWidgetReaderClassName produces, the widget class name plus
  // "Reader", because createWidgetReaderProtocol looks them up by that exact string.
  ObjectFactory::TInfo("ButtonReader", &ButtonReader::createInstance);
  ObjectFactory::TInfo("CheckBoxReader", &CheckBoxReader::createInstance);
  ObjectFactory::TInfo("SliderReader", &SliderReader::createInstance);
  ObjectFactory::TInfo("ImageViewReader", &ImageViewReader::createInstance);
  ObjectFactory::TInfo("LoadingBarReader", &LoadingBarReader::createInstance);
  ObjectFactory::TInfo("TextAtlasReader", &TextAtlasReader::createInstance);
  ObjectFactory::TInfo("TextReader", &TextReader::createInstance);
  ObjectFactory::TInfo("TextBMFontReader", &TextBMFontReader::createInstance);
  ObjectFactory::TInfo("TextFieldReader", &TextFieldReader::createInstance);
  ObjectFactory::TInfo("LayoutReader", &LayoutReader::createInstance);
  ObjectFactory::TInfo("PageViewReader", &PageViewReader::createInstance);
  ObjectFactory::TInfo("ScrollViewReader", &ScrollViewReader::createInstance);
  ObjectFactory::TInfo("ListViewReader", &ListViewReader::createInstance);

  // Widgets are registered under the names getGUIClassName returns, not the alternative names a
  // file may use. "Panel" has no entry here because it is mapped to "Layout" before the lookup.
  ObjectFactory::TInfo("Button", &ge::ui::Button::createInstance);
  ObjectFactory::TInfo("CheckBox", &ge::ui::CheckBox::createInstance);
  ObjectFactory::TInfo("ImageView", &ge::ui::ImageView::createInstance);
  ObjectFactory::TInfo("Text", &ge::ui::Text::createInstance);
  ObjectFactory::TInfo("TextAtlas", &ge::ui::TextAtlas::createInstance);
  ObjectFactory::TInfo("TextBMFont", &ge::ui::TextBMFont::createInstance);
  ObjectFactory::TInfo("LoadingBar", &ge::ui::LoadingBar::createInstance);
  ObjectFactory::TInfo("Slider", &ge::ui::Slider::createInstance);
  ObjectFactory::TInfo("TextField", &ge::ui::TextField::createInstance);
  ObjectFactory::TInfo("Layout", &guiReaderMakeLayout);
  ObjectFactory::TInfo("ListView", &ge::ui::ListView::createInstance);
  ObjectFactory::TInfo("PageView", &ge::ui::PageView::createInstance);
  ObjectFactory::TInfo("ScrollView", &ge::ui::ScrollView::createInstance);
}

// Gives back the one reference recordCustom took for each stored object. Callbacks are plain
// member pointers and need no release.
GUIReader::~GUIReader() {
  for (auto& entry : objectMap_) {
    if (entry.second) entry.second->release();
  }
}

// May return null, since the nothrow allocation can fail; the loaders in this namespace test for
// that.
GUIReader* GUIReader::getInstance() {
  if (!s_guiReader) s_guiReader = new (std::nothrow) GUIReader();
  return s_guiReader;
}

// Reads the directory without creating the singleton, so asking before the first load simply gives
// an empty string.
std::string GUIReader::currentFilePath() {
  return s_guiReader ? s_guiReader->filePath_ : std::string();
}

// Also drops recorded design sizes and custom registrations. Clearing the pointer lets a later
// getInstance build a fresh reader, and a second call in a row does nothing because deleting null
// is allowed.
void GUIReader::destroyInstance() {
  delete s_guiReader;
  s_guiReader = nullptr;
}

int GUIReader::getVersionInteger(const char* str) {
  if (!str) return 0;
  std::string rest = str;
  // Four one-digit fields and three dots take seven characters, so anything shorter cannot hold a
  // full version.
  if (rest.size() < 7) return 0;
  int fields[4] = {0, 0, 0, 0};
  for (int& field : fields) {
    // Each round takes the text before the next dot and keeps the remainder. With no dot left,
    // find returns npos and substr yields the whole remainder; atoi makes 0 of text that does not
    // start with a number.
    const size_t dot = rest.find('.');
    const std::string part = rest.substr(0, dot);
    field = std::atoi(part.c_str());
    if (dot != std::string::npos) rest = rest.substr(dot + 1);
    else if (!rest.empty()) rest.pop_back();
  }
  return fields[0] * 1000 + fields[1] * 100 + fields[2] * 10 + fields[3];
}

// Width and height are kept as two entries keyed by file name plus suffix, so "a.json" fills
// "a.jsonwidth" and "a.jsonheight". Loading the same name again overwrites both.
void GUIReader::storeFileDesignSize(const char* fileName, const ge::Size& size) {
  if (!fileName) return;
  const std::string name = fileName;
  fileDesignSizes_[name + "width"] = ge::Value(size.width);
  fileDesignSizes_[name + "height"] = ge::Value(size.height);
}

// The name must be spelled exactly as it was when the file was loaded, because it forms the key.
// An unknown or null name gives a default Size.
ge::Size GUIReader::getFileDesignSize(const char* fileName) const {
  if (!fileName) return ge::Size();
  const std::string name = fileName;
  auto width = fileDesignSizes_.find(name + "width");
  auto height = fileDesignSizes_.find(name + "height");
  if (width == fileDesignSizes_.end() || height == fileDesignSizes_.end()) return ge::Size();
  return ge::Size(width->second.asFloat(), height->second.asFloat());
}

// The first registration for a class wins; later ones leave the stored object and callback alone.
// The two are filled independently, so one call may supply the object and another the callback.
void GUIReader::recordCustom(const std::string& classType, ge::Ref* object,
                             SEL_ParseEvent callBack) {
  if (object) {
    ge::Ref*& slot = objectMap_[classType];
    if (!slot) {
      // Retained only when actually stored, which keeps one retain for the one release in the
      // destructor. Retaining before the slot test would leak a reference on each repeated
      // registration.
      object->retain();
      slot = object;
    }
  }
  if (callBack) {
    SEL_ParseEvent& slot = callbackMap_[classType];
    if (!slot) slot = callBack;
  }
}

// Makes a custom class loadable: the factory learns how to create it, and recordCustom keeps who
// to call for its custom properties. classType must equal the classname written in the layout
// file.
void GUIReader::registerTypeAndCallBack(const std::string& classType,
                                        ge::ObjectFactory::Instance ins, ge::Ref* object,
                                        SEL_ParseEvent callBack) {
  if (auto* factory = ge::ObjectFactory::getInstance())
    factory->registerType(ge::ObjectFactory::TInfo(classType, ins));
  recordCustom(classType, object, callBack);
}

void GUIReader::registerTypeAndCallBack(const std::string& classType,
                                        const ge::ObjectFactory::InstanceFunc& ins,
                                        ge::Ref* object, SEL_ParseEvent callBack) {
  if (auto* factory = ge::ObjectFactory::getInstance())
    factory->registerType(ge::ObjectFactory::TInfo(classType, ins));
  recordCustom(classType, object, callBack);
}

void GUIReader::setFilePathFrom(const char* fileName) {
  // Every load starts from its own file's directory, never from the last one's.
  const std::string name = fileName ? fileName : "";
  // The slash is kept so that names can be appended directly: "ui/main/a.json" gives "ui/main/",
  // and "a.json" gives an empty path.
  const size_t slash = name.rfind('/');
  filePath_ = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Picks the builder by the version in the file. A missing version, or one below 250, selects the
// 0250 builder.
ge::ui::Widget* GUIReader::widgetFromJsonFile(const char* fileName) {
  setFilePathFrom(fileName);
  if (!fileName) return nullptr;
  auto* files = ge::FileUtils::getInstance();
  const std::string text = files ? files->getStringFromFile(fileName) : std::string();
  rapidjson::Document document;
  // Unreadable text or a root that is not an object is replaced by an empty object, so the member
  // lookups that follow have an object to work on.
  if (!ge::parseJson(document, text.c_str()) || !document.IsObject()) document.SetObject();

  auto* helper = DictionaryHelper::getInstance();
  const char* version = helper ? helper->getStringValue_json(document, "version", nullptr)
                               : nullptr;
  WidgetPropertiesReader* builder = nullptr;
  if (version && getVersionInteger(version) >= 250)
    builder = new (std::nothrow) WidgetPropertiesReader0300();
  else
    builder = new (std::nothrow) WidgetPropertiesReader0250();
  if (!builder) return nullptr;
  ge::ui::Widget* root = builder->createWidget(document, filePath_.c_str(), fileName);
  // Drops the reference that came with new. The builder is needed only while the tree is being
  // built.
  builder->release();
  return root;
}

// Unlike the JSON path, this has no builder for versions below 250 and returns null for them. Read
// failures, an empty file and an unexpected root type give null too.
ge::ui::Widget* GUIReader::widgetFromBinaryFile(const char* fileName) {
  setFilePathFrom(fileName);
  if (!fileName) return nullptr;
  auto* files = ge::FileUtils::getInstance();
  if (!files) return nullptr;
  const ge::Data data = files->getDataFromFile(files->fullPathForFilename(fileName));
  if (data.isNull() || data.getSize() <= 0) return nullptr;
  // Node names, values and children are read through the loader, so it has to stay alive until
  // createWidgetFromBinary returns, as does the data it was given.
  BinLoader loader;
  if (!loader.ReadBinBuff(data.getBytes(), static_cast<size_t>(data.getSize()))) return nullptr;
  const stExpBinNode* root = loader.GetRootNode();
  if (!root) return nullptr;
  const int type = root->GetType(&loader);
  if (type != 3 && type != 4) return nullptr;

  std::string version;
  const stExpBinNode* children = root->GetChildArray(&loader);
  for (int i = 0; children && i < root->GetChildNum(); ++i) {
    if (std::strcmp(children[i].GetName(&loader), "version") == 0) {
      version = children[i].GetValue(&loader);
      break;
    }
  }
  // A file without a version node leaves the string empty, which counts as 0 and is refused here.
  if (getVersionInteger(version.c_str()) <= 249) return nullptr;
  auto* builder = new (std::nothrow) WidgetPropertiesReader0300();
  if (!builder) return nullptr;
  ge::ui::Widget* widget = builder->createWidgetFromBinary(&loader, root, fileName);
  builder->release();
  return widget;
}

// ---- WidgetPropertiesReader ----------------------------------------------------------------

ge::ui::Widget* WidgetPropertiesReader::createWidget(const rapidjson::Value& dic,
                                                     const char* fullPath, const char* fileName) {
  // Has to be set before the textures are loaded, since their names are relative to this
  // directory.
  filePath_ = fullPath ? fullPath : "";
  auto* helper = DictionaryHelper::getInstance();
  auto* reader = GUIReader::getInstance();
  if (!helper || !reader) return nullptr;

  // Sprite sheets are loaded before the tree is built, so that widgets referring to frames by name
  // can find them in the cache.
  const int textures = helper->getArrayCount_json(dic, "textures");
  auto* cache = ge::SpriteFrameCache::getInstance();
  for (int i = 0; i < textures; ++i) {
    const char* name = helper->getStringValueFromArray_json(dic, "textures", i);
    if (name && cache) cache->addSpriteFramesWithFile(filePath_ + name);
  }

  const float designWidth = helper->getFloatValue_json(dic, "designWidth");
  const float designHeight = helper->getFloatValue_json(dic, "designHeight");
  // Both dimensions must be positive; a file giving 960 by 0 is recorded with the window size, not
  // with a mix of the two.
  if (designWidth <= 0 || designHeight <= 0)
    reader->storeFileDesignSize(fileName, guiReaderWinSize());
  else
    reader->storeFileDesignSize(fileName, ge::Size(designWidth, designHeight));

  const rapidjson::Value& tree = helper->getSubDictionary_json(dic, "widgetTree");
  ge::ui::Widget* root = tree.IsObject() ? widgetFromJsonDictionary(tree) : nullptr;
  if (!root) return nullptr;
  // A root panel that got no size from its options takes the design size. Roots that are not a
  // Layout keep their zero size.
  if (root->getContentSize().equals(ge::Size::ZERO)) {
    if (auto* panel = dynamic_cast<ge::ui::Layout*>(root))
      panel->setContentSize(ge::Size(designWidth, designHeight));
  }

  // Comes last because the actions are set up against the finished widget tree.
  const rapidjson::Value& animation = helper->getSubDictionary_json(dic, "animation");
  if (auto* actions = ActionManagerEx::getInstance())
    actions->initWithDictionary(fileName, animation, root);
  return root;
}

// Maps alternative names to the registered widget classes, for example "LabelAtlas" to
// "TextAtlas". Other names pass through unchanged, which is what lets custom classes reach the
// factory under their own name.
std::string WidgetPropertiesReader::getGUIClassName(const std::string& name) {
  if (name == "Panel") return "Layout";
  if (name == "TextArea") return "Text";
  if (name == "TextButton") return "Button";
  if (name == "Label") return "Text";
  if (name == "LabelAtlas") return "TextAtlas";
  if (name == "LabelBMFont") return "TextBMFont";
  return name;
}

// Maps the name first and then adds the suffix, so "Label" becomes "Text" and then "TextReader". A
// custom "MyPanel" gives "MyPanelReader", which may not be registered.
std::string WidgetPropertiesReader::getWidgetReaderClassName(const std::string& className) {
  return getGUIClassName(className) + "Reader";
}

// Chooses a reader by the widget's real type, for classes whose name leads to no reader. The order
// counts because dynamic_cast also accepts subclasses: Layout is tested after the list, page and
// scroll views so that these keep their more specific readers. Put a new subclass ahead of its
// base.
std::string WidgetPropertiesReader::getWidgetReaderClassName(ge::ui::Widget* widget) {
  using namespace ge::ui;
  if (!widget) return std::string();
  if (dynamic_cast<Button*>(widget)) return "ButtonReader";
  if (dynamic_cast<CheckBox*>(widget)) return "CheckBoxReader";
  if (dynamic_cast<ImageView*>(widget)) return "ImageViewReader";
  if (dynamic_cast<TextAtlas*>(widget)) return "TextAtlasReader";
  if (dynamic_cast<TextBMFont*>(widget)) return "TextBMFontReader";
  if (dynamic_cast<Text*>(widget)) return "TextReader";
  if (dynamic_cast<LoadingBar*>(widget)) return "LoadingBarReader";
  if (dynamic_cast<Slider*>(widget)) return "SliderReader";
  if (dynamic_cast<TextField*>(widget)) return "TextFieldReader";
  if (dynamic_cast<ListView*>(widget)) return "ListViewReader";
  if (dynamic_cast<PageView*>(widget)) return "PageViewReader";
  if (dynamic_cast<ScrollView*>(widget)) return "ScrollViewReader";
  if (dynamic_cast<Layout*>(widget)) return "LayoutReader";
  return "WidgetReader";
}

// Returns null when the factory is missing or what it delivers is not a Widget, so callers must
// test the result.
ge::ui::Widget* WidgetPropertiesReader::createGUI(const std::string& className) {
  auto* factory = ge::ObjectFactory::getInstance();
  if (!factory) return nullptr;
  return dynamic_cast<ge::ui::Widget*>(factory->createObject(getGUIClassName(className)));
}

// Expects a finished reader name and does no mapping of its own. Callers take null as the signal
// to choose a reader by widget type instead.
WidgetReaderProtocol* WidgetPropertiesReader::createWidgetReaderProtocol(
    const std::string& className) {
  auto* factory = ge::ObjectFactory::getInstance();
  if (!factory) return nullptr;
  return dynamic_cast<WidgetReaderProtocol*>(factory->createObject(className));
}

// Changes only the axes present in the options. With a current anchor of (0.5, 0.5) and only
// anchorPointX = 0 given, the result is (0, 0.5).
void WidgetPropertiesReader::setAnchorPointForWidget(ge::ui::Widget* widget,
                                                     const rapidjson::Value& options) {
  auto* helper = DictionaryHelper::getInstance();
  if (!widget || !helper) return;
  const bool hasX = helper->checkObjectExist_json(options, "anchorPointX");
  const bool hasY = helper->checkObjectExist_json(options, "anchorPointY");
  if (!hasX && !hasY) return;
  const ge::Vec2 current = widget->getAnchorPoint();
  widget->setAnchorPoint(
      ge::Vec2(hasX ? helper->getFloatValue_json(options, "anchorPointX") : current.x,
               hasY ? helper->getFloatValue_json(options, "anchorPointY") : current.y));
}

// ---- The later format ------------------------------------------------------------------

void WidgetPropertiesReader0300::placeChild(ge::ui::Widget* parent, ge::ui::Widget* child) {
  using namespace ge::ui;
  // Page and list views are handled first because they take children through their own calls and
  // need no position correction. A page view accepts only Layout children; others are left out.
  if (auto* pages = dynamic_cast<PageView*>(parent)) {
    if (auto* page = dynamic_cast<Layout*>(child)) pages->addPage(page);
    return;
  }
  if (auto* list = dynamic_cast<ListView*>(parent)) {
    list->pushBackCustomItem(child);
    return;
  }
  // Child positions in the file count from the parent's anchor point, so for parents that are not
  // a Layout the anchor offset is added. For a 100 by 40 parent anchored at (0.5, 0.5), a child at
  // (0, 0) moves to (50, 20). The parent's size and anchor must therefore be set before its
  // children are placed.
  if (!dynamic_cast<Layout*>(parent)) {
    // Percent positions are shifted by the anchor as a fraction, as they do not depend on the
    // parent's size.
    if (child->getPositionType() == Widget::PositionType::PERCENT) {
      child->setPositionPercent(child->getPositionPercent() + parent->getAnchorPoint());
    }
    child->setPosition(child->getPosition() + parent->getAnchorPointInPoints());
  }
  parent->addChild(child);
}

// Builds one node and, by recursion, everything below it. Options are applied before the children
// are visited, because placeChild relies on the parent's final size and anchor and on the child's
// own position.
ge::ui::Widget* WidgetPropertiesReader0300::widgetFromJsonDictionary(const rapidjson::Value& data) {
  auto* helper = DictionaryHelper::getInstance();
  if (!helper) return nullptr;
  const char* className = helper->getStringValue_json(data, "classname", "");
  const rapidjson::Value& options = helper->getSubDictionary_json(data, "options");
  ge::ui::Widget* widget = createGUI(className ? className : "");

  WidgetReaderProtocol* reader =
      createWidgetReaderProtocol(getWidgetReaderClassName(className ? className : ""));
  if (reader) {
    if (widget) setPropsForAllWidgetFromJsonDictionary(reader, widget, options);
  } else if (widget) {
    // No reader goes by the class's own name, so the one for its widget type is used. A "MyPanel"
    // that is created as a Layout gets LayoutReader for the standard options and then its
    // registered callback.
    reader = createWidgetReaderProtocol(getWidgetReaderClassName(widget));
    if (reader) {
      setPropsForAllWidgetFromJsonDictionary(reader, widget, options);
      const char* custom = helper->getStringValue_json(options, "customProperty", "");
      rapidjson::Document customDocument;
      // customProperty is JSON held inside a string. If it is absent or does not parse, the
      // callback receives an empty object.
      if (!ge::parseJson(customDocument, custom ? custom : "")) customDocument.SetObject();
      setPropsForAllCustomWidgetFromJsonDictionary(className, widget, customDocument);
    }
  }
  // Without a widget the whole subtree is dropped, since its children would have no parent.
  if (!widget) return nullptr;

  const int count = helper->getArrayCount_json(data, "children");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& childData = helper->getSubDictionary_json(data, "children", i);
    if (!childData.IsObject()) continue;
    ge::ui::Widget* child = widgetFromJsonDictionary(childData);
    if (child) placeChild(widget, child);
  }
  return widget;
}

void WidgetPropertiesReader0300::setPropsForAllWidgetFromJsonDictionary(
    WidgetReaderProtocol* reader, ge::ui::Widget* widget, const rapidjson::Value& options) {
  if (reader && widget) reader->setPropsFromJsonDictionary(widget, options);
}

// Runs after the standard options, so the callback sees a widget that is already set up. Both an
// object and a callback must be registered under classType, the name as written in the file;
// otherwise nothing happens.
void WidgetPropertiesReader0300::setPropsForAllCustomWidgetFromJsonDictionary(
    const std::string& classType, ge::ui::Widget* widget, const rapidjson::Value& customOptions) {
  auto* reader = GUIReader::getInstance();
  if (!reader) return;
  ge::Ref* object = reader->customObject(classType);
  SEL_ParseEvent callback = reader->customCallback(classType);
  if (object && callback) (object->*callback)(classType, widget, customOptions);
}

// Walks the top-level nodes in stored order, so textures, designWidth and designHeight take effect
// for the tree only if they come before widgetTree.
ge::ui::Widget* WidgetPropertiesReader0300::createWidgetFromBinary(BinLoader* loader,
                                                                   const stExpBinNode* node,
                                                                   const char* fileName) {
  auto* reader = GUIReader::getInstance();
  if (!loader || !node || !reader) return nullptr;
  ge::ui::Widget* root = nullptr;
  float designWidth = 0, designHeight = 0;
  const stExpBinNode* children = node->GetChildArray(loader);
  auto* cache = ge::SpriteFrameCache::getInstance();
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const std::string key = children[i].GetName(loader);
    if (key == "textures") {
      const stExpBinNode* names = children[i].GetChildArray(loader);
      // Texture names are used as stored, with no directory put in front of them.
      for (int t = 0; names && cache && t < children[i].GetChildNum(); ++t)
        cache->addSpriteFramesWithFile(names[t].GetValue(loader));
    } else if (key == "designWidth") {
      designWidth = static_cast<float>(ge::utils::atof(children[i].GetValue(loader)));
    } else if (key == "designHeight") {
      designHeight = static_cast<float>(ge::utils::atof(children[i].GetValue(loader)));
    } else if (key == "widgetTree") {
      if (designWidth <= 0 || designHeight <= 0)
        reader->storeFileDesignSize(fileName, guiReaderWinSize());
      else
        reader->storeFileDesignSize(fileName, ge::Size(designWidth, designHeight));
      // Only the first widgetTree node that yields a widget is used; once root is set, later ones
      // are not built.
      if (children[i].GetType(loader) == 3 && !root) {
        root = widgetFromBinary(loader, &children[i]);
        if (root && root->getContentSize().equals(ge::Size::ZERO)) {
          if (auto* panel = dynamic_cast<ge::ui::Layout*>(root))
            panel->setContentSize(ge::Size(designWidth, designHeight));
        }
      }
    }
  }
  if (!root) return nullptr;
  // Needs a second pass because the animation node may be stored ahead of widgetTree, while the
  // actions need the finished root. Only the first animation node counts.
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    if (std::strcmp(children[i].GetName(loader), "animation") != 0) continue;
    if (auto* actions = ActionManagerEx::getInstance())
      actions->initWithBinary(fileName, root, loader, &children[i]);
    break;
  }
  return root;
}

ge::ui::Widget* WidgetPropertiesReader0300::widgetFromBinary(BinLoader* loader,
                                                             const stExpBinNode* node) {
  if (!loader || !node) return nullptr;
  ge::ui::Widget* widget = nullptr;
  std::string className;
  const stExpBinNode* childrenNode = nullptr;
  const stExpBinNode* optionsNode = nullptr;
  const stExpBinNode* items = node->GetChildArray(loader);
  // Collects the parts first and uses them afterwards, so classname, options and children may come
  // in any order. Should children or options occur twice, the last one is taken.
  for (int i = 0; items && i < node->GetChildNum(); ++i) {
    const std::string key = items[i].GetName(loader);
    if (key == "classname") {
      const std::string value = items[i].GetValue(loader);
      // A further classname is tried only while no widget has been created, so className stays the
      // name that produced the widget.
      if (!value.empty() && !widget) {
        className = value;
        widget = createGUI(className);
      }
    } else if (key == "children") {
      childrenNode = &items[i];
    } else if (key == "options") {
      optionsNode = &items[i];
    }
  }
  if (!widget) return nullptr;

  // A node without options keeps the widget's defaults and gets no custom callback either.
  if (optionsNode) {
    WidgetReaderProtocol* reader = createWidgetReaderProtocol(getWidgetReaderClassName(className));
    if (reader) {
      setPropsForAllWidgetFromBinary(reader, widget, loader, optionsNode);
    } else if ((reader = createWidgetReaderProtocol(getWidgetReaderClassName(widget)))) {
      setPropsForAllWidgetFromBinary(reader, widget, loader, optionsNode);
      std::string custom;
      const stExpBinNode* options = optionsNode->GetChildArray(loader);
      for (int i = 0; options && i < optionsNode->GetChildNum(); ++i) {
        if (std::strcmp(options[i].GetName(loader), "customProperty") == 0) {
          custom = options[i].GetValue(loader);
          break;
        }
      }
      rapidjson::Document customDocument;
      if (!ge::parseJson(customDocument, custom.c_str())) customDocument.SetObject();
      setPropsForAllCustomWidgetFromJsonDictionary(className, widget, customDocument);
    }
  }

  // Children are built only from a node of type 4, and entries in it that are not of type 3 are
  // skipped. As with JSON, each child is complete before placeChild adjusts its position.
  if (childrenNode && childrenNode->GetType(loader) == 4) {
    const stExpBinNode* kids = childrenNode->GetChildArray(loader);
    for (int i = 0; kids && i < childrenNode->GetChildNum(); ++i) {
      if (kids[i].GetType(loader) != 3) continue;
      ge::ui::Widget* child = widgetFromBinary(loader, &kids[i]);
      if (child) placeChild(widget, child);
    }
  }
  return widget;
}

void WidgetPropertiesReader0300::setPropsForAllWidgetFromBinary(WidgetReaderProtocol* reader,
                                                                ge::ui::Widget* widget,
                                                                BinLoader* loader,
                                                                const stExpBinNode* options) {
  if (reader && widget) reader->setPropsFromBinary(widget, loader, options);
}

}  // namespace studio
