/*
 * Draws the live particles of a technique as quads, boxes, spheres or 3D model sprites. The first
 * three share one path: render makes its buffers on the first frame with live particles, sizes
 * them from the particle quota, fills vertices_ on the CPU, and hands the counts to submit, which
 * uploads the data and queues one mesh command. They need initRender, called by their create
 * functions, because submit draws nothing without the mesh command made there. The model renderer
 * uses none of these buffers: it keeps a pool of sprites and visits one for each live particle.
 */
#include "engine/particle3d/ps/PSEntityRenders.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "engine/2d/Camera.h"
#include "engine/3d/AABB.h"
#include "engine/3d/Sprite3D.h"
#include "engine/math/Color.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/MeshCommand.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace ge {

// initRender passes the attribute offsets 0, 12 and 32 as plain numbers, so a changed VertexInfo
// has to stop the build here instead of feeding the shader wrong bytes. Bytes 20 to 31 are not
// bound to an attribute.
static_assert(sizeof(PSParticle3DEntityRender::VertexInfo) == 48, "entity vertex layout");
static_assert(offsetof(PSParticle3DEntityRender::VertexInfo, uv) == 12, "entity vertex layout");
static_assert(offsetof(PSParticle3DEntityRender::VertexInfo, color) == 32, "entity vertex layout");

namespace {

constexpr unsigned int kPsEntityStaticDraw = 0x88E4;  // GL_STATIC_DRAW

// Retains and stores a newly made buffer; false when none could be made.
template <class B>
bool psEntityKeepBuffer(B*& slot, B* made) {
  // The slot is overwritten without releasing what it held, so callers use this only while it is
  // null. On failure it stays null, which is what makes the retry on a later frame possible.
  if (!made) return false;
  made->retain();
  slot = made;
  return true;
}

// The live particles of a technique's visual pool, in emission order.
const ParticlePool::List* psEntityLiveParticles(ParticleSystem3D* system) {
  // A missing system and an empty pool both give null, so callers need one test. The pointer
  // refers to the pool's own list, not to a copy.
  if (!system) return nullptr;
  const ParticlePool::List& active = system->getParticlePool().getActiveList();
  return active.empty() ? nullptr : &active;
}

}  // namespace

// ---- PSParticle3DEntityRender ----

PSParticle3DEntityRender::PSParticle3DEntityRender() {
  // Starting values only: initRender later turns culling on and copies the depth flags from the
  // members, while blending stays on as set here.
  drawStateBlock_ = RenderState::StateBlock::create();
  if (drawStateBlock_) {
    drawStateBlock_->retain();
    drawStateBlock_->setCullFace(false);
    drawStateBlock_->setCullFaceSide(GL_BACK);
    drawStateBlock_->setDepthTest(false);
    drawStateBlock_->setDepthWrite(false);
    drawStateBlock_->setBlend(true);
  }
}

PSParticle3DEntityRender::~PSParticle3DEntityRender() {
  // The mesh command is a plain heap object and is deleted, while the others are reference counted
  // and were retained. texture_ is not released because initRender takes no reference to it.
  delete meshCommand_;
  if (drawStateBlock_) drawStateBlock_->release();
  if (glProgramState_) glProgramState_->release();
  if (vertexBuffer_) vertexBuffer_->release();
  if (indexBuffer_) indexBuffer_->release();
}

