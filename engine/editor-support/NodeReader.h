#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

namespace studio {

/// Reader of plain nodes (class "Node"); its options table is WidgetOptions. Readers of
/// other non-widget classes reuse its treatment of the common options.
/// Threads: main thread only (one process-wide instance).
class NodeReader : public ge::Ref, public NodeReaderProtocol {
 public:
  /// The instance, made on first use.
  static NodeReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "NodeReader" (a no-op once registered) and returns
  /// the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// Applies a WidgetOptions table. Values equal to a node's neutral state (scale 1, skew
  /// 0, anchor (0.5, 0.5), z order 0, visible, alpha 255) leave the node's own; missing
  /// structs leave theirs unapplied.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

  /// Applies the layoutComponent of a WidgetOptions table; none leaves the node as it is.
  void setLayoutComponentPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options);

 protected:
  NodeReader() = default;
};

}  // namespace studio
