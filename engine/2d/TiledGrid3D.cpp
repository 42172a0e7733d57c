/*
 * Holds a grid as separate quads, four vertices to a tile and none shared, so that moving one tile
 * leaves its neighbours alone. calculateVertexPoints builds the client-side arrays, getTile and
 * setTile edit the current vertices, and blit draws them. The original vertices stay as a
 * reference copy until reuse overwrites them with the current ones. Tiles are stored column by
 * column, and tileIndex has to follow the same order as the build loop.
 */
#include "engine/2d/TiledGrid3D.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#include "engine/2d/SceneGraph.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// Common end of the factories. On success the reference from new passes to the autorelease pool;
// on failure that reference is dropped and the caller gets null.
template <class T>
T* finish(T* grid, bool ok) {
  if (ok) return static_cast<T*>(grid->autorelease());
  grid->release();
  return nullptr;
}

}  // namespace

TiledGrid3D* TiledGrid3D::create(const Size& gridSize) {
  auto* g = new TiledGrid3D();
  return finish(g, g->initWithSize(gridSize));
}
TiledGrid3D* TiledGrid3D::create(const Size& gridSize, const Rect& rect) {
  auto* g = new TiledGrid3D();
  return finish(g, g->initWithSize(gridSize, rect));
}
TiledGrid3D* TiledGrid3D::create(const Size& gridSize, Texture2D* texture, bool flipped) {
  auto* g = new TiledGrid3D();
  return finish(g, g->initWithSize(gridSize, texture, flipped));
}
TiledGrid3D* TiledGrid3D::create(const Size& gridSize, Texture2D* texture, bool flipped,
                                 const Rect& rect) {
  auto* g = new TiledGrid3D();
  return finish(g, g->initWithSize(gridSize, texture, flipped, rect));
}

TiledGrid3D::~TiledGrid3D() { freeArrays(); }

bool TiledGrid3D::fitsIndexLimit(const Size& s) const {
  // Four vertices per tile must be addressable by unsigned short indices: 128 x 128 tiles give
  // exactly 65536 vertices, numbered 0 to 65535, and still fit. The product is formed only after
  // the sides have passed their own check.
  return sidesFitIndexLimit(s) && 4 * cellsAlong(s.width) * cellsAlong(s.height) <= 65536;
}

void TiledGrid3D::freeArrays() {
  free(texCoordinates_);
  free(vertices_);
  free(originalVertices_);
  free(indices_);
  // Cleared so that a second call, or the destructor after a failed build, does not free the same
  // memory twice.
  texCoordinates_ = vertices_ = originalVertices_ = nullptr;
  indices_ = nullptr;
  tileCount_ = 0;
}