// Picks the textured program only when a file name is given, a cache exists and the image loads;
// otherwise the colour program stays chosen. The result is true in each of these cases, so it
// doesn't tell whether the texture was found.
bool PSParticle3DEntityRender::initRender(const std::string& textureFile) {
  GLProgramCache* programs = GLProgramCache::getInstance();
  GLProgram* program = programs->getGLProgram("Shader3DParticleColor");
  if (!textureFile.empty()) {
    if (TextureCache* cache = linkedTextureCache()) {
      if (Texture2D* texture = cache->addImage(textureFile)) {
        texture_ = texture;
        textureFile_ = textureFile;
        program = programs->getGLProgram("Shader3DParticleTexture");
      }
    }
  }
  // Drops the state of an earlier call first, so that calling initRender again doesn't leak it.
  if (glProgramState_) glProgramState_->release();
  glProgramState_ = program ? GLProgramState::create(program) : nullptr;
  if (glProgramState_) {
    glProgramState_->retain();
    const auto stride = static_cast<int>(sizeof(VertexInfo));
    glProgramState_->setVertexAttribPointer("a_position", 3, GL_FLOAT, false, stride,
                                            reinterpret_cast<const void*>(0));
    // The stride and these offsets must agree with the layout asserted at the top: position at 0,
    // texture coordinates at 12, colour at 32.
    glProgramState_->setVertexAttribPointer("a_texCoord", 2, GL_FLOAT, false, stride,
                                            reinterpret_cast<const void*>(12));
    glProgramState_->setVertexAttribPointer("a_color", 4, GL_FLOAT, false, stride,
                                            reinterpret_cast<const void*>(32));
  }
  // Made once and kept, since submit sets up the same command again for each frame.
  if (!meshCommand_) meshCommand_ = new (std::nothrow) MeshCommand();
  if (meshCommand_) {
    meshCommand_->setTransparent(true);
    meshCommand_->setSkipBatching(true);
  }
  if (drawStateBlock_) {
    // The members are read at this moment, so changing them later has no effect on the block until
    // initRender runs again. Culling is switched on here too, which would undo an earlier
    // setBillboardType that had turned it off.
    drawStateBlock_->setDepthTest(depthTest_);
    drawStateBlock_->setDepthWrite(depthWrite_);
    drawStateBlock_->setCullFaceSide(GL_BACK);
    drawStateBlock_->setCullFace(true);
  }
  return true;
}

// Gives the axes of the visiting camera in world space, or the world axes when no camera is
// visiting. They are the first three columns of its column-major matrix, copied without
// normalizing; the third points from the scene back towards the viewer.
void PSParticle3DEntityRender::cameraAxes(Vec3* right, Vec3* up, Vec3* backward) {
  *right = Vec3(1, 0, 0);
  *up = Vec3(0, 1, 0);
  *backward = Vec3(0, 0, 1);
  if (const Camera* camera = Camera::getVisitingCamera()) {
    const Mat4 m = camera->getNodeToWorldTransform();
    *right = Vec3(m.m[0], m.m[1], m.m[2]);
    *up = Vec3(m.m[4], m.m[5], m.m[6]);
    *backward = Vec3(m.m[8], m.m[9], m.m[10]);
  }
}

// Uploads the filled part of the arrays and queues the draw. Both buffers must exist and be large
// enough for the counts, which each render method ensures before calling; only the mesh command is
// tested here.
void PSParticle3DEntityRender::submit(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system,
                                      const void* indexData, size_t vertexCount, size_t indexCount,
                                      bool wideIndices) {
  // Reset before the early return, so that the count reads 0 when nothing is queued.
  drawnIndexCount_ = 0;
  if (vertexCount == 0 || indexCount == 0 || !meshCommand_) return;
  vertexBuffer_->updateVertices(vertices_.data(), static_cast<int>(vertexCount), 0);
  indexBuffer_->updateIndices(indexData, static_cast<int>(indexCount), 0);
  if (drawStateBlock_) {
    // Its depth flags are those of initRender; only the blend follows the technique.
    if (auto* blending = dynamic_cast<BlendProtocol*>(system)) {
      // Read every frame, so a blend change on the technique shows at once. A system without
      // BlendProtocol leaves the block's previous blend in place.
      const BlendFunc& blend = blending->getBlendFunc();
      drawStateBlock_->setBlendFunc(blend.src, blend.dst);
    }
  }
  // The index type given here must match how the index buffer was created: 16-bit for quads and
  // boxes, 32-bit for spheres. Texture name 0 stands for no texture.
  meshCommand_->init(0.0f, texture_ ? texture_->getName() : 0, glProgramState_, drawStateBlock_,
                     vertexBuffer_->getVBO(), indexBuffer_->getVBO(), GL_TRIANGLES,
                     wideIndices ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, static_cast<ssize_t>(indexCount),
                     transform, 8);
  meshCommand_->setTransparent(true);
  meshCommand_->setSkipBatching(true);
  if (glProgramState_) glProgramState_->setUniformVec4("u_color", Vec4(1, 1, 1, 1));
  drawnIndexCount_ = indexCount;
  // The queue receives a pointer to the member, so the command has to outlive this call and can't
  // be a local variable.
  if (renderer) renderer->addCommand(meshCommand_);
}

// ---- PSParticle3DQuadRender ----

