#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of class "Particle" (table ParticleSystemOptions): a 2D particle system from its
/// plist, emitting in grouped mode; a plain node with the common options when the plist is
/// missing or the resource is not a file.
/// Threads: main thread only (one process-wide instance).
class ParticleReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static ParticleReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "ParticleReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  ParticleReader() = default;
};

}  // namespace studio
