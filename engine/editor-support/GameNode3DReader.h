#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace ge {
class CameraBackgroundSkyBoxBrush;
}

namespace studio {

/// Reader of class "GameNode3D" (table GameNode3DOptions): the root of a 3D scene layout,
/// with its name, custom property and sky box. The sky box of the last root applied is
/// kept (retained) for the user cameras of the same layout, which are built after it.
/// Threads: main thread only (one process-wide instance).
class GameNode3DReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static GameNode3DReader* getInstance();
  /// Also lets go of the scene sky box.
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "GameNode3DReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();
  /// The sky box of the last "GameNode3D" applied; null when it had none.
  static ge::CameraBackgroundSkyBoxBrush* getSceneBrushInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  GameNode3DReader() = default;
  ~GameNode3DReader() override;
};

}  // namespace studio