PSParticle3DQuadRender* PSParticle3DQuadRender::create(const std::string& textureFile) {
  // The result is autoreleased, so a caller that wants to keep it must retain it.
  auto* render = new (std::nothrow) PSParticle3DQuadRender();
  if (!render) return nullptr;
  render->initRender(textureFile);
  render->autorelease();
  return render;
}

void PSParticle3DQuadRender::setBillboardType(Type type) {
  billboardType_ = type;
  // Perpendicular quads are oriented by a direction and not by the camera, so they may be seen
  // from behind; culling is turned off to keep them visible from both sides.
  if (drawStateBlock_) drawStateBlock_->setCullFace(type != PERPENDICULAR_COMMON && type != PERPENDICULAR_SELF);
}

void PSParticle3DQuadRender::setTextureCoordsRows(unsigned short rows) {
  // Zero is ignored, which keeps the previous grid and avoids dividing by zero below. The step is
  // stored along with the count, so 4 rows give 0.25.
  if (rows == 0) return;
  textureCoordsRows_ = rows;
  textureCoordsRowStep_ = 1.0f / rows;
}

void PSParticle3DQuadRender::setTextureCoordsColumns(unsigned short columns) {
  // Same rule as for the rows: count and step change together, and zero changes neither.
  if (columns == 0) return;
  textureCoordsColumns_ = columns;
  textureCoordsColStep_ = 1.0f / columns;
}

// Turns the particle's frame number into the corners of its cell, counting left to right from the
// row with the highest v. With 4 columns and 2 rows, frame 5 gives column 1 and row 2 - 1 - 1 = 0,
// so u runs from 0.25 to 0.5 and v from 0 to 0.5. The frame must be below rows times columns, or
// the unsigned row wraps round.
void PSParticle3DQuadRender::selectTextureCoords(PSParticle3D* particle) const {
  // A grid of one cell leaves the coordinates already stored in the particle untouched.
  if (textureCoordsRows_ == 1 && textureCoordsColumns_ == 1) return;
  const unsigned short c = particle->textureFrame;
  const unsigned short column = static_cast<unsigned short>(c % textureCoordsColumns_);
  const auto row = static_cast<unsigned short>(textureCoordsRows_ - 1 - c / textureCoordsColumns_);
  particle->uvLeftBottom = Vec2(column * textureCoordsColStep_, row * textureCoordsRowStep_);
  particle->uvRightTop = particle->uvLeftBottom + Vec2(textureCoordsColStep_, textureCoordsRowStep_);
}

namespace {

Vec3 psQuadCross(const Vec3& a, const Vec3& b) {
  Vec3 out;
  Vec3::cross(a, b, &out);
  return out;
}

Vec3 psQuadNormalized(Vec3 v) {
  v.normalize();
  return v;
}

// (ox, oy) of each origin, in the order of the enumeration.
const float kPsQuadOrigin[9][2] = {{1, -1}, {0, -1}, {-1, -1}, {1, 0}, {0, 0}, {-1, 0}, {1, 1}, {0, 1}, {-1, 1}};

}  // namespace

