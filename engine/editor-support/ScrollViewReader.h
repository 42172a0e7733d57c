#pragma once

#include <string>

#include "engine/editor-support/LayoutReader.h"

namespace ge {
namespace ui {
class ScrollView;
}
}  // namespace ge
namespace studio {
namespace fb {
struct ResourceData;
}
namespace internal {
struct ScrollSource;
}
}  // namespace studio

namespace studio {

/// Reader of class "ScrollView" (table ScrollViewOptions): the panel properties (as the
/// panel reader reads and applies them), the inner container size, the scroll direction
/// and bounce. The list view reader derives from it.
/// Threads: main thread only (one process-wide instance).
class ScrollViewReader : public LayoutReader {
 public:
  static ScrollViewReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "ScrollViewReader" and returns the instance.
  static ge::Ref* createInstance();

  /// Start values: inner size 200 x 300, gradient direction (0, -0.5), black colours,
  /// opacity 255, direction 0, bounce and clipping off. "ScrollDirectionType" is
  /// "Vertical" 1, "Horizontal" 2 or "Vertical_Horizontal" 3 (other words change nothing).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The panel part, the inner container size, the direction (a value outside 0 to 3
  /// leaves it) and bounce, then the common options and the size.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// Older UI roads: the panel's keys, then "innerWidth" and "innerHeight" (200 each when
  /// missing), "direction" (a value outside 0 to 3 leaves it) and "bounceEnable".
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;

 protected:
  ScrollViewReader() = default;

  /// Reads the panel and scroll values of an element: the panel attributes,
  /// "IsBounceEnabled", "ScrollDirectionType" when asked, and the child elements
  /// "InnerNodeSize", "Size" (nine-slice on only), "SingleColor", "FirstColor",
  /// "EndColor", "ColorVector" and "FileData".
  void readScrollSource(const tinyxml2::XMLElement* element, bool withDirection,
                        internal::ScrollSource* source) const;
  /// Adds the fields 0 to 14 to the table being built; both view tables share their ids.
  static void addScrollFields(flatbuffers::FlatBufferBuilder* builder,
                              flatbuffers::Offset<flatbuffers::Table> widgetOptions,
                              flatbuffers::Offset<fb::ResourceData> image,
                              const internal::ScrollSource& source);
  /// Applies the panel part and the inner container size of a table that begins with the
  /// scroll view's fields; the common options and the size follow the caller's own fields.
  void applyScrollFields(ge::ui::ScrollView* view, const flatbuffers::Table* options);
};

}  // namespace studio
