#pragma once

#include "engine/base/Ref.h"
#include "engine/editor-support/NodeReaderProtocol.h"

/// Reader of class "BoneNode" (table BoneOptions): a bone of a 2D skeleton with its rack
/// length and blend function, then the common node options.
/// Threads: main thread only (one process-wide instance).
class BoneNodeReader : public ge::Ref, public studio::NodeReaderProtocol {
 public:
  static BoneNodeReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "BoneNodeReader" and returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  /// The length (0 when absent) and the blend function when stored; nothing else.
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  BoneNodeReader() = default;
  /// The bone's own properties and the common ones on a new node.
  ge::Node* finishNode(ge::Node* node, const flatbuffers::Table* options);
};

/// Reader of class "SkeletonNode": the same table, a skeleton node.
class SkeletonNodeReader : public BoneNodeReader {
 public:
  static SkeletonNodeReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "SkeletonNodeReader" and returns the instance.
  static ge::Ref* createInstance();

  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;

 private:
  SkeletonNodeReader() = default;
};
