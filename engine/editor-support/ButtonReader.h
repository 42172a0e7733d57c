#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of buttons (class "Button", legacy "TextButton"): images of the three states,
/// the title with its font, colour, outline and shadow, 9-slice mode and the display state.
/// Older roads (ui/ControlReaderRoads.cpp): JSON (a missing font size is 14) and compact
/// images (only the keys present; the 9-slice values apply when the button ends in 9-slice
/// mode).
/// Threads: main thread only (one process-wide instance).
class ButtonReader : public WidgetReader {
 public:
  static ButtonReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "ButtonReader" (a no-op once registered) and returns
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
  ButtonReader() = default;
};

}  // namespace studio
