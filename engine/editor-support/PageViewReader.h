#pragma once

#include "engine/editor-support/WidgetReader.h"

namespace studio {

/// Reader of page views: clipping, background colour (none, solid or gradient) with its
/// opacity and direction, background image with 9-slice insets, and the size. The pages
/// are the view's child layouts, which the layout loader adds.
/// The JSON and compact-image roads apply the common widget keys only.
/// Threads: main thread only (one process-wide instance).
class PageViewReader : public WidgetReader {
 public:
  static PageViewReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "PageViewReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  flatbuffers::Offset<flatbuffers::Table> createOptionsWithFlatBuffers(
      const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) override;
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  PageViewReader() = default;
};

}  // namespace studio
