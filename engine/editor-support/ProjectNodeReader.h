#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of nested layouts (class "ProjectNode", table ProjectNodeOptions). It makes no
/// node itself: the loader loads the nested file and this reader applies the outer
/// node's common options to the nested root. Not in the object factory; reached through
/// getInstance. Threads: main thread only.
class ProjectNodeReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static ProjectNodeReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }

  /// The common options, "InnerActionSpeed" (1 when absent, left out of the table when 0)
  /// and the nested file: the last "FileData" "Path" with its extension replaced by ".gsb".
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// Always null: nested roots come from the loader.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  ProjectNodeReader() = default;
};

}  // namespace studio
