#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of class "Sprite" (table SpriteOptions): the common node options, an image file
/// or a frame of a preloaded sprite sheet, the blend function and the mirror flags.
/// Threads: main thread only (one process-wide instance).
class SpriteReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static SpriteReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "SpriteReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  /// The common options, the last "FileData" (a sprite-frame one adds its sheet to the
  /// converter's list) and "BlendFunc" "Src"/"Dst" (1 and 771 when absent; always
  /// written).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Applies a table to a ge::Sprite (other nodes get the common options only). A file
  /// that does not exist or a frame not in the cache leaves the image as it was; colour
  /// and opacity are set only when not white and 255; a false flip clears nothing.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// A new imageless sprite with the table applied.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  SpriteReader() = default;
};

}  // namespace studio
