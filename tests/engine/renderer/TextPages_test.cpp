#include "engine/renderer/TextPages.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/renderer/DrawFixture.h"

namespace {

using ge::TextPages;
using ge::Texture2D;

constexpr int kPageW = TextPages::kPageWidth;
constexpr int kPageH = TextPages::kPageHeight;

// A picture of one colour whose alpha marks each texel's row and column, so that a texel
// read from the wrong place or the wrong way up shows.
struct Picture {
  int width, height;
  unsigned char red;
  std::vector<unsigned char> rgba;
  Picture(int w, int h, unsigned char r) : width(w), height(h), red(r), rgba(size_t(w) * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = r, p[1] = static_cast<unsigned char>(x), p[2] = static_cast<unsigned char>(y);
        p[3] = static_cast<unsigned char>(1 + (x + y) % 255);
      }
  }
};

struct Released {
  void operator()(Texture2D* t) const {
    if (t != nullptr) t->release();
  }
};
using Region = std::unique_ptr<Texture2D, Released>;

class TextPagesGl : public zxtest::DrawGl {
 protected:
  void TearDown() override {
    regions_.clear();
    if (pages_ != nullptr) pages_->release();
    DrawGl::TearDown();
  }

  Texture2D* place(const Picture& p, TextPages::Moment now = {}, bool crisp = false) {
    Texture2D* region = pages_->place(p.rgba.data(), p.width, p.height, true, crisp, now);
    if (region != nullptr) regions_.emplace_back(region);
    return region;
  }
  void drop(Texture2D* region) {
    for (auto it = regions_.begin(); it != regions_.end(); ++it)
      if (it->get() == region) {
        regions_.erase(it);
        return;
      }
  }

  // The page's texels as GL holds them, rows from the first uploaded.
  static std::vector<unsigned char> pageTexels(GLuint name) {
    std::vector<unsigned char> texels(size_t(kPageW) * kPageH * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ge::GL::invalidateStateCache();
    return texels;
  }
  // Where the region starts in its page, in texels.
  static void originOf(const Texture2D* region, int* x, int* y) {
    *x = static_cast<int>(std::lround(region->getOriginS() * kPageW));
    *y = static_cast<int>(std::lround(region->getOriginT() * kPageH));
  }

  TextPages* pages_ = new TextPages();
  std::vector<Region> regions_;
};

// Pictures of several sizes share one page; each region reads back as its picture, within
// a transparent gutter, and the coordinates span exactly its texels.
TEST_F(TextPagesGl, PicturesShareAPageEachInItsPlaceWithinAClearGutter) {
  const std::vector<Picture> pictures = {{200, 30, 10}, {37, 30, 20}, {500, 52, 30},
                                         {1, 1, 40},    {900, 17, 50}, {180, 30, 60}};
  std::vector<Texture2D*> regions;
  for (const Picture& p : pictures) {
    Texture2D* region = place(p);
    ASSERT_NE(nullptr, region);
    EXPECT_TRUE(region->isRegion());
    EXPECT_EQ(p.width, region->getPixelsWide());
    EXPECT_FLOAT_EQ(float(p.width), region->getContentSizeInPixels().width);
    EXPECT_FLOAT_EQ(float(p.width) / kPageW, region->getMaxS());
    EXPECT_FLOAT_EQ(float(p.height) / kPageH, region->getMaxT());
    regions.push_back(region);
  }
  EXPECT_EQ(1u, pages_->pageCount());
  EXPECT_EQ(6, pages_->regionCount());
  for (Texture2D* region : regions) EXPECT_EQ(regions[0]->getName(), region->getName());

  const std::vector<unsigned char> texels = pageTexels(regions[0]->getName());
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    int x0, y0;
    originOf(regions[i], &x0, &y0);
    for (int y = -1; y <= p.height; ++y)
      for (int x = -1; x <= p.width; ++x) {
        if (x0 + x < 0 || y0 + y < 0 || x0 + x >= kPageW || y0 + y >= kPageH) continue;
        const unsigned char* t = &texels[(size_t(y0 + y) * kPageW + x0 + x) * 4];
        if (x < 0 || y < 0 || x == p.width || y == p.height) {
          ASSERT_EQ(0, t[3]) << "gutter of picture " << i << " at " << x << "," << y;
        } else {
          const unsigned char* want = &p.rgba[(size_t(y) * p.width + x) * 4];
          ASSERT_EQ(0, std::memcmp(want, t, 4)) << "picture " << i << " at " << x << "," << y;
        }
      }
  }
}

