#pragma once

#include "engine/editor-support/ScrollViewReader.h"

namespace studio {

/// Reader of class "ListView" (table ListViewOptions): the scroll view's properties but
/// its direction, which comes with the gravity from words ("Vertical" or the empty word
/// for a horizontal list; "Align_Right", "Align_HorizontalCenter", "Align_Bottom",
/// "Align_VerticalCenter"), and the item margin.
/// Threads: main thread only (one process-wide instance).
class ListViewReader : public ScrollViewReader {
 public:
  static ListViewReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "ListViewReader" and returns the instance.
  static ge::Ref* createInstance();

  /// The scroll view's attributes and elements without "ScrollDirectionType", and
  /// "DirectionType", "HorizontalType", "VerticalType" (as written) and "ItemMargin"
  /// (its integer part).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The scroll view's part but the direction; then the empty direction word gives a
  /// horizontal list (gravity top unless its word says bottom or centre), "Vertical" a
  /// vertical one (gravity left unless right or centre); other words change neither.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// Older UI roads: the scroll view's keys, then "direction" (horizontal when missing
  /// from JSON), "gravity" (top when missing from JSON; a value outside the six leaves
  /// it) and "itemMargin".
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;

 private:
  ListViewReader() = default;
};

}  // namespace studio
