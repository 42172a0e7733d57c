#pragma once

#include <functional>
#include <map>
#include <string>

#include <rapidjson/fwd.h>

#include "engine/base/ObjectFactory.h"
#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/math/Size.h"

namespace ge {
namespace ui {
class Widget;
}
}  // namespace ge

namespace studio {

class BinLoader;
class WidgetReaderProtocol;
struct stExpBinNode;

/// The member callback a custom widget class gets with its custom options document.
using SEL_ParseEvent = void (ge::Ref::*)(const std::string& classType, ge::Ref* widget,
                                         const rapidjson::Value& customOptions);

/// Loads the older UI files (JSON, and the older compact image) into widget trees, and
/// holds the directory of the file being loaded, which the widget readers put in front of
/// file textures. Records each file's design size; hands the animation section to
/// ActionManagerEx. Threads: main thread only.
class GUIReader : public ge::Ref {
 public:
  static GUIReader* getInstance();
  static void destroyInstance();

  /// The root widget of a JSON UI file; null when the file gives none.
  ge::ui::Widget* widgetFromJsonFile(const char* fileName);
  /// The root widget of an older compact-image UI file; null on any failure.
  ge::ui::Widget* widgetFromBinaryFile(const char* fileName);
  /// "a.b.c.d" as a*1000 + b*100 + c*10 + d; texts shorter than 7 characters give 0.
  int getVersionInteger(const char* str);

  void storeFileDesignSize(const char* fileName, const ge::Size& size);
  /// The stored size; zero for a name never stored.
  ge::Size getFileDesignSize(const char* fileName) const;

  /// The file path of the reader if it exists, else "" (never creates it).
  static std::string currentFilePath();
  void setFilePath(const std::string& path) { filePath_ = path; }
  const std::string& getFilePath() const { return filePath_; }

  /// Registers the class with the object factory; records the object (retained) and the
  /// callback unless the name has them already.
  void registerTypeAndCallBack(const std::string& classType, ge::ObjectFactory::Instance ins,
                               ge::Ref* object, SEL_ParseEvent callBack);
  void registerTypeAndCallBack(const std::string& classType,
                               const ge::ObjectFactory::InstanceFunc& ins, ge::Ref* object,
                               SEL_ParseEvent callBack);

  /// The custom maps (a missing name enters empty entries, as the loaders look them up).
  ge::Ref*& customObject(const std::string& classType) { return objectMap_[classType]; }
  SEL_ParseEvent& customCallback(const std::string& classType) {
    return callbackMap_[classType];
  }

 private:
  GUIReader();
  ~GUIReader() override;
  void recordCustom(const std::string& classType, ge::Ref* object, SEL_ParseEvent callBack);
  void setFilePathFrom(const char* fileName);

  std::string filePath_;
  ge::ValueMap fileDesignSizes_;
  std::map<std::string, ge::Ref*> objectMap_;
  std::map<std::string, SEL_ParseEvent> callbackMap_;
};

/// Builds a widget tree from one older UI document; one builder per load.
class WidgetPropertiesReader : public ge::Ref {
 public:
  ~WidgetPropertiesReader() override = default;

  /// Textures, design size, the tree of "widgetTree" and the animations of "animation".
  virtual ge::ui::Widget* createWidget(const rapidjson::Value& dic, const char* fullPath,
                                       const char* fileName);
  virtual ge::ui::Widget* widgetFromJsonDictionary(const rapidjson::Value& dic) = 0;
  virtual void setPropsForAllWidgetFromJsonDictionary(WidgetReaderProtocol* reader,
                                                      ge::ui::Widget* widget,
                                                      const rapidjson::Value& options) = 0;
  virtual void setPropsForAllCustomWidgetFromJsonDictionary(
      const std::string& classType, ge::ui::Widget* widget,
      const rapidjson::Value& customOptions) = 0;
  virtual ge::ui::Widget* createWidgetFromBinary(BinLoader* loader, const stExpBinNode* node,
                                                 const char* fileName) = 0;
  virtual ge::ui::Widget* widgetFromBinary(BinLoader* loader, const stExpBinNode* node) = 0;
  virtual void setPropsForAllWidgetFromBinary(WidgetReaderProtocol* reader,
                                              ge::ui::Widget* widget, BinLoader* loader,
                                              const stExpBinNode* options) = 0;

