/*
 * Builds a rectangular mesh whose neighbouring cells share vertices and draws the captured texture
 * through it. The init calls inherited from GridBase end in calculateVertexPoints, which allocates
 * and fills the arrays; setVertex then moves points and blit draws what vertices_ holds at that
 * moment. originalVertices_ keeps the undeformed positions until reuse copies the current ones
 * over them. The arrays are plain memory handed straight to GL.
 */
#include "engine/2d/Grid3D.h"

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

template <class T>
T* finish(T* grid, bool ok) {
  if (ok) return static_cast<T*>(grid->autorelease());
  grid->release();
  return nullptr;
}

}  // namespace

Grid3D* Grid3D::create(const Size& gridSize) {
  auto* g = new Grid3D();
  return finish(g, g->initWithSize(gridSize));
}
Grid3D* Grid3D::create(const Size& gridSize, const Rect& rect) {
  auto* g = new Grid3D();
  return finish(g, g->initWithSize(gridSize, rect));
}
Grid3D* Grid3D::create(const Size& gridSize, Texture2D* texture, bool flipped) {
  auto* g = new Grid3D();
  return finish(g, g->initWithSize(gridSize, texture, flipped));
}
Grid3D* Grid3D::create(const Size& gridSize, Texture2D* texture, bool flipped, const Rect& rect) {
  auto* g = new Grid3D();
  return finish(g, g->initWithSize(gridSize, texture, flipped, rect));
}

Grid3D::~Grid3D() { freeArrays(); }

// A 255 x 255 grid has 256 * 256 = 65536 vertices, numbered 0 to 65535, and just fits; 256 x 255
// needs 257 * 256 = 65792 and is refused.
bool Grid3D::fitsIndexLimit(const Size& s) const {
  return sidesFitIndexLimit(s) &&
         (cellsAlong(s.width) + 1) * (cellsAlong(s.height) + 1) <= 65536;
}

void Grid3D::freeArrays() {
  free(texCoordinates_);
  free(vertices_);
  free(originalVertices_);
  free(indices_);
  texCoordinates_ = vertices_ = originalVertices_ = nullptr;
  indices_ = nullptr;
  vertexCount_ = 0;
}

void Grid3D::calculateVertexPoints() {
  const float w = static_cast<float>(texture_->getPixelsWide());
  const float h = static_cast<float>(texture_->getPixelsHigh());
  const float imageH = texture_->getContentSizeInPixels().height;
  const int gw = cellsAlong(gridSize_.width), gh = cellsAlong(gridSize_.height);
  // setTextureFlipped runs this method again, so the arrays of an earlier call are freed first;
  // any deformation made so far goes with them.
  freeArrays();
  const size_t n = static_cast<size_t>(gw + 1) * static_cast<size_t>(gh + 1);
  vertices_ = static_cast<float*>(calloc(n * 3, sizeof(float)));
  originalVertices_ = static_cast<float*>(calloc(n * 3, sizeof(float)));
  texCoordinates_ = static_cast<float*>(calloc(n * 2, sizeof(float)));
  indices_ = static_cast<unsigned short*>(
      calloc(static_cast<size_t>(gw) * static_cast<size_t>(gh) * 6, sizeof(unsigned short)));
  // One failed allocation gives up all four arrays, leaving vertices_ null and vertexCount_ 0, the
  // states that blit, reuse and vertexIndex test for.
  if (!vertices_ || !originalVertices_ || !texCoordinates_ || !indices_) {
    freeArrays();
    return;
  }
  vertexCount_ = n;
  for (int x = 0; x < gw; ++x) {
    for (int y = 0; y < gh; ++y) {
      const float x1 = x * step_.x + gridRect_.origin.x, x2 = x1 + step_.x;
      const float y1 = y * step_.y + gridRect_.origin.y, y2 = y1 + step_.y;
      // Vertices are stored column by column, gh + 1 to a column. With gh = 3, cell (1, 2) gets a
      // = 6, b = 10, c = 11 and d = 7, drawn as the triangles a b d and b c d.
      const int a = x * (gh + 1) + y, b = (x + 1) * (gh + 1) + y;
      const int c = (x + 1) * (gh + 1) + (y + 1), d = x * (gh + 1) + (y + 1);
      unsigned short* idx = &indices_[(y * gw + x) * 6];
      const unsigned short cell[] = {static_cast<unsigned short>(a), static_cast<unsigned short>(b),
                                     static_cast<unsigned short>(d), static_cast<unsigned short>(b),
                                     static_cast<unsigned short>(c), static_cast<unsigned short>(d)};
      memcpy(idx, cell, sizeof(cell));
      const int corners[] = {a, b, c, d};
      const float cx[] = {x1, x2, x2, x1}, cy[] = {y1, y1, y2, y2};
      for (int i = 0; i < 4; ++i) {
        float* v = &vertices_[corners[i] * 3];
        v[0] = cx[i];
        v[1] = cy[i];
        v[2] = 0;
        float* t = &texCoordinates_[corners[i] * 2];
        // Divided by the whole texture size, padding included: an edge at 960 in a texture 1024
        // wide gets 960 / 1024 = 0.9375.
        t[0] = cx[i] / w;
        t[1] = (textureFlipped_ ? imageH - cy[i] : cy[i]) / h;
      }
    }
  }
  memcpy(originalVertices_, vertices_, n * 3 * sizeof(float));
}

