#pragma once

#include <string>

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

/// Reader of class "ArmatureNode" (table ArmatureNodeOptions): an armature whose data file
/// is loaded through the armature data manager (its sheets from the file's own folder) and
/// whose movement is played, or shown paused on its first frame when autoPlay is off.
/// Registered by studio::registerArmatureReaders (the layout loader's own registry sits
/// below the armature library).
/// Threads: main thread only (one process-wide instance).
class ArmatureNodeReader : public ge::Ref, public studio::NodeReaderProtocol {
 public:
  static ArmatureNodeReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "ArmatureNodeReader" and returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// The file name without folders and extension: "hero" for "res/anim/hero.ExportJson".
  static std::string getArmatureNameFromFileName(const std::string& filePath);

 private:
  ArmatureNodeReader() = default;
};

namespace studio {
/// Registers the armature readers with the object factory.
void registerArmatureReaders();
}  // namespace studio