// Chooses the quad's axes from the billboard type, once per frame or once per particle, then
// writes four corners and six indices for each live particle.
void PSParticle3DQuadRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  if (!visible_) return;
  const ParticlePool::List* live = psEntityLiveParticles(system);
  if (!live) return;
  // The quota is used to size the buffers when they are first made. Later frames keep those
  // buffers, so a larger quota afterwards doesn't add room.
  const int quota = static_cast<int>(system->getParticleQuota());
  // A buffer that could not be made is tried again next frame.
  if (!vertexBuffer_)
    psEntityKeepBuffer(vertexBuffer_, VertexBuffer::create(sizeof(VertexInfo), 4 * quota, kPsEntityStaticDraw));
  if (!indexBuffer_)
    psEntityKeepBuffer(indexBuffer_, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 6 * quota,
                                                         kPsEntityStaticDraw));
  if (!vertexBuffer_ || !indexBuffer_) return;

  // Never more quads than the buffers (and 16-bit indices) hold.
  const size_t capacity = std::min(static_cast<size_t>(vertexBuffer_->getVertexNumber()) / 4,
                                   static_cast<size_t>(indexBuffer_->getIndexNumber()) / 6);
  // 16384 quads use 65536 vertices, whose highest index, 65535, is the last one that fits in 16
  // bits.
  const size_t count = std::min({live->size(), capacity, size_t(16384)});
  // The arrays are trimmed to the drawn count at the end of each frame, so they have to grow again
  // when more particles are alive.
  if (vertices_.size() < 4 * count) {
    vertices_.resize(4 * count);
    indices_.resize(6 * count);
  }

  Vec3 right, up, backward;
  cameraAxes(&right, &up, &backward);
  // In both shared modes right is computed from the camera's up vector, so it must be worked out
  // before up is replaced. The perpendicular mode also replaces backward, which is the axis used
  // for vertex rotation below.
  if (billboardType_ == ORIENTED_COMMON) {
    right = psQuadNormalized(psQuadCross(up, backward));
    up = psQuadNormalized(commonDirection);
  } else if (billboardType_ == PERPENDICULAR_COMMON) {
    right = psQuadNormalized(psQuadCross(up, commonDirection));
    up = psQuadNormalized(commonUpVector);
    backward = commonDirection;
  }
  // A value outside the enumeration is treated as CENTER, so the table lookup stays in range.
  const int originIndex = (origin >= TOP_LEFT && origin <= BOTTOM_RIGHT) ? origin : CENTER;
  const float ox = kPsQuadOrigin[originIndex][0];
  const float oy = kPsQuadOrigin[originIndex][1];

  size_t n = 0;
  for (auto it = live->begin(); it != live->end() && n < count; ++it, ++n) {
    auto* p = static_cast<PSParticle3D*>(*it);
    // The modes that follow the particle rewrite the axes here; the others go on with those
    // prepared before the loop.
    switch (billboardType_) {
      case ORIENTED_SELF:
        right = psQuadNormalized(psQuadCross(p->direction, backward));
        up = psQuadNormalized(p->direction);
        break;
      case ORIENTED_SHAPE:
        right = psQuadNormalized(psQuadCross(up, backward));
        up = psQuadNormalized(Vec3(p->orientation.x, p->orientation.y, p->orientation.z));
        break;
      case PERPENDICULAR_SELF: {
        // Builds a frame around the particle's direction: right comes from the common up vector,
        // then up from direction and right, so that order is fixed. Setting backward to the
        // direction makes vertex rotation spin the quad about it.
        const Vec3 d = psQuadNormalized(p->direction);
        right = psQuadNormalized(psQuadCross(commonUpVector, d));
        up = psQuadNormalized(psQuadCross(d, right));
        backward = d;
        break;
      }
      default:
        break;
    }
    selectTextureCoords(p);
    const Vec3 halfRight = right * (p->width * 0.5f);
    const Vec3 halfUp = up * (p->height * 0.5f);
    // Moves the quad relative to the particle. The first table row, (1, -1), shifts it half a
    // width right and half a height down, which puts the particle's position at the quad's top
    // left corner.
    const Vec3 originOffset = halfRight * ox + halfUp * oy;
    const float theta = -p->textureRotation;
    const Vec2 lb = p->uvLeftBottom;
    const Vec2 rt = p->uvRightTop;
    // Corner order is left bottom, right bottom, left top, right top. The texture coordinates and
    // the index pattern below rely on it.
    const Vec3 offsets[4] = {-halfRight - halfUp, halfRight - halfUp, -halfRight + halfUp, halfRight + halfUp};
    const Vec2 uvs[4] = {Vec2(lb.x, lb.y), Vec2(rt.x, lb.y), Vec2(lb.x, rt.y), Vec2(rt.x, rt.y)};
    VertexInfo* v = &vertices_[4 * n];
    // Vertex rotation turns the corners together with the origin offset, so the quad pivots on the
    // particle's position and not on its own centre. In the other mode the corners stay put and
    // the image turns inside the quad.
    if (rotationType == VERTEX) {
      Mat4 turn;
      Mat4::createRotation(backward, theta, &turn);
      for (int c = 0; c < 4; ++c) {
        Vec3 turned;
        turn.transformVector(originOffset + offsets[c], &turned);
        v[c].position = p->position + turned;
        v[c].uv = uvs[c];
      }
    } else {
      // Rotates each coordinate about the centre of the cell. For a full 0 to 1 cell and theta of
      // a quarter turn, corner (0, 0) has du = dv = -0.5 and becomes (1, 0).
      const float cu = (lb.x + rt.x) * 0.5f;
      const float cv = (lb.y + rt.y) * 0.5f;
      const float cs = std::cos(theta);
      const float sn = std::sin(theta);
      for (int c = 0; c < 4; ++c) {
        v[c].position = p->position + originOffset + offsets[c];
        const float du = uvs[c].x - cu;
        const float dv = uvs[c].y - cv;
        v[c].uv = Vec2(cs * du - sn * dv + cu, sn * du + cs * dv + cv);
      }
    }
    for (int c = 0; c < 4; ++c) v[c].color = p->color;
    // Two triangles, 0-1-3 and 0-3-2, both counter-clockwise when seen from the front, because
    // back faces may be culled. The cast keeps its value since n stays below 16384.
    const auto base = static_cast<unsigned short>(4 * n);
    unsigned short* idx = &indices_[6 * n];
    idx[0] = base;
    idx[1] = static_cast<unsigned short>(base + 1);
    idx[2] = static_cast<unsigned short>(base + 3);
    idx[3] = base;
    idx[4] = static_cast<unsigned short>(base + 3);
    idx[5] = static_cast<unsigned short>(base + 2);
  }
  // Cuts off entries left from a frame with more particles, because the sizes are passed to submit
  // as the counts to draw.
  vertices_.resize(4 * n);
  indices_.resize(6 * n);
  submit(renderer, transform, system, indices_.data(), vertices_.size(), indices_.size(), false);
}

