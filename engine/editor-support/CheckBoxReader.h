#pragma once

#include <string>

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of class "CheckBox" (table CheckBoxOptions): the common widget options, the five
/// images (box, selected box, cross, disabled box, disabled cross), the selected state and
/// the display state (bright and enabled). A table without the two states reads them as
/// true. Threads: main thread only (one process-wide instance).
class CheckBoxReader : public WidgetReader {
 public:
  static CheckBoxReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "CheckBoxReader" and returns the instance.
  static ge::Ref* createInstance();

  /// "CheckedState" and "DisplayState" ("True" is true; start values false and true) and
  /// the image elements "NormalBackFileData", "PressedBackFileData", "NodeNormalFileData",
  /// "DisableBackFileData", "NodeDisableFileData" (a later one of a name wins).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The images that can be shown (missing files and frames are skipped), the selected
  /// state, bright then enabled from the display state, then the common options.
  /// The older UI roads: a JSON options object, and a compact-image node read as one.
  void setPropsFromJsonDictionary(ge::ui::Widget* widget, const rapidjson::Value& options) override;
  void setPropsFromBinary(ge::ui::Widget* widget, BinLoader* loader,
                          const stExpBinNode* node) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// The resource type word of an image element: 0 for a file, 1 for a sprite frame.
  virtual int getResourceType(const std::string& word);

 private:
  CheckBoxReader() = default;
};

}  // namespace studio
