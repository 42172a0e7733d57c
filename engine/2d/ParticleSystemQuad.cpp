/*
 * Turns the particles simulated by the base class into textured, coloured squares, written either
 * to arrays of its own or to the shared atlas of a batch node. Texture coordinates are filled
 * ahead of time for the whole range, so updateQuadWithParticle rewrites only colours and corner
 * positions, and draw queues the first _particleIdx quads as one command. _batchNode decides which
 * storage is written: joining a batch hands the quads to the atlas and frees the own arrays,
 * leaving it allocates them again. Changing the particle total resizes the storage and ends in
 * resetSystem.
 */
#include "engine/2d/ParticleSystemQuad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/2d/ParticleBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/platform/Director.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// Common tail of the create functions. The init call is an argument, so it has already run when
// the body starts; a failed object was never autoreleased and is deleted directly.
template <class T>
T* finishCreate(T* system, bool ok) {
  if (ok) return static_cast<T*>(system->autorelease());
  delete system;
  return nullptr;
}

// Asks exists() first so that reading the scale does not call getInstance() when there is no
// Director; the scale is then 1.
float contentScale() {
  return Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
}

}  // namespace

ParticleSystemQuad* ParticleSystemQuad::create() {
  auto* system = new ParticleSystemQuad();
  return finishCreate(system, system->init());
}

ParticleSystemQuad* ParticleSystemQuad::create(const std::string& filename) {
  auto* system = new ParticleSystemQuad();
  return finishCreate(system, system->initWithFile(filename));
}

ParticleSystemQuad* ParticleSystemQuad::create(const ValueMap& dictionary) {
  auto* system = new ParticleSystemQuad();
  return finishCreate(system, system->initWithDictionary(dictionary));
}

ParticleSystemQuad* ParticleSystemQuad::createWithTotalParticles(int numberOfParticles) {
  auto* system = new ParticleSystemQuad();
  return finishCreate(system, system->initWithTotalParticles(numberOfParticles));
}

// Either pointer may be null, as after joining a batch; free ignores null.
ParticleSystemQuad::~ParticleSystemQuad() {
  free(_quads);
  free(_indices);
}