// Copies settings only. The texture, program state and buffers stay with each renderer: clone gets
// the first two through create, and the buffers are made when the copy first draws.
void PSParticle3DQuadRender::copyAttributesTo(PSParticle3DQuadRender* target) {
  if (!target) return;
  PSRender::copyAttributesTo(target);
  target->billboardType_ = billboardType_;
  target->origin = origin;
  target->rotationType = rotationType;
  target->commonDirection = commonDirection;
  target->commonUpVector = commonUpVector;
  target->textureCoordsRows_ = textureCoordsRows_;
  target->textureCoordsColumns_ = textureCoordsColumns_;
  target->textureCoordsRowStep_ = textureCoordsRowStep_;
  target->textureCoordsColStep_ = textureCoordsColStep_;
}

PSRender* PSParticle3DQuadRender::clone() {
  PSParticle3DQuadRender* copy = create(textureFile_);
  if (copy) copyAttributesTo(copy);
  return copy;
}

// ---- PSParticle3DBoxRender ----

PSParticle3DBoxRender* PSParticle3DBoxRender::create(const std::string& textureFile) {
  auto* render = new (std::nothrow) PSParticle3DBoxRender();
  if (!render) return nullptr;
  render->initRender(textureFile);
  render->autorelease();
  return render;
}

// Repeats the 12-triangle pattern for each box with its indices moved on by 8 vertices: box 2
// starts at 16, so its first triangle is 16, 18, 19. kMaxBoxes has to keep eight times the box
// count within the 16-bit range.
void PSParticle3DBoxRender::buildIndices(unsigned int boxes) {
  static const unsigned short kBoxPattern[36] = {0, 2, 3, 0, 1, 2, 1, 7, 2, 1, 4, 7, 4, 6, 7, 4, 5, 6,
                                                 5, 3, 6, 5, 0, 3, 3, 7, 6, 3, 2, 7, 5, 1, 0, 5, 4, 1};
  boxes = std::min(boxes, kMaxBoxes);
  indices_.resize(size_t(boxes) * 36);
  for (unsigned int k = 0; k < boxes; ++k) {
    const auto b = static_cast<unsigned short>(8 * k);
    for (int j = 0; j < 36; ++j) indices_[36 * k + j] = static_cast<unsigned short>(b + kBoxPattern[j]);
  }
}

