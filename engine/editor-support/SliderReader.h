#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of sliders: bar, progress bar and the three ball images, percent and display
/// state. Binary layouts have no 9-slice fields: a loaded slider is not in 9-slice mode.
/// Older roads (ui/ControlReaderRoads.cpp): JSON sets the percent (default 0) before the
/// images and a 9-slice bar 290 long by default; a compact image keeps the current percent
/// unless it has one.
/// Threads: main thread only (one process-wide instance).
class SliderReader : public WidgetReader {
 public:
  static SliderReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "SliderReader" (a no-op once registered) and returns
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
  SliderReader() = default;
};

}  // namespace studio