// The base initialiser runs first because allocMemory and initIndices both work from
// _totalParticles.
bool ParticleSystemQuad::initWithTotalParticles(int numberOfParticles) {
  if (!ParticleSystem::initWithTotalParticles(numberOfParticles)) return false;
  if (!allocMemory()) return false;
  initIndices();
  setGLProgramState(GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
  return true;
}

// Replaces both arrays with zeroed ones for _totalParticles quads, six indices to a quad. The old
// contents are lost, so callers must refill indices and texture coordinates. On failure both
// pointers end up null, never just one.
bool ParticleSystemQuad::allocMemory() {
  free(_quads);
  free(_indices);
  // At least one element is requested, since calloc may return null for a size of zero and that
  // would be taken for a failure.
  const size_t n = static_cast<size_t>(std::max(1, _totalParticles));
  _quads = static_cast<V3F_C4B_T2F_Quad*>(calloc(n, sizeof(V3F_C4B_T2F_Quad)));
  _indices = static_cast<unsigned short*>(calloc(n * 6, sizeof(unsigned short)));
  if (_quads == nullptr || _indices == nullptr) {
    free(_quads);
    free(_indices);
    _quads = nullptr;
    _indices = nullptr;
    return false;
  }
  return true;
}

// Writes two triangles per quad that share the edge between vertices 1 and 2. Quad 2 has base 8
// and gets 8, 9, 10 and 11, 10, 9.
void ParticleSystemQuad::initIndices() {
  for (int i = 0; i < _totalParticles; ++i) {
    const unsigned short base = static_cast<unsigned short>(i * 4);
    unsigned short* idx = &_indices[i * 6];
    idx[0] = base;
    idx[1] = base + 1;
    idx[2] = base + 2;
    idx[3] = base + 3;
    idx[4] = base + 2;
    idx[5] = base + 1;
  }
}

// Takes a rectangle in points, scales it to pixels and gives the same texture coordinates to every
// quad of the system, in the atlas when batched and in _quads otherwise.
void ParticleSystemQuad::initTexCoordsWithRect(const Rect& pointRect) {
  const float s = contentScale();
  const Rect rect(pointRect.origin.x * s, pointRect.origin.y * s, pointRect.size.width * s,
                  pointRect.size.height * s);
  // Without a texture the unscaled rectangle stands in for the texture size, so the divisions
  // below still have a divisor.
  float wide = pointRect.size.width, high = pointRect.size.height;
  if (_texture != nullptr) {
    wide = static_cast<float>(_texture->getPixelsWide());
    high = static_cast<float>(_texture->getPixelsHigh());
  }
  V3F_C4B_T2F_Quad* quads = _quads;
  int count = _totalParticles;
  if (_batchNode != nullptr) {
    TextureAtlas* atlas = _batchNode->getTextureAtlas();
    quads = nullptr;
    if (atlas != nullptr && _atlasIndex >= 0 && _atlasIndex <= atlas->getCapacity()) {
      quads = atlas->getQuads() + _atlasIndex;
      // Keeps the writes inside the atlas: with capacity 100, _atlasIndex 80 and 50 particles,
      // only 20 quads are written.
      count = static_cast<int>(std::min<ssize_t>(count, atlas->getCapacity() - _atlasIndex));
    }
  }
  if (!(wide > 0.0f) || !(high > 0.0f) || quads == nullptr) return;
  // The edges are moved half a texel inwards so that filtering does not pick up texels outside the
  // rectangle. For a full 64 pixel wide texture left is 1/128 and right is 1/128 + 126/128 =
  // 127/128.
  const float left = (rect.origin.x * 2 + 1) / (wide * 2);
  const float bottom = (rect.origin.y * 2 + 1) / (high * 2);
  const float right = left + (rect.size.width * 2 - 2) / (wide * 2);
  const float top = bottom + (rect.size.height * 2 - 2) / (high * 2);
  for (int i = 0; i < count; ++i) {
    V3F_C4B_T2F_Quad& q = quads[i];
    // The smaller v goes to the upper corners, so the texture row at v = 0 appears at the top of
    // the square.
    q.tl.texCoords = {left, bottom};
    q.tr.texCoords = {right, bottom};
    q.bl.texCoords = {left, top};
    q.br.texCoords = {right, top};
  }
}

void ParticleSystemQuad::updateTexCoords() {
  if (_texture == nullptr) return;
  const Size size = _texture->getContentSize();
  initTexCoordsWithRect(Rect(0, 0, size.width, size.height));
}

// Skips the base setter when the GL name is unchanged but still rewrites the coordinates, because
// the rectangle may differ. The base version is named explicitly: the virtual setTexture leads
// back here and would recurse without end.
void ParticleSystemQuad::setTextureWithRect(Texture2D* texture, const Rect& rect) {
  if (_texture == nullptr || texture == nullptr || texture->getName() != _texture->getName())
    ParticleSystem::setTexture(texture);
  initTexCoordsWithRect(rect);
}

void ParticleSystemQuad::setDisplayFrame(SpriteFrame* spriteFrame) {
  if (spriteFrame == nullptr) return;
  Texture2D* texture = spriteFrame->getTexture();
  if (_texture != nullptr && texture != nullptr && texture->getName() == _texture->getName())
    return;
  setTexture(texture);
}

// A null texture is passed on without touching the coordinates; draw then queues nothing until a
// texture is set again.
void ParticleSystemQuad::setTexture(Texture2D* texture) {
  if (texture == nullptr) {
    ParticleSystem::setTexture(nullptr);
    return;
  }
  const Size size = texture->getContentSize();
  setTextureWithRect(texture, Rect(0, 0, size.width, size.height));
}

// Writes one particle's square. Texture coordinates and z are left as they are, so they must have
// been set before.
void ParticleSystemQuad::updateQuadWithParticle(Particle* particle, const Vec2& newPosition) {
  V3F_C4B_T2F_Quad* target = nullptr;
  if (_batchNode != nullptr) {
    TextureAtlas* atlas = _batchNode->getTextureAtlas();
    // In a batch the slot is the system's first quad plus the particle's own number. That number
    // must lie below _totalParticles, or the write would land in the range of another child.
    const ssize_t index = _atlasIndex + static_cast<ssize_t>(particle->atlasIndex);
    if (atlas == nullptr || static_cast<ssize_t>(particle->atlasIndex) >= _totalParticles ||
        index >= atlas->getCapacity())
      return;
    target = atlas->getQuads() + index;
  } else {
    if (_quads == nullptr) return;
    // Unbatched quads are packed by update position, not by a fixed slot, which lets draw take the
    // first _particleIdx of them.
    target = _quads + _particleIdx;
  }
  V3F_C4B_T2F_Quad& quad = *target;
  const Color4F& c = particle->color;
  // Truncates rather than rounds: 0.5 * 255 = 127.5 becomes 127.
  auto byte = [](float v) { return static_cast<uint8_t>(static_cast<int>(v * 255)); };
  // With _opacityModifyRGB the colour is multiplied by alpha first: red 1.0 at alpha 0.5 is stored
  // as 127, otherwise as 255.
  const Color4B color = _opacityModifyRGB
                            ? Color4B(byte(c.r * c.a), byte(c.g * c.a), byte(c.b * c.a), byte(c.a))
                            : Color4B(byte(c.r), byte(c.g), byte(c.b), byte(c.a));
  quad.bl.colors = quad.br.colors = quad.tl.colors = quad.tr.colors = color;

  const float h = particle->size / 2;
  const float x = newPosition.x, y = newPosition.y;
  if (particle->rotation != 0.0f) {
    const float x1 = -h, y1 = -h, x2 = h, y2 = h;
    // Rotation is in degrees and the minus sign makes positive values turn clockwise. At 90
    // degrees and h = 8 the lower left corner (-8, -8) moves to (-8, 8) before the position is
    // added.
    const float r = -particle->rotation * 3.14159265358979323846f / 180.0f;
    const float cr = std::cos(r), sr = std::sin(r);
    quad.bl.vertices.x = x1 * cr - y1 * sr + x;
    quad.bl.vertices.y = x1 * sr + y1 * cr + y;
    quad.br.vertices.x = x2 * cr - y1 * sr + x;
    quad.br.vertices.y = x2 * sr + y1 * cr + y;
    quad.tr.vertices.x = x2 * cr - y2 * sr + x;
    quad.tr.vertices.y = x2 * sr + y2 * cr + y;
    quad.tl.vertices.x = x1 * cr - y2 * sr + x;
    quad.tl.vertices.y = x1 * sr + y2 * cr + y;
  } else {
    quad.bl.vertices.x = x - h;
    quad.bl.vertices.y = y - h;
    quad.br.vertices.x = x + h;
    quad.br.vertices.y = y - h;
    quad.tl.vertices.x = x - h;
    quad.tl.vertices.y = y + h;
    quad.tr.vertices.x = x + h;
    quad.tr.vertices.y = y + h;
  }
}

void ParticleSystemQuad::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  // Without a texture there is no GL name to draw with.
  if (_particleIdx < 1 || _texture == nullptr || _quads == nullptr) return;
  if (getGLProgramState() == nullptr)  // made before the GL context existed
    setGLProgramState(
        GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
  // The renderer receives the address of the command, which is why it is a member and not a local;
  // the command in turn is given the _quads pointer.
  _quadCommand.init(getGlobalZOrder(), _texture->getName(), getGLProgramState(), _blendFunc,
                    _quads, _particleIdx, transform, flags);
  renderer->addCommand(&_quadCommand);
}

// Moves the system between own arrays and atlas storage. Going straight from one batch to another
// does neither the copy nor the allocation.
void ParticleSystemQuad::setBatchNode(ParticleBatchNode* batchNode) {
  if (_batchNode == batchNode) return;
  // Kept because the base call replaces _batchNode, and the texture is taken from the old batch
  // below.
  ParticleBatchNode* old = _batchNode;
  ParticleSystem::setBatchNode(batchNode);
  if (batchNode == nullptr) {
    // Leaving the batch: own quads again, refilled by the next update.
    if (allocMemory()) {
      initIndices();
      // The new quads are zeroed, so this call is needed for their texture coordinates even if the
      // texture is the same. _batchNode is already null here, which directs the writes to _quads.
      if (old != nullptr) setTexture(old->getTexture());
    }
  } else if (old == nullptr) {
    // The copy carries the prepared texture coordinates into the atlas, so _atlasIndex must
    // already name this system's range. If the range does not fit, the copy is skipped, yet the
    // own arrays are freed all the same.
    TextureAtlas* atlas = batchNode->getTextureAtlas();
    if (atlas != nullptr && _quads != nullptr &&
        _atlasIndex + _totalParticles <= atlas->getCapacity())
      memcpy(atlas->getQuads() + _atlasIndex, _quads,
             static_cast<size_t>(_totalParticles) * sizeof(V3F_C4B_T2F_Quad));
    free(_quads);
    free(_indices);
    _quads = nullptr;
    _indices = nullptr;
  }
}

void ParticleSystemQuad::setTotalParticles(int tp) {
  // Growth beyond the allocated count. Each realloc result is stored at once because the old block
  // is gone by then; the counts change only after every step has succeeded, so an early return
  // leaves the old total valid.
  if (tp > _allocatedParticles) {
    const size_t n = static_cast<size_t>(tp);
    auto* particles = static_cast<Particle*>(realloc(_particles, n * sizeof(Particle)));
    if (particles == nullptr) return;
    _particles = particles;
    // After joining a batch _quads and _indices are null, and realloc then allocates afresh.
    auto* quads = static_cast<V3F_C4B_T2F_Quad*>(realloc(_quads, n * sizeof(V3F_C4B_T2F_Quad)));
    if (quads == nullptr) return;
    _quads = quads;
    auto* indices = static_cast<unsigned short*>(realloc(_indices, n * 6 * sizeof(unsigned short)));
    if (indices == nullptr) return;
    _indices = indices;
    // In a batch the range of quads grows first, moving the later children's.
    if (_batchNode != nullptr && !_batchNode->resizeChildRange(this, tp)) return;
    // All records and quads start from zero, which also wipes the texture coordinates; hence the
    // renumbering, initIndices and updateTexCoords that follow.
    memset(_particles, 0, n * sizeof(Particle));
    memset(_quads, 0, n * sizeof(V3F_C4B_T2F_Quad));
    memset(_indices, 0, n * 6 * sizeof(unsigned short));
    _allocatedParticles = _totalParticles = tp;
    if (_batchNode != nullptr)
      for (int i = 0; i < tp; ++i) _particles[i].atlasIndex = static_cast<unsigned>(i);
    initIndices();
    updateTexCoords();
  } else {
    if (_batchNode != nullptr) {
      if (!_batchNode->resizeChildRange(this, tp)) return;
      // The live records die at the next step. Those past the new range have no quad left
      // and go now; the others are numbered again so that each names a slot of the range,
      // and the range's quads are collapsed so that no stale one shows.
      _particleCount = std::min(_particleCount, std::max(0, tp));
      for (int i = 0; i < _allocatedParticles; ++i)
        _particles[i].atlasIndex = static_cast<unsigned>(i);
      for (int i = 0; i < tp; ++i) _batchNode->disableParticle(_atlasIndex + i);
    }
    // Only the total changes here; _allocatedParticles keeps the larger count.
    _totalParticles = tp;
  }
  // Spreads the total over one lifetime: 200 particles living 4 seconds give 50 per second.
  _emissionRate = static_cast<float>(_totalParticles) / _life;
  resetSystem();
}

std::string ParticleSystemQuad::getDescription() const {
  char text[96];
  // The fixed text has 49 characters and two 32-bit ints add at most 11 each, so 71 characters and
  // the terminator fit.
  snprintf(text, sizeof(text), "<ParticleSystemQuad | Tag = %d, Total Particles = %d>", getTag(),
           _totalParticles);
  return text;
}

}  // namespace ge
