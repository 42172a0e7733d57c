#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {

class Texture2D;

/// Page textures shared by system-font text pictures. A picture goes into a region of a page
/// (a Texture2D that draws from the page, isRegion), so that labels whose pictures share a
/// page draw in one batch instead of one draw each. A page holds pictures of one filter
/// (smooth or crisp) and one alpha kind, each picture with a transparent gutter so that
/// filtering never reads its neighbours. A region retains its page and these pages and gives
/// its place back when it goes. A picture too large for a page, or one that finds every page
/// full, is left to a texture of its own (place returns null).
///
/// Threads: main thread only, with the GL context current.
class TextPages : public Ref {
 public:
  static constexpr int kPageWidth = 1024;
  static constexpr int kPageHeight = 512;
  static constexpr int kMaxPages = 8;
  static constexpr int kGutter = 1;
  /// The tallest picture a page takes, gutters included.
  static constexpr int kMaxSlotHeight = 128;

  TextPages();

  /// When a picture is placed or drawn: the director's frame and the renderer's render
  /// count (Renderer::getRenderCount).
  struct Moment {
    unsigned int frame = 0;
    uint64_t renders = 0;
  };

  /// A region (reference count 1) holding the RGBA8888 picture, width x height, rows from
  /// the top; null when it is empty or finds no room. A page whose draws were issued to GL
  /// earlier in this frame is written to only when no other page has room: the software
  /// rasteriser would finish the frame's work so far before it took the write.
  Texture2D* place(const unsigned char* rgba, int width, int height, bool premultiplied, bool crisp,
                   Moment now);
  /// The region's page is drawn from by a command queued now. Nothing for a texture of its
  /// own.
  static void noteDrawn(const Texture2D* texture, Moment now);

  /// Lets go of the pages no region uses (the texture cache's removeUnusedTextures).
  void dropEmptyPages();

  size_t pageCount() const { return pages_.size(); }
  /// Regions placed and not yet given back, over all pages.
  int regionCount() const;

 protected:
  ~TextPages() override;

 private:
  friend class Texture2D;
  struct Shelf {
    int y = 0;
    int height = 0;
    int regions = 0;
    std::vector<std::pair<int, int>> free;  // [x0, x1), in order, apart
  };
  struct Page {
    Texture2D* texture = nullptr;  // retained
    bool premultiplied = true;
    bool crisp = false;
    int top = 0;  // the height the shelves take
    int regions = 0;
    Moment drawnAt;
    bool drawn = false;
    std::vector<Shelf> shelves;
  };

  TextPages(const TextPages&) = delete;
  TextPages& operator=(const TextPages&) = delete;

  Page* addPage(bool premultiplied, bool crisp);
  static bool allocate(Page* page, int width, int height, int* x, int* y);
  /// Called by a region as it goes: its slot is free again.
  void giveBack(const Texture2D* page, int x, int y, int width);

  std::vector<Page> pages_;
};

}  // namespace ge
