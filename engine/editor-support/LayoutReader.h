#pragma once

#include <string>

#include "engine/editor-support/WidgetReader.h"

namespace ge {
namespace ui {
class Layout;
}  // namespace ui
}  // namespace ge

namespace studio {

/// Reader of panels (classes "Panel" and "Layout", table PanelOptions): clipping,
/// background colour (none, solid, gradient with opacity and direction), background
/// image (file or sprite frame, optionally nine-sliced), layout type and size, on all
/// four roads. The scroll, list and page view readers derive from it and call its JSON
/// and compact-image steps first.
/// Threads: main thread only (one process-wide instance; its scratch values are filled
/// and used within one call).
class LayoutReader : public WidgetReader {
 public:
  static LayoutReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "LayoutReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  /// JSON road. Missing colour keys default by the panel's class (page, list, scroll
  /// view or plain panel); "layoutType" changes the layout type only when present.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  /// Compact-image road: the common keys, then the panel's; colours, vector, insets and
  /// layout type are applied after the last key (the type 0 when none is stored).
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;

  /// XML road: the element's WidgetOptions and panel attributes into a PanelOptions table.
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Binary road: applies a PanelOptions table to a panel (other nodes are left alone).
  /// A missing image file or sprite frame leaves the panel without a background image;
  /// the layout type is never changed.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// A new autoreleased panel with the table applied through setPropsWithFlatBuffers.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// "Normal" and "Default" are files (0), "MarkedSubImage" too while the converter is in
  /// its simulator mode; every other text a sprite frame (1).
  int getResourceType(const std::string& key) const;

 protected:
  LayoutReader() = default;

  /// The panel's own fields of a table that begins with the panel's (clipping, nine-slice
  /// switch, background colours, opacity and image), then the colour and opacity of its
  /// common options.
  void applyPanelFields(ge::ui::Layout* panel, const flatbuffers::Table* options);
  /// The common options through the widget reader, then the size: the nine-slice insets and
  /// size when nine-slice is on, else the common size unless the panel ignores its size.
  void applyCommonAndSize(ge::ui::Layout* panel, const flatbuffers::Table* options);
};

}  // namespace studio