  static std::string getGUIClassName(const std::string& name);
  static std::string getWidgetReaderClassName(const std::string& className);
  static std::string getWidgetReaderClassName(ge::ui::Widget* widget);
  static ge::ui::Widget* createGUI(const std::string& className);
  static WidgetReaderProtocol* createWidgetReaderProtocol(const std::string& className);
  /// The anchor keys present replace their component; none changes nothing.
  static void setAnchorPointForWidget(ge::ui::Widget* widget, const rapidjson::Value& options);

  const std::string& filePath() const { return filePath_; }

 protected:
  std::string filePath_;
};

/// The 0.2.5 format: every widget class's keys are read here; no compact-image form.
class WidgetPropertiesReader0250 : public WidgetPropertiesReader {
 public:
  ge::ui::Widget* widgetFromJsonDictionary(const rapidjson::Value& dic) override;
  void setPropsForAllWidgetFromJsonDictionary(WidgetReaderProtocol*, ge::ui::Widget*,
                                              const rapidjson::Value&) override {}
  void setPropsForAllCustomWidgetFromJsonDictionary(const std::string&, ge::ui::Widget*,
                                                    const rapidjson::Value&) override {}
  ge::ui::Widget* createWidgetFromBinary(BinLoader*, const stExpBinNode*, const char*) override {
    return nullptr;
  }
  ge::ui::Widget* widgetFromBinary(BinLoader*, const stExpBinNode*) override { return nullptr; }
  void setPropsForAllWidgetFromBinary(WidgetReaderProtocol*, ge::ui::Widget*, BinLoader*,
                                      const stExpBinNode*) override {}

  virtual void setPropsForWidgetFromJsonDictionary(ge::ui::Widget* widget,
                                                   const rapidjson::Value& options);
  virtual void setColorPropsForWidgetFromJsonDictionary(ge::ui::Widget* widget,
                                                        const rapidjson::Value& options);
  virtual void setPropsForButtonFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForCheckBoxFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForImageViewFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForLabelFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForLabelAtlasFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForLabelBMFontFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForLoadingBarFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForSliderFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForTextFieldFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForLayoutFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);
  virtual void setPropsForScrollViewFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&);

 private:
  std::string texturePath(const rapidjson::Value& options, const char* key, bool merged) const;
};

/// The later format: each widget's options go to the reader of its class through the
/// object factory, so custom classes work.
class WidgetPropertiesReader0300 : public WidgetPropertiesReader {
 public:
  ge::ui::Widget* widgetFromJsonDictionary(const rapidjson::Value& dic) override;
  void setPropsForAllWidgetFromJsonDictionary(WidgetReaderProtocol* reader,
                                              ge::ui::Widget* widget,
                                              const rapidjson::Value& options) override;
  void setPropsForAllCustomWidgetFromJsonDictionary(const std::string& classType,
                                                    ge::ui::Widget* widget,
                                                    const rapidjson::Value& customOptions) override;
  ge::ui::Widget* createWidgetFromBinary(BinLoader* loader, const stExpBinNode* node,
                                         const char* fileName) override;
  ge::ui::Widget* widgetFromBinary(BinLoader* loader, const stExpBinNode* node) override;
  void setPropsForAllWidgetFromBinary(WidgetReaderProtocol* reader, ge::ui::Widget* widget,
                                      BinLoader* loader, const stExpBinNode* options) override;
  virtual void setPropsForWidgetFromJsonDictionary(ge::ui::Widget*, const rapidjson::Value&) {}

 private:
  void placeChild(ge::ui::Widget* parent, ge::ui::Widget* child);
};

}  // namespace studio
