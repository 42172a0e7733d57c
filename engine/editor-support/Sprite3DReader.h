#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of class "Sprite3D" (table Sprite3DOptions): a 3D model that can start its
/// animation looping at once, takes the node colour and opacity, and can cull its front
/// faces. The common 3D node properties are the 3D node reader's.
/// Threads: main thread only (one process-wide instance).
class Sprite3DReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static Sprite3DReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "Sprite3DReader" and returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// node must be a ge::Sprite3D; other nodes are left alone.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// A missing or unloadable model gives an empty sprite that still gets its properties.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  Sprite3DReader() = default;
};

}  // namespace studio