void PSParticle3DBoxRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  if (!visible_) return;
  const ParticlePool::List* live = psEntityLiveParticles(system);
  if (!live) return;
  const unsigned int boxes = std::min(system->getParticleQuota(), kMaxBoxes);
  // Filled once, for as many boxes as the quota allows, since the pattern doesn't depend on the
  // particles. Later frames draw a shorter or longer part of it.
  if (indices_.empty()) buildIndices(boxes);
  // Either buffer that failed is tried again next frame.
  if (!vertexBuffer_ &&
      psEntityKeepBuffer(vertexBuffer_, VertexBuffer::create(sizeof(VertexInfo), int(8 * boxes), kPsEntityStaticDraw)))
    vertices_.resize(size_t(8) * boxes);
  if (!indexBuffer_)
    psEntityKeepBuffer(indexBuffer_, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16,
                                                         int(36 * boxes), kPsEntityStaticDraw));
  if (!vertexBuffer_ || !indexBuffer_) return;

  Vec3 right, up, backward;
  cameraAxes(&right, &up, &backward);
  // vertices_ gets its size only when the vertex buffer has been made, so its length also stands
  // for that buffer's capacity. Live particles beyond the limit are not drawn.
  const size_t count = std::min({live->size(), vertices_.size() / 8, indices_.size() / 36});
  // Corners as signs that are multiplied by half the width, height and depth. The first four lie
  // on the +z face, the last four on the -z face; kBoxPattern refers to them by position in this
  // table.
  static const float kBoxCorner[8][3] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                                         {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
  static const float kBoxUv[8][2] = {{0, 0.75f}, {0, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.75f},
                                     {0, 0},     {0, 1},     {0.5f, 1},     {0.5f, 0}};
  size_t n = 0;
  for (auto it = live->begin(); it != live->end() && n < count; ++it, ++n) {
    auto* p = static_cast<PSParticle3D*>(*it);
    const float w = p->width * 0.5f, h = p->height * 0.5f, d = p->depth * 0.5f;
    Mat4 turn;
    // The particle's rotation reaches only the texture coordinates, turning them about (0, 0). The
    // box itself stays aligned with the axes.
    Mat4::createRotation(backward, p->textureRotation, &turn);
    for (int c = 0; c < 8; ++c) {
      VertexInfo& v = vertices_[8 * n + c];
      v.position = p->position + Vec3(kBoxCorner[c][0] * w, kBoxCorner[c][1] * h, kBoxCorner[c][2] * d);
      v.color = p->color;
      Vec3 uv;
      turn.transformVector(Vec3(kBoxUv[c][0], kBoxUv[c][1], 0), &uv);
      v.uv = Vec2(uv.x, uv.y);
    }
  }
  // Counts are passed explicitly because the arrays keep their full size and may hold older boxes
  // after the first n.
  submit(renderer, transform, system, indices_.data(), 8 * n, 36 * n, false);
}

PSRender* PSParticle3DBoxRender::clone() {
  PSParticle3DBoxRender* copy = create(textureFile_);
  if (copy) PSRender::copyAttributesTo(copy);
  return copy;
}

// ---- PSSphereRender ----

PSSphereRender* PSSphereRender::create(const std::string& textureFile) {
  auto* render = new (std::nothrow) PSSphereRender();
  if (!render) return nullptr;
  render->initRender(textureFile);
  render->autorelease();
  return render;
}

// Builds one unit sphere as a template and the indices for all spheres. With 4 rings and 8
// segments the loops make 5 * 9 = 45 vertices and 4 * 9 * 6 = 216 indices per sphere. Rings and
// segments must not be zero, since both are divisors here.
void PSSphereRender::buildBuffers(unsigned int spheres) {
  spheres = std::min(spheres, kMaxSpheres);
  const unsigned int rings = numberOfRings_, segments = numberOfSegments_;
  const auto ringAngle = static_cast<float>(3.14159265358979323846 / rings);
  const auto segmentAngle = static_cast<float>(2.0 * 3.14159265358979323846 / segments);
  templateVertices_.clear();
  for (unsigned int r = 0; r <= rings; ++r) {
    const float r0 = std::sin(r * ringAngle);
    const float y0 = std::cos(r * ringAngle);
    // Runs to segments inclusive, so the seam has two vertices at the same place, one with u = 0
    // and one with u = 1. Without the second, the texture would run backwards across the last
    // strip.
    for (unsigned int g = 0; g <= segments; ++g) {
      VertexInfo v;
      v.position = Vec3(r0 * std::sin(g * segmentAngle), y0, r0 * std::cos(g * segmentAngle));
      v.uv = Vec2(float(g) / segments, 1.0f - float(r) / rings);
      v.color = Vec4(1, 1, 1, 1);
      templateVertices_.push_back(v);
    }
  }
  // This is the step from one sphere's vertices to the next, so it has to equal the template's
  // size, (rings + 1) * (segments + 1).
  const unsigned int perSphere = static_cast<unsigned int>(verticesPerSphere());
  const unsigned int ringStride = segments + 1;
  sphereIndices_.clear();
  sphereIndices_.reserve(size_t(spheres) * indicesPerSphere());
  for (unsigned int s = 0; s < spheres; ++s) {
    for (unsigned int r = 0; r < rings; ++r) {
      for (unsigned int g = 0; g <= segments; ++g) {
        const unsigned int k = s * perSphere + r * ringStride + g;
        const unsigned int n = ringStride;
        // Joins vertex k with its neighbours in this row and the next. At g = 0 and at g =
        // segments one of the two triangles connects the doubled seam vertices and collapses to
        // practically no area, so the loop needs no special case for the ends.
        const unsigned int six[6] = {k + n, k, k + n - 1, k + n, k + 1, k};
        sphereIndices_.insert(sphereIndices_.end(), six, six + 6);
      }
    }
  }
}

void PSSphereRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  if (!visible_) return;
  const ParticlePool::List* live = psEntityLiveParticles(system);
  if (!live) return;
  const unsigned int spheres = std::min(system->getParticleQuota(), kMaxSpheres);
  // Has to come before the buffers are made: the index buffer takes its size from sphereIndices_,
  // and the loop below reads the template.
  if (sphereIndices_.empty()) buildBuffers(spheres);
  const size_t perSphere = verticesPerSphere();
  if (!vertexBuffer_ &&
      psEntityKeepBuffer(vertexBuffer_, VertexBuffer::create(sizeof(VertexInfo), int(perSphere * spheres),
                                                             kPsEntityStaticDraw)))
    vertices_.resize(perSphere * spheres);
  // 32-bit indices, matched by the true passed to submit at the end.
  if (!indexBuffer_)
    psEntityKeepBuffer(indexBuffer_, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_UINT_32,
                                                         int(sphereIndices_.size()), kPsEntityStaticDraw));
  if (!vertexBuffer_ || !indexBuffer_) return;

  Vec3 right, up, backward;
  cameraAxes(&right, &up, &backward);
  const size_t count = std::min({live->size(), vertices_.size() / perSphere, sphereIndices_.size() / indicesPerSphere()});
  size_t n = 0;
  for (auto it = live->begin(); it != live->end() && n < count; ++it, ++n) {
    auto* p = static_cast<PSParticle3D*>(*it);
    Mat4 model, scale;
    Mat4::createRotation(p->orientation, &model);
    // The template has radius 1, so half the width is the scale: width 3 gives radius 1.5. Height
    // and depth play no part. The orientation turns the sphere, and the translation is then
    // written straight into the matrix.
    const float radius = p->width * 0.5f;
    Mat4::createScale(radius, radius, radius, &scale);
    model.multiply(scale);
    model.m[12] = p->position.x;
    model.m[13] = p->position.y;
    model.m[14] = p->position.z;
    Mat4 turn;
    Mat4::createRotation(backward, p->textureRotation, &turn);
    for (size_t j = 0; j < perSphere; ++j) {
      const VertexInfo& t = templateVertices_[j];
      VertexInfo& v = vertices_[n * perSphere + j];
      model.transformPoint(t.position, &v.position);
      Vec3 uv;
      // As with the boxes, the texture rotation turns the coordinates about (0, 0) and is separate
      // from the orientation in the model matrix.
      turn.transformVector(Vec3(t.uv.x, t.uv.y, 0), &uv);
      v.uv = Vec2(uv.x, uv.y);
      v.color = p->color;
    }
  }
  submit(renderer, transform, system, sphereIndices_.data(), n * perSphere, n * indicesPerSphere(), true);
}

PSRender* PSSphereRender::clone() {
  PSSphereRender* copy = create(textureFile_);
  if (!copy) return nullptr;
  PSRender::copyAttributesTo(copy);
  // Set before the copy's first render, when buildBuffers reads them to make its own template; the
  // arrays themselves aren't copied.
  copy->numberOfRings_ = numberOfRings_;
  copy->numberOfSegments_ = numberOfSegments_;
  return copy;
}

// ---- PSParticle3DModelRender ----

PSParticle3DModelRender::PSParticle3DModelRender() { appliesSystemRotation_ = true; }

// Balances the retain that render takes on each sprite in the pool.
PSParticle3DModelRender::~PSParticle3DModelRender() {
  for (Sprite3D* sprite : sprites_) sprite->release();
}

