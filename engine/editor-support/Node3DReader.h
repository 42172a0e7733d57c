#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"
#include "engine/math/Vec3.h"

namespace tinyxml2 {
class XMLAttribute;
}

namespace studio {

/// Reader of class "Node3D" (table Node3DOptions): a plain node placed in 3D with a camera
/// flag. Its table and operations also serve the readers of other 3D nodes.
/// Threads: main thread only (one process-wide instance).
class Node3DReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static Node3DReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "Node3DReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  /// "X", "Y" and "Z" from attr and the attributes after it; missing ones (and a null
  /// attr) give 0.
  static ge::Vec3 getVec3Attribute(const tinyxml2::XMLAttribute* attr);

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The common node options of a 3D node element (a WidgetOptions table).
  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffersForNode(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder);
  /// Applies 3D position, rotation and scale, appends the camera mask (to the subtree),
  /// then the common node options.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  Node3DReader() = default;
};

}  // namespace studio
