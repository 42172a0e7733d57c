#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of class "SingleNode" (table SingleNodeOptions): a plain group node with the
/// common node options only. Threads: main thread only (one process-wide instance).
class SingleNodeReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static SingleNodeReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "SingleNodeReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  SingleNodeReader() = default;
};

}  // namespace studio
