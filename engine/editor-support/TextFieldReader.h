#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace ge::ui {
class TextField;
}  // namespace ge::ui

namespace studio {

/// Reader of class "TextField" (table TextFieldOptions): the common widget options, the
/// placeholder, text, font (a name, or a font file that exists), font size, the length
/// limit and the password mask. The area size and custom-size switch are carried by the
/// table but not applied. Threads: main thread only (one process-wide instance).
class TextFieldReader : public WidgetReader {
 public:
  static TextFieldReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "TextFieldReader" and returns the instance.
  static ge::Ref* createInstance();

  /// Start values: placeholder "Text Field", mask "*", font size 20, max length 10, the
  /// switches off; the "FontResource" element gives the font file (its type is ignored).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The older UI roads: a JSON options object, and a compact-image node read as one. A
  /// font size outside 0 to 1000 leaves the field's, as on the table road.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;
  /// Text properties (a font size outside 0 to 1000 leaves the field's), the font file
  /// when it exists, the common options, then the field stops ignoring its size: lines
  /// break without spaces and the size is the table's.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  TextFieldReader() = default;
  /// setFontSize with a size from a file, when a text renderer can draw it (0 to 1000).
  static void setFileFontSize(ge::ui::TextField* field, int size);
};

}  // namespace studio
