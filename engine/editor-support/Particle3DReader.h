#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of class "Particle3D" (table Particle3DOptions): a scripted 3D particle system
/// loaded from its script file and started at once. The common 3D node properties are the
/// 3D node reader's.
/// Threads: main thread only (one process-wide instance).
class Particle3DReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static Particle3DReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "Particle3DReader" and returns the instance.
  static ge::Ref* createInstance();

  /// "FileData": "Path" is the script; "Type" "Normal" stores 1, "Default" 0, any other
  /// word leaves 0.
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Places the node in 3D through the 3D node reader.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// A new, running ge::PSParticleSystem3D (autoreleased). A missing script gives an empty
  /// system that is still placed and started.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  Particle3DReader() = default;
};

}  // namespace studio