// Stores the two names only. The models are loaded by the first render call that finds the
// renderer visible.
PSParticle3DModelRender* PSParticle3DModelRender::create(const std::string& modelFile, const std::string& textureFile) {
  auto* render = new (std::nothrow) PSParticle3DModelRender();
  if (!render) return nullptr;
  render->modelFile_ = modelFile;
  render->modelTextureFile_ = textureFile;
  return render;
}

PSRender* PSParticle3DModelRender::clone() {
  PSParticle3DModelRender* copy = create(modelFile_, modelTextureFile_);
  if (copy) PSRender::copyAttributesTo(copy);
  return copy;
}

// Gives the i-th live particle the i-th sprite of the pool, so a sprite may show a different
// particle from one frame to the next. Size, turn, position and colour are therefore set again
// each time.
void PSParticle3DModelRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  if (!visible_ || !system) return;
  auto* blending = dynamic_cast<BlendProtocol*>(system);
  if (sprites_.empty()) {
    // Makes the pool once, with up to one sprite per quota slot. Sprites that fail to load are
    // left out, so the pool can be smaller than the quota.
    for (unsigned int i = 0; i < system->getParticleQuota(); ++i) {
      Sprite3D* sprite = Sprite3D::create(modelFile_);
      if (!sprite) continue;
      sprite->setTexture(modelTextureFile_);
      if (blending) sprite->setBlendFunc(blending->getBlendFunc());
      sprite->setCullFaceEnabled(false);
      // The pool keeps raw pointers across frames, so it needs a reference of its own to each
      // sprite.
      sprite->retain();
      sprites_.push_back(sprite);
    }
    if (sprites_.empty()) {
      // Nothing loads: hidden until the system starts again.
      visible_ = false;
      return;
    }
    // All sprites come from the same model file, so the first one's box gives the extent for the
    // whole pool.
    const AABB& box = sprites_[0]->getAABB();
    spriteSize_ = box._max - box._min;
  }
  Quaternion q;
  // Only the rotation is taken from the system's transform; the particle positions go into the
  // matrix unchanged.
  transform.getRotation(&q);
  const std::vector<int>& systemFlags = system->getCameraFlags();
  // Turns a wanted size into a scale: width 2 with a model 4 wide gives 0.5. A model with no
  // extent along an axis uses the size itself, which avoids dividing by zero.
  auto ratio = [](float size, float extent) { return extent != 0.0f ? size / extent : size; };
  // Expects 0 to 1 and cuts off the fraction, so 0.5 gives 127. Larger values wrap instead of
  // clamping: 2.0 gives 510, which becomes 254.
  auto channel = [](float c) { return static_cast<uint8_t>(static_cast<int>(c * 255.0f) & 0xFF); };
  size_t i = 0;
  for (Particle3D* base : system->getParticlePool().getActiveList()) {
    // The pool may be smaller than the number of live particles; those left over are not drawn.
    if (i >= sprites_.size()) break;
    auto* p = static_cast<PSParticle3D*>(base);
    Sprite3D* sprite = sprites_[i++];
    // The particle's own orientation applies first and the system's rotation on top of it.
    Quaternion turn = q;
    turn.multiply(p->orientation);
    Mat4 matrix, scale;
    Mat4::createRotation(turn, &matrix);
    Mat4::createScale(ratio(p->width, spriteSize_.x), ratio(p->height, spriteSize_.y),
                      ratio(p->depth, spriteSize_.z), &scale);
    matrix.multiply(scale);
    matrix.m[12] = p->position.x;
    matrix.m[13] = p->position.y;
    matrix.m[14] = p->position.z;
    const std::vector<int>& spriteFlags = sprite->getCameraFlags();
    // Added once: the sprite's list keeps its own first flag, so comparing first entries
    // alone would append the flag again every frame.
    if (!systemFlags.empty() &&
        std::find(spriteFlags.begin(), spriteFlags.end(), systemFlags.front()) == spriteFlags.end())
      sprite->addCameraMask(systemFlags.front(), true);
    sprite->setColor(Color3B(channel(p->color.x), channel(p->color.y), channel(p->color.z)));
    sprite->setOpacity(channel(p->color.w));
    // The sprites are not added to a scene node here, so each one is visited directly with its
    // finished matrix.
    sprite->visit(renderer, matrix, 3);
  }
}

}  // namespace ge