// Rebuilds all arrays for the current grid size, step and rectangle, which discards any tile
// changes. Each tile takes 12 position floats, 8 texture floats and 6 indices.
void TiledGrid3D::calculateVertexPoints() {
  const float w = static_cast<float>(texture_->getPixelsWide());
  const float h = static_cast<float>(texture_->getPixelsHigh());
  const float imageH = texture_->getContentSizeInPixels().height;
  const int gw = cellsAlong(gridSize_.width), gh = cellsAlong(gridSize_.height);
  const size_t n = static_cast<size_t>(gw) * static_cast<size_t>(gh);
  freeArrays();
  vertices_ = static_cast<float*>(calloc(n * 12, sizeof(float)));
  originalVertices_ = static_cast<float*>(calloc(n * 12, sizeof(float)));
  texCoordinates_ = static_cast<float*>(calloc(n * 8, sizeof(float)));
  indices_ = static_cast<unsigned short*>(calloc(n * 6, sizeof(unsigned short)));
  // All or nothing: if one allocation fails, the rest are freed as well. Elsewhere a test of
  // vertices_ alone is then enough, and tileCount_ stays 0, which makes tileIndex reject every
  // position.
  if (!vertices_ || !originalVertices_ || !texCoordinates_ || !indices_) {
    freeArrays();
    return;
  }
  tileCount_ = n;
  float* v = vertices_;
  float* t = texCoordinates_;
  for (int x = 0; x < gw; ++x) {
    for (int y = 0; y < gh; ++y) {
      const float x1 = x * step_.x + gridRect_.origin.x, x2 = x1 + step_.x;
      const float y1 = y * step_.y + gridRect_.origin.y, y2 = y1 + step_.y;
      // Corner order is (x1, y1), (x2, y1), (x1, y2), (x2, y2); the texture coordinates and the
      // indices below rely on it.
      const float quad[] = {x1, y1, 0, x2, y1, 0, x1, y2, 0, x2, y2, 0};
      memcpy(v, quad, sizeof(quad));
      v += 12;
      // A flipped texture is mirrored within the image's content height, while the division uses
      // the full texture height, which may be larger than the image.
      const float ty1 = textureFlipped_ ? imageH - y1 : y1;
      const float ty2 = textureFlipped_ ? imageH - y2 : y2;
      const float tex[] = {x1 / w, ty1 / h, x2 / w, ty1 / h, x1 / w, ty2 / h, x2 / w, ty2 / h};
      memcpy(t, tex, sizeof(tex));
      t += 8;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    const unsigned short b = static_cast<unsigned short>(4 * k);
    unsigned short* idx = &indices_[k * 6];
    // Two triangles that share the edge between corners 1 and 2. Tile 2 starts at vertex 8 and
    // gets 8, 9, 10 and 9, 10, 11.
    idx[0] = b;
    idx[1] = b + 1;
    idx[2] = b + 2;
    idx[3] = b + 1;
    idx[4] = b + 2;
    idx[5] = b + 3;
  }
  memcpy(originalVertices_, vertices_, n * 12 * sizeof(float));
}

// Twelve floats per tile, columns first. With 3 rows, position (2, 1) is tile 3 * 2 + 1 = 7 and
// starts at float 84.
int TiledGrid3D::tileIndex(const Vec2& pos) const {
  // The stride of the columns built: whole tiles, so a fractional height does not land
  // between two tiles.
  const float rows = static_cast<float>(cellsAlong(gridSize_.height));
  const float at = (rows * pos.x + pos.y) * 4 * 3;
  // Checked in floats: the conversion of a value outside int is undefined.
  if (!(at >= 0) || !(at + 12 <= static_cast<float>(tileCount_ * 12))) return -1;
  const int index = static_cast<int>(at);
  // Checked again in integers, free of float rounding, because the callers copy a whole tile from
  // or to this index.
  return static_cast<size_t>(index) + 12 <= tileCount_ * 12 ? index : -1;
}

Quad3 TiledGrid3D::getTile(const Vec2& pos) const {
  Quad3 q{};
  const int index = tileIndex(pos);
  if (index >= 0) memcpy(&q, &vertices_[index], sizeof(Quad3));
  return q;
}

Quad3 TiledGrid3D::getOriginalTile(const Vec2& pos) const {
  Quad3 q{};
  const int index = tileIndex(pos);
  if (index >= 0) memcpy(&q, &originalVertices_[index], sizeof(Quad3));
  return q;
}

void TiledGrid3D::setTile(const Vec2& pos, const Quad3& coords) {
  const int index = tileIndex(pos);
  if (index >= 0) memcpy(&vertices_[index], &coords, sizeof(Quad3));
}

void TiledGrid3D::blit() {
  if (shaderProgram_ == nullptr || vertices_ == nullptr) return;
  // The indices of the cells built: a fractional size has no part cell to draw.
  const int count = cellsAlong(gridSize_.width) * cellsAlong(gridSize_.height) * 6;
  shaderProgram_->use();
  shaderProgram_->setUniformsForBuiltins();
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_TEX_COORD));
  // With no buffer bound, GL reads the pointers passed below as addresses in client memory; with
  // one bound it would take them as offsets into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  GL::bindVAO(0);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 0, vertices_);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                        texCoordinates_);
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices_);
  if (Renderer* renderer = getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(count);
  }
}

void TiledGrid3D::reuse() {
  if (reuseGrid_ <= 0 || vertices_ == nullptr) return;
  // The present shape becomes the starting shape for whatever reads the original tiles next. Each
  // call uses up one of the requested reuses.
  memcpy(originalVertices_, vertices_, tileCount_ * 12 * sizeof(float));
  --reuseGrid_;
}

}  // namespace ge
