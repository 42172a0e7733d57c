#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"
#include "engine/math/Vec2.h"

namespace tinyxml2 {
class XMLAttribute;
}

namespace studio {

/// Reader of class "UserCamera" (table UserCameraOptions): a perspective camera placed in
/// 3D with its own camera flag and, optionally, a sky box as its background (its own, or
/// the layout root's).
/// Threads: main thread only (one process-wide instance).
class UserCameraReader : public ge::Ref, public NodeReaderProtocol {
 public:
  static UserCameraReader* getInstance();
  static void destroyInstance();
  static void purge() { destroyInstance(); }
  /// Object-factory creator: registers "UserCameraReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  /// "X" and "Y" from attr and the attributes after it; missing ones (and a null attr)
  /// give 0.
  static ge::Vec2 getVec2Attribute(const tinyxml2::XMLAttribute* attr);

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// node must be a ge::Camera; other nodes are left alone.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  /// A perspective camera with the window's aspect ratio at creation.
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 private:
  UserCameraReader() = default;
};

}  // namespace studio
