#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of loading bars: image, direction and percent. Binary layouts have no 9-slice
/// fields: a loaded bar is not in 9-slice mode.
/// Older roads (ui/ControlReaderRoads.cpp): JSON defaults the percent to 100 and always
/// sets the size; a compact image keeps the current percent unless it has one.
/// Threads: main thread only (one process-wide instance).
class LoadingBarReader : public WidgetReader {
 public:
  static LoadingBarReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "LoadingBarReader" (a no-op once registered) and returns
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
  LoadingBarReader() = default;
};

}  // namespace studio
