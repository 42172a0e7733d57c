#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of texts (class "Text", legacy "Label" and "TextArea"): string, font file or
/// font name, size, text area, alignment, outline, shadow and the text colour, which comes
/// from the common colour (with its alpha) while the node colour stays as it was.
/// Older roads (ui/ControlReaderRoads.cpp): a font name is first tried as a file beside the
/// layout; JSON defaults the text to "Text Label" and the size to 20, a compact image sets
/// only the keys it has.
/// Threads: main thread only (one process-wide instance).
class TextReader : public WidgetReader {
 public:
  static TextReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "TextReader" (a no-op once registered) and returns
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
  TextReader() = default;
};

}  // namespace studio
