#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of class "ImageView" (table ImageViewOptions): the common widget options, the
/// image (a file or a frame of a preloaded sheet), the nine-slice switch, cap insets and
/// nine-slice size. Threads: main thread only (one process-wide instance).
class ImageViewReader : public WidgetReader {
 public:
  static ImageViewReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "ImageViewReader" and returns the instance.
  static ge::Ref* createInstance();

  /// "Scale9Enable" ("True" switches on), "Scale9Origin*"/"Scale9Width"/"Scale9Height"
  /// (cap insets), "Size" (the nine-slice size, read only when nine-slice is on by then)
  /// and "FileData".
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Image, nine-slice switch, common options, then the content size: the nine-slice size
  /// (with the cap insets) when nine-slice is on, else the widget size of the table.
  /// The older UI roads: a JSON options object, and a compact-image node read as one.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  ImageViewReader() = default;
};

}  // namespace studio
