#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of bitmap-font texts (class "TextBMFont", legacy "LabelBMFont"): the ".fnt"
/// file (a plain file; sprite-sheet fonts are not applied) and the text. The widget's size
/// follows its text.
/// On the JSON road a missing "text" gives "Text Label"; the compact tree sets the text
/// only when it has one.
/// Threads: main thread only (one process-wide instance).
class TextBMFontReader : public WidgetReader {
 public:
  static TextBMFontReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "TextBMFontReader" (a no-op once registered) and returns
  /// the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The older UI roads: a JSON options object, and a compact-image node read as one.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  TextBMFontReader() = default;
};

}  // namespace studio
