#pragma once

#include "engine/editor-support/LayoutReader.h"

namespace studio {

/// Reader of page views: everything it sets is a panel property (clipping, background
/// colour and image, size), on every road as the panel reader sets it; the binary road
/// has its own table, PageViewOptions, laid out as PanelOptions. The pages are the view's
/// child layouts, which the layout loader adds.
/// Threads: main thread only (one process-wide instance).
class PageViewReader : public LayoutReader {
 public:
  static PageViewReader* getInstance();
  static void destroyInstance();
  /// Object-factory creator: registers "PageViewReader" (a no-op once registered) and
  /// returns the instance.
  static ge::Ref* createInstance();

  /// Applies a PageViewOptions table to a page view (other nodes are left alone).
  void setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) override;
  ge::Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override;
  bool verifyOptions(flatbuffers::Verifier* verifier,
                     const flatbuffers::Table* options) const override;

 protected:
  PageViewReader() = default;
};

}  // namespace studio