int Grid3D::vertexIndex(const Vec2& pos) const {
  // The stride of the columns built: whole cells, so a fractional height does not land
  // between two vertices.
  const float rows = static_cast<float>(cellsAlong(gridSize_.height) + 1);
  // Same column order as in calculateVertexPoints, three floats to a vertex: with 3 cells in
  // height, (1, 2) is vertex 4 * 1 + 2 = 6 and float index 18.
  const float at = (rows * pos.x + pos.y) * 3;
  // Checked in floats: the conversion of a value outside int is undefined.
  if (!(at >= 0) || !(at + 3 <= static_cast<float>(vertexCount_ * 3))) return -1;
  const int index = static_cast<int>(at);
  return static_cast<size_t>(index) + 3 <= vertexCount_ * 3 ? index : -1;
}

Vec3 Grid3D::getVertex(const Vec2& pos) const {
  const int index = vertexIndex(pos);
  if (index < 0) return Vec3();
  return Vec3(vertices_[index], vertices_[index + 1], vertices_[index + 2]);
}

Vec3 Grid3D::getOriginalVertex(const Vec2& pos) const {
  const int index = vertexIndex(pos);
  if (index < 0) return Vec3();
  return Vec3(originalVertices_[index], originalVertices_[index + 1], originalVertices_[index + 2]);
}

void Grid3D::setVertex(const Vec2& pos, const Vec3& vertex) {
  const int index = vertexIndex(pos);
  if (index < 0) return;
  vertices_[index] = vertex.x;
  vertices_[index + 1] = vertex.y;
  vertices_[index + 2] = vertex.z;
}

void Grid3D::beforeBlit() {
  if (!needDepthTestForBlit_) return;
  // afterBlit restores these values under the same flag, so needDepthTestForBlit_ must not change
  // between the two calls.
  oldDepthTestValue_ = GL::isDepthTestEnabled();
  oldDepthWriteValue_ = GL::isDepthWriteEnabled();
  GL::setDepthTest(true);
  GL::setDepthWrite(true);
}

void Grid3D::afterBlit() {
  if (!needDepthTestForBlit_) return;
  GL::setDepthTest(oldDepthTestValue_);
  GL::setDepthWrite(oldDepthWriteValue_);
}

void Grid3D::blit() {
  if (shaderProgram_ == nullptr || vertices_ == nullptr) return;
  // The indices of the cells built: a fractional size has no part cell to draw.
  const int count = cellsAlong(gridSize_.width) * cellsAlong(gridSize_.height) * 6;
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_TEX_COORD));
  shaderProgram_->use();
  shaderProgram_->setUniformsForBuiltins();
  // With no buffer or vertex array bound, GL reads the pointers below as memory addresses and not
  // as offsets into a buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  GL::bindVAO(0);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 0, vertices_);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                        texCoordinates_);
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices_);
}

void Grid3D::reuse() {
  if (reuseGrid_ <= 0 || vertices_ == nullptr) return;
  // The deformed shape becomes the starting shape, which uses up one of the reuses counted in
  // reuseGrid_.
  memcpy(originalVertices_, vertices_, vertexCount_ * 3 * sizeof(float));
  --reuseGrid_;
}

}  // namespace ge
