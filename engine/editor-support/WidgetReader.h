#pragma once

#include <functional>
#include <string>

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/editor-support/NodeReaderProtocol.h"

#include "engine/ui/Widget.h"

namespace studio {

class BinLoader;
struct stExpBinNode;

/// How the JSON layout loaders drive a widget reader.
class WidgetReaderProtocol {
 public:
  virtual ~WidgetReaderProtocol() = default;
  /// Applies one widget's JSON options object.
  virtual void setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                          const rapidjson::Value& options) = 0;
  /// Applies one widget's node of an older compact image (every value is text).
  virtual void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                                  const stExpBinNode* node) = 0;
};

/// Base of every widget reader: the properties all widgets share, on the binary road
/// (WidgetOptions tables), the XML road (XML element to WidgetOptions), the JSON road and
/// the compact-image road.
/// Derived readers call these steps for the common part and add their own.
/// Threads: main thread only (one process-wide instance per reader class).
class WidgetReader : public ge::Ref, public WidgetReaderProtocol, public NodeReaderProtocol {
 public:
  static WidgetReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  static ge::Ref* createInstance();

  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  /// Opacity, colour (missing components 255), anchor (only the keys present) and flips.
  virtual void setColorPropsFromJsonDictionary(ge::ui::Widget* widget,
                                               const rapidjson::Value& options);

  /// The basic keys of the widget's node, staged between begin and end.
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Applies a WidgetOptions table to a widget (other nodes are left alone).
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  void setLayoutComponentPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options);

  /// A texture path of the JSON road: the key's text ("" when missing); a file (type 0)
  /// gets the older UI loader's file directory in front (also when the text is empty), a sprite frame (1) stays as it
  /// is, other types give "".
  std::string getResourcePath(const rapidjson::Value& options, const std::string& key,
                              ge::ui::Widget::TextureResType type);
  /// The same for a compact-image node: the value of its first child; a value shorter
  /// than 3 characters gives "".
  std::string getResourcePath(BinLoader* loader, const stExpBinNode* node,
                              ge::ui::Widget::TextureResType type);
  /// The same rule for a given text; an empty text gives "".
  std::string getResourcePath(const std::string& path, ge::ui::Widget::TextureResType type);

 protected:
  WidgetReader();

  // Compact-image road, for derived readers' own loops: begin stages the widget's current
  // values (every widget starts from its own), the keys change the stage or the widget,
  // end applies the stage.
  void beginSetBasicProperties(ge::ui::Widget* widget);
  void endSetBasicProperties(ge::ui::Widget* widget);
  /// Applies a basic key; false when the key is not one.
  bool setBasicPropertyFromBinary(ge::ui::Widget* widget, const std::string& key,
                                  const std::string& value, BinLoader* loader,
                                  const stExpBinNode* node);
  /// Applies an opacity, colour, flip or anchor key; false when the key is not one.
  bool setColorPropertyFromBinary(ge::ui::Widget* widget, const std::string& key,
                                  const std::string& value);

  std::function<int(const std::string&)> valueToInt;
  std::function<bool(const std::string&)> valueToBool;
  std::function<float(const std::string&)> valueToFloat;

  float sizePercentX = 0, sizePercentY = 0;
  float positionPercentX = 0, positionPercentY = 0;
  float width = 0, height = 0;
  ge::Color3B color;
  int opacity = 255;
  ge::Vec2 position;
  bool adaptScreenEnabled = false;
  ge::Vec2 originalAnchorPoint;
};

}  // namespace studio
