#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of tile maps (class "GameMap"): the ".tmx" file placed with the common node
/// options. A map whose visible layers have no tile that a tile set covers becomes a plain
/// node with an error label naming the layer; a missing or unreadable file a plain node.
/// Threads: main thread only (one process-wide instance).
class GameMapReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static GameMapReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "GameMapReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Applies the common node options.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// The tile map (keeping the file's size), a plain node, or null when a map that passed
  /// the tile check cannot be built.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  GameMapReader() = default;
};

}  // namespace studio
