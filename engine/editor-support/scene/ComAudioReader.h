#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

class ComAudio;

/// Reader of the sound nodes of binary layouts (stored class "SimpleAudio", table
/// ComAudioOptions): writes the table from an XML element, makes the sound component from
/// it and applies its common node options to the node carrying the component.
/// Threads: main thread only (one instance).
class ComAudioReader : public ge::Ref,
                       public NodeReaderProtocol,
                       public ComponentReaderProtocol {
 public:
  static ComAudioReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator ("ComAudioReader").
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// Makes no node: the loader makes a plain one.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;
  ge::Component* createComponentWithFlatBuffers(const flatbuffers::Table* options) override;

  /// The sound component of a table; null for a null table. Nothing is played here.
  ComAudio* createComAudioWithFlatBuffers(const flatbuffers::Table* options);

 private:
  ComAudioReader() = default;
};

}  // namespace studio
