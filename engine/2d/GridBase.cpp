/*
 * Captures drawing in a texture and draws that texture back through virtual hooks that a mesh kind
 * overrides. The create and init overloads all end in the four-argument initWithSize, which takes
 * the texture, derives the cell step, attaches the texture to a Grabber and has the subclass build
 * its mesh. For each capture, beforeDraw sets a pixel-sized 2D projection and redirects drawing;
 * afterDraw ends that, restores projection and viewport, then blits. The two belong together, as
 * the saved projection is a member.
 */
#include "engine/2d/GridBase.h"

#include <GL/gl.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/2d/Grabber.h"
#include "engine/math/Mat4.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// Smallest power of two not below x, and 1 for zero or less: 960 gives 1024, and 1024 stays. The
// cap keeps the shift from overflowing int.
int nextPOT(int x) {
  int p = 1;
  while (p < x && p < (1 << 30)) p <<= 1;
  return p;
}

bool isZero(const Rect& r) {
  return std::fabs(r.origin.x) < FLT_EPSILON && std::fabs(r.origin.y) < FLT_EPSILON &&
         std::fabs(r.size.width) < FLT_EPSILON && std::fabs(r.size.height) < FLT_EPSILON;
}

}  // namespace

GridBase* GridBase::create(const Size& gridSize) {
  auto* grid = new GridBase();
  if (grid->initWithSize(gridSize)) return static_cast<GridBase*>(grid->autorelease());
  grid->release();
  return nullptr;
}

GridBase* GridBase::create(const Size& gridSize, Texture2D* texture, bool flipped) {
  auto* grid = new GridBase();
  if (grid->initWithSize(gridSize, texture, flipped))
    return static_cast<GridBase*>(grid->autorelease());
  grid->release();
  return nullptr;
}

GridBase::~GridBase() {
  if (texture_ != nullptr) texture_->release();
  if (grabber_ != nullptr) grabber_->release();
}

// The plain grid has no mesh: any size is taken, also one that is not a number.
bool GridBase::fitsIndexLimit(const Size&) const { return true; }

// Sides of the mesh kinds are checked first: a side beyond 65536 has no int conversion
// (here or in the cell counts), and one that is not a number fails the comparison.
bool GridBase::sidesFitIndexLimit(const Size& gridSize) {
  return gridSize.width <= 65536 && gridSize.height <= 65536;
}

int GridBase::cellsAlong(float side) { return side >= 1 ? static_cast<int>(side) : 0; }

bool GridBase::initWithSize(const Size& gridSize) { return initWithSize(gridSize, Rect()); }

bool GridBase::initWithSize(const Size& gridSize, const Rect& rect) {
  const Size win = Director::getInstance()->getWinSizeInPixels();
  // The sides are rounded up while win is passed as the content size: a 960 x 640 window gets a
  // 1024 x 1024 texture of which 960 x 640 is image.
  const int w = nextPOT(static_cast<int>(win.width)), h = nextPOT(static_cast<int>(win.height));
  std::vector<unsigned char> zeros;
  zeros.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  auto* texture = new Texture2D();
  if (!texture->initWithData(zeros.data(), static_cast<ssize_t>(zeros.size()),
                             Texture2D::PixelFormat::RGBA8888, w, h, win)) {
    texture->release();
    return false;
  }
  const bool ok = initWithSize(gridSize, texture, false, rect);
  // The grid retains the texture for itself, so the reference from new is dropped here on success
  // and failure alike.
  texture->release();
  return ok;
}

bool GridBase::initWithSize(const Size& gridSize, Texture2D* texture, bool flipped) {
  return initWithSize(gridSize, texture, flipped, Rect());
}

bool GridBase::initWithSize(const Size& gridSize, Texture2D* texture, bool flipped,
                            const Rect& rect) {
  // 16-bit indices cap a mesh; a bigger one would draw garbage.
  if (texture == nullptr || !fitsIndexLimit(gridSize)) return false;
  active_ = false;
  reuseGrid_ = 0;
  gridSize_ = gridSize;
  // Retained before the old texture is released, since both may be the same object.
  texture->retain();
  if (texture_ != nullptr) texture_->release();
  texture_ = texture;
  textureFlipped_ = flipped;
  if (isZero(rect)) {
    const Size points = texture->getContentSize();
    gridRect_ = Rect(0, 0, points.width, points.height);
  } else {
    gridRect_ = rect;
  }
  // The size is used as given, fraction included: 2.5 cells over a width of 480 give a step of
  // 192, and the two whole cells cover 384.
  step_ = Vec2(gridRect_.size.width / gridSize_.width, gridRect_.size.height / gridSize_.height);
  if (grabber_ != nullptr) grabber_->release();
  grabber_ = new Grabber();
  if (!grabber_->grab(texture_)) return false;
  shaderProgram_ = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionTexture]);
  calculateVertexPoints();
  return true;
}

void GridBase::setActive(bool active) {
  active_ = active;
  if (!active) {
    Director* director = Director::getInstance();
    director->setProjection(director->getProjection());
  }
}

void GridBase::setTextureFlipped(bool flipped) {
  if (textureFlipped_ == flipped) return;
  textureFlipped_ = flipped;
  calculateVertexPoints();
}

void GridBase::set2DProjection() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  const Size size = director->getWinSizeInPixels();
  director->loadIdentityMatrix(MS::MATRIX_STACK_PROJECTION);
  Mat4 ortho;
  // One unit is one pixel, with the origin in the lower left corner.
  Mat4::createOrthographicOffCenter(0, size.width, 0, size.height, -1, 1, &ortho);
  director->multiplyMatrix(MS::MATRIX_STACK_PROJECTION, ortho);
  director->loadIdentityMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void GridBase::beforeDraw() {
  Director* director = Director::getInstance();
  directorProjection_ = static_cast<int>(director->getProjection());
  set2DProjection();
  const Size size = director->getWinSizeInPixels();
  glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  grabber_->beforeRender(texture_);
}

void GridBase::afterDraw(Node*) {
  // The capture must end first: with its frame buffer still bound, the blit would draw into the
  // texture it reads from.
  grabber_->afterRender(texture_);
  Director* director = Director::getInstance();
  director->setProjection(static_cast<Director::Projection>(directorProjection_));
  director->setViewport();
  const Rect& viewport = Camera::getDefaultViewport();
  glViewport(static_cast<GLint>(viewport.origin.x), static_cast<GLint>(viewport.origin.y),
             static_cast<GLsizei>(viewport.size.width), static_cast<GLsizei>(viewport.size.height));
  // Grid3D::blit binds no texture itself, so this has to come before it.
  GL::bindTexture2D(texture_->getName());
  beforeBlit();
  blit();
  afterBlit();
}

}  // namespace ge
