#pragma once

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace ge {
namespace ui {
class Widget;
}
}  // namespace ge

namespace studio {

/// How the JSON layout loader drives a widget reader.
class WidgetReaderProtocol {
 public:
  virtual ~WidgetReaderProtocol() = default;
  /// Applies one widget's JSON options object.
  virtual void setPropsFromJsonDictionary(ge::ui::Widget* widget,
                                          const rapidjson::Value& options) = 0;
};

/// Base of every widget reader: the properties all widgets share, on the binary road
/// (WidgetOptions tables), the XML road (XML element to WidgetOptions) and the JSON road.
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

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Applies a WidgetOptions table to a widget (other nodes are left alone).
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  void setLayoutComponentPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options);

 protected:
  WidgetReader() = default;
};

}  // namespace studio