// A place given back is taken again, and shelves given back at the top make room for a
// taller picture.
TEST_F(TextPagesGl, PlacesGivenBackAreTakenAgain) {
  Texture2D* wide = place(Picture(600, 30, 1));
  Texture2D* other = place(Picture(400, 30, 2));
  ASSERT_NE(nullptr, wide);
  ASSERT_NE(nullptr, other);
  int wx, wy, ox, oy;
  originOf(wide, &wx, &wy);
  originOf(other, &ox, &oy);
  EXPECT_EQ(wy, oy) << "one shelf";
  drop(wide);
  EXPECT_EQ(1, pages_->regionCount());
  Texture2D* again = place(Picture(590, 28, 3));
  ASSERT_NE(nullptr, again);
  int ax, ay;
  originOf(again, &ax, &ay);
  EXPECT_EQ(wx, ax);
  EXPECT_EQ(wy, ay);

  // Filled to the last row: nothing taller fits until the shelves are given back.
  std::vector<Texture2D*> rows;
  while (Texture2D* row = place(Picture(1000, 118, 4))) rows.push_back(row);
  EXPECT_FALSE(rows.empty());
  const size_t before = pages_->pageCount();
  for (Texture2D* row : rows) drop(row);
  drop(again);
  drop(other);
  EXPECT_EQ(0, pages_->regionCount());
  Texture2D* tall = place(Picture(1000, 126, 5));
  ASSERT_NE(nullptr, tall);
  int tx, ty;
  originOf(tall, &tx, &ty);
  EXPECT_EQ(TextPages::kGutter, ty) << "the page is empty again";
  EXPECT_EQ(before, pages_->pageCount()) << "no page made for it";
  pages_->dropEmptyPages();
  EXPECT_EQ(1u, pages_->pageCount()) << "the pages no region uses go";
  Texture2D* small = place(Picture(10, 10, 6));
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(tall->getName(), small->getName()) << "on the page in use";
}

// What no page takes is left to a texture of its own.
TEST_F(TextPagesGl, WhatNoPageTakesGetsNoRegion) {
  const Picture tooWide(kPageW - 1, 10, 1), tooTall(10, TextPages::kMaxSlotHeight - 1, 1);
  EXPECT_EQ(nullptr, place(tooWide));
  EXPECT_EQ(nullptr, place(tooTall));
  EXPECT_EQ(nullptr, pages_->place(nullptr, 10, 10, true, false, {}));
  EXPECT_EQ(nullptr, pages_->place(tooWide.rgba.data(), 0, 10, true, false, {}));
  // Four slots of the largest picture to a page, kMaxPages pages.
  const Picture largest(kPageW - 2 * TextPages::kGutter, TextPages::kMaxSlotHeight - 2, 2);
  int placed = 0;
  while (place(largest) != nullptr) ++placed;
  EXPECT_EQ(4 * TextPages::kMaxPages, placed);
  EXPECT_EQ(size_t(TextPages::kMaxPages), pages_->pageCount());
  EXPECT_EQ(nullptr, place(Picture(10, 10, 3))) << "every page full";
  drop(regions_.front().get());
  EXPECT_NE(nullptr, place(Picture(10, 10, 3))) << "room again";
}

// Crisp and smooth pictures keep to pages of their filter; a page whose draws went to GL
// earlier in the frame is left while another has room, and taken again in the next frame.
TEST_F(TextPagesGl, PagesKeepTheirFilterAndWritesAvoidWhatTheFrameDrewFrom) {
  Texture2D* smooth = place(Picture(50, 20, 1), {7, 100});
  Texture2D* crisp = place(Picture(50, 20, 2), {7, 100}, true);
  ASSERT_NE(nullptr, smooth);
  ASSERT_NE(nullptr, crisp);
  EXPECT_NE(smooth->getName(), crisp->getName());
  EXPECT_TRUE(smooth->isAntiAlias());
  EXPECT_FALSE(crisp->isAntiAlias());
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, crisp->getName());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_NEAREST, filter);
  // The region cannot change its page's filter.
  smooth->setAliasTexParameters();
  glBindTexture(GL_TEXTURE_2D, smooth->getName());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(GL_LINEAR, filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();

  TextPages::noteDrawn(smooth, {7, 100});
  EXPECT_EQ(smooth->getName(), place(Picture(50, 20, 3), {7, 100})->getName())
      << "queued, not yet issued: no matter";
  EXPECT_NE(smooth->getName(), place(Picture(50, 20, 4), {7, 101})->getName())
      << "issued in this frame";
  EXPECT_EQ(smooth->getName(), place(Picture(50, 20, 5), {8, 101})->getName()) << "the next frame";
}

// A region is written only inside itself and cannot be made a texture of its own.
TEST_F(TextPagesGl, ARegionKeepsToItsPlace) {
  Texture2D* region = place(Picture(20, 10, 9));
  Texture2D* neighbour = place(Picture(20, 10, 8));
  ASSERT_NE(nullptr, region);
  ASSERT_NE(nullptr, neighbour);
  const std::vector<unsigned char> white(4 * 4 * 4, 255);
  EXPECT_TRUE(region->updateWithData(white.data(), 16, 6, 4, 4));
  EXPECT_FALSE(region->updateWithData(white.data(), 17, 6, 4, 4)) << "past its right edge";
  EXPECT_FALSE(region->initWithData(white.data(), 64, ge::PixelFormat::RGBA8888, 4, 4,
                                    ge::Size(4, 4)));
  EXPECT_EQ(neighbour->getName(), region->getName());

  const std::vector<unsigned char> texels = pageTexels(region->getName());
  int x0, y0;
  originOf(region, &x0, &y0);
  const unsigned char* written = &texels[(size_t(y0 + 9) * kPageW + x0 + 19) * 4];
  EXPECT_EQ(255, written[0]);
  EXPECT_EQ(255, written[3]);
  const unsigned char* kept = &texels[(size_t(y0 + 5) * kPageW + x0 + 19) * 4];
  EXPECT_EQ(9, kept[0]) << "above the written box";
  int nx, ny;
  originOf(neighbour, &nx, &ny);
  EXPECT_EQ(8, texels[(size_t(ny) * kPageW + nx) * 4]) << "the neighbour as it was";
}

}  // namespace
