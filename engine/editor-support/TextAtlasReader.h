#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of character-map texts (class "TextAtlas", legacy "LabelAtlas"): text, map
/// image (a plain file; a sprite frame is never applied), cell size and start character,
/// all in one call. The widget's size follows its text.
/// Older roads (ui/ControlReaderRoads.cpp): JSON defaults to "12345678" in 24 x 32 cells;
/// a compact image without a map entry sets no property.
/// Threads: main thread only (one process-wide instance).
class TextAtlasReader : public WidgetReader {
 public:
  static TextAtlasReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "TextAtlasReader" (a no-op once registered) and returns
  /// the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The older UI roads: a JSON options object, and a compact-image node read key by key.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  TextAtlasReader() = default;
};

}  // namespace studio
