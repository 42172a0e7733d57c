/*
 * Draws the live particles of a 3D particle system, either as camera-facing quads gathered into
 * one mesh command or as one model sprite per particle. Both kinds walk the pool's active list in
 * order and build their buffers or sprites at the first draw, sized from the system's quota, then
 * reuse them. The quad path runs from particles to a vertex array, to the vertex buffer, to a
 * command queued on the renderer; the model path gives each sprite a matrix and lets it draw
 * itself. Blend, culling and depth settings sit in a counted state block that two renderers may
 * share.
 */
#include "engine/particle3d/Particle3DRender.h"

#include <GL/gl.h>

#include <new>

#include "engine/2d/Camera.h"
#include "engine/3d/AABB.h"
#include "engine/3d/Sprite3D.h"
#include "engine/particle3d/ParticleSystem3D.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/MeshCommand.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace ge {

// ---- Particle3DRender ----

Particle3DRender::Particle3DRender() {
  // The reference retained here is given back in the destructor, or earlier when copyAttributesTo
  // swaps in another renderer's block. Creation may yield nothing, so the setters test for null.
  stateBlock_ = RenderState::StateBlock::create();
  if (stateBlock_) {
    stateBlock_->retain();
    stateBlock_->setCullFace(false);
    stateBlock_->setCullFaceSide(GL_BACK);
    // The block starts with the depth test off although depthTest_ starts true; a setter call or
    // initQuadRender later brings the block into line with the flags.
    stateBlock_->setDepthTest(false);
    stateBlock_->setDepthWrite(false);
    stateBlock_->setBlend(true);
  }
}

Particle3DRender::~Particle3DRender() {
  if (stateBlock_) stateBlock_->release();
}

void Particle3DRender::setDepthTest(bool on) {
  // The flag is stored beside the block so that initQuadRender can apply it again and the getter
  // answers without a block.
  depthTest_ = on;
  if (stateBlock_) stateBlock_->setDepthTest(on);
}

void Particle3DRender::setDepthWrite(bool on) {
  depthWrite_ = on;
  if (stateBlock_) stateBlock_->setDepthWrite(on);
}

void Particle3DRender::setBlendFunc(const BlendFunc& blendFunc) {
  if (stateBlock_) stateBlock_->setBlendFunc(blendFunc.src, blendFunc.dst);
}

void Particle3DRender::copyAttributesTo(Particle3DRender* target) {
  if (!target || target == this) return;
  // The block is shared, not copied: a later depth or blend change through either renderer acts on
  // both, while the flags remain separate copies. If this renderer has no block, the target ends
  // up without one too.
  if (stateBlock_) stateBlock_->retain();
  if (target->stateBlock_) target->stateBlock_->release();
  target->stateBlock_ = stateBlock_;
  target->visible_ = visible_;
  target->rendererScale_ = rendererScale_;
  target->depthTest_ = depthTest_;
  target->depthWrite_ = depthWrite_;
}

// ---- Particle3DQuadRender ----

Particle3DQuadRender* Particle3DQuadRender::create(const std::string& textureFile) {
  auto* render = new (std::nothrow) Particle3DQuadRender();
  if (!render) return nullptr;
  render->initQuadRender(textureFile);
  // The caller receives an autoreleased object and must retain it to keep it, as
  // ParticleSystem3D::setRender does.
  render->autorelease();
  return render;
}

Particle3DQuadRender::~Particle3DQuadRender() {
  // The mesh command is owned outright and deleted; the other three are counted and give back the
  // one reference taken when they were made.
  delete meshCommand_;
  if (programState_) programState_->release();
  if (vertexBuffer_) vertexBuffer_->release();
  if (indexBuffer_) indexBuffer_->release();
}

// Starts from the colour-only program and switches to the textured one only once the image has
// loaded, so a missing file still gives plain coloured quads.
bool Particle3DQuadRender::initQuadRender(const std::string& textureFile) {
  GLProgramCache* programs = GLProgramCache::getInstance();
  GLProgram* program = programs->getGLProgram("Shader3DParticleColor");
  if (!textureFile.empty()) {
    if (TextureCache* cache = linkedTextureCache()) {
      texture_ = cache->addImage(textureFile);
      if (texture_) program = programs->getGLProgram("Shader3DParticleTexture");
    }
  }
  if (programState_) programState_->release();
  programState_ = GLProgramState::create(program);
  if (programState_) {
    programState_->retain();
    // The offsets mirror Vertex: 12 bytes of position, 8 of texture coordinate, 12 unused, then
    // colour at 32. Moving a field means changing them here as well, since the static_assert
    // checks only the total size.
    programState_->setVertexAttribPointer("a_position", 3, GL_FLOAT, false, sizeof(Vertex),
                                          reinterpret_cast<const void*>(0));
    programState_->setVertexAttribPointer("a_texCoord", 2, GL_FLOAT, false, sizeof(Vertex),
                                          reinterpret_cast<const void*>(12));
    programState_->setVertexAttribPointer("a_color", 4, GL_FLOAT, false, sizeof(Vertex),
                                          reinterpret_cast<const void*>(32));
  }
  if (!meshCommand_) meshCommand_ = new MeshCommand();
  meshCommand_->setTransparent(true);
  meshCommand_->setSkipBatching(true);
  if (stateBlock_) {
    stateBlock_->setDepthTest(depthTest_);
    stateBlock_->setDepthWrite(depthWrite_);
    stateBlock_->setCullFace(true);
    stateBlock_->setCullFaceSide(GL_BACK);
  }
  return true;
}

void Particle3DQuadRender::render(Renderer* renderer, const Mat4& transform,
                                  ParticleSystem3D* system) {
  if (!visible_ || !system) return;
  const ParticlePool::List& active = system->getParticlePool().getActiveList();
  if (active.empty()) return;

  // The quota at this moment fixes the buffer sizes: 100 particles give 400 vertices and 600
  // indices. If only one buffer can be made it is kept, and the next draw tries the missing one
  // again.
  if (!vertexBuffer_ || !indexBuffer_) {
    const int quota = static_cast<int>(system->getParticleQuota());
    VertexBuffer* vb = vertexBuffer_ ? vertexBuffer_
                                     : VertexBuffer::create(sizeof(Vertex), 4 * quota, GL_STATIC_DRAW);
    if (vb && vb != vertexBuffer_) {
      vb->retain();
      vertexBuffer_ = vb;
    }
    IndexBuffer* ib = indexBuffer_ ? indexBuffer_
                                   : IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16,
                                                         6 * quota, GL_STATIC_DRAW);
    if (ib && ib != indexBuffer_) {
      ib->retain();
      indexBuffer_ = ib;
    }
    if (!vertexBuffer_ || !indexBuffer_) return;
  }

  // Never more quads than the buffers were sized for.
  const size_t capacity = static_cast<size_t>(vertexBuffer_->getVertexNumber()) / 4;
  const size_t count = std::min(active.size(), capacity);
  if (count == 0) return;
  // The indices of quad k depend on k only: only a grown tail is written.
  if (indices_.size() < 6 * count) {
    // With 24 indices held and 6 quads needed, k starts at 4 and fills indices 24 to 35; quad 4
    // uses vertices 16 to 19.
    size_t k = indices_.size() / 6;
    indices_.resize(6 * count);
    for (; k < count; ++k) {
      unsigned short* idx = &indices_[6 * k];
      // With the quota capped at 16383, the last quad has k = 16382, base 65528 and highest index
      // 65531, so the cast loses nothing.
      const auto base = static_cast<unsigned short>(4 * k);
      // Vertices 0 to 3 are lower left, lower right, upper left and upper right. Both triangles,
      // 0-1-3 and 0-3-2, run counter-clockwise as the camera sees them, which keeps them from
      // being culled under GL's default winding.
      idx[0] = base;
      idx[1] = static_cast<unsigned short>(base + 1);
      idx[2] = static_cast<unsigned short>(base + 3);
      idx[3] = base;
      idx[4] = static_cast<unsigned short>(base + 3);
      idx[5] = static_cast<unsigned short>(base + 2);
    }
  }
  // Also shrinks the list when fewer particles live than before, because its size is the index
  // count given to the mesh command.
  indices_.resize(6 * count);
  vertices_.resize(4 * count);

  // Without a visiting camera the quads lie in the XY plane. With one, the first two columns of
  // its world matrix supply the right and up directions, so the quads lie parallel to the camera's
  // plane.
  Vec3 right(1, 0, 0), up(0, 1, 0);
  Mat4 view;
  if (const Camera* camera = Camera::getVisitingCamera()) {
    const Mat4 world = camera->getNodeToWorldTransform();
    right = Vec3(world.m[0], world.m[1], world.m[2]);
    up = Vec3(world.m[4], world.m[5], world.m[6]);
    view = world.getInversed();
  }

  Vertex* v = vertices_.data();
  size_t k = 0;
  // A second iterator runs ahead and asks its particles' first cache line (all this loop
  // reads) into the cache.
  auto ahead = active.begin();
  for (int d = 0; d < ParticlePool::kPrefetchDistance && ahead != active.end(); ++d, ++ahead)
    __builtin_prefetch(*ahead);
  // Bounding the loop by k is enough: count never exceeds the active list's size, so the iterator
  // is not read past the end.
  for (auto it = active.begin(); k < count; ++it, ++k, v += 4) {
    if (ahead != active.end()) {
      __builtin_prefetch(*ahead);
      ++ahead;
    }
    const Particle3D* p = *it;
    // Half extents: a particle 2 wide at x = 5, with right = (1, 0, 0), gets its corners at x = 4
    // and x = 6.
    const Vec3 hr = right * (p->width * 0.5f);
    const Vec3 hu = up * (p->height * 0.5f);
    // p - hr - hu and so on, summed left to right.
    const Vec3 west = p->position - hr;
    const Vec3 east = p->position + hr;
    v[0].position = west - hu;
    v[1].position = east - hu;
    v[2].position = west + hu;
    v[3].position = east + hu;
    v[0].u = v[2].u = p->uvLeftBottom.x;
    v[1].u = v[3].u = p->uvRightTop.x;
    v[0].v = v[1].v = p->uvLeftBottom.y;
    v[2].v = v[3].v = p->uvRightTop.y;
    for (int c = 0; c < 4; ++c) {
      v[c].r = p->color.x;
      v[c].g = p->color.y;
      v[c].b = p->color.z;
      v[c].a = p->color.w;
    }
  }
  vertexBuffer_->updateVertices(vertices_.data(), static_cast<int>(vertices_.size()), 0);
  // The uploaded count never falls. Going from 10 quads to 4 and back to 7 sends nothing, as 60
  // indices are already there; 12 quads then send only indices 60 to 71.
  if (indices_.size() > uploadedIndices_) {
    indexBuffer_->updateIndices(indices_.data() + uploadedIndices_,
                                static_cast<int>(indices_.size() - uploadedIndices_),
                                static_cast<int>(uploadedIndices_));
    uploadedIndices_ = indices_.size();
  }

  // This is the view-space z of the node's origin, one depth for the whole system. It is negative
  // in front of the camera, so the command receives it negated, as a distance.
  const float depth = view.m[2] * transform.m[12] + view.m[6] * transform.m[13] +
                      view.m[10] * transform.m[14] + view.m[14];
  meshCommand_->init(-depth, texture_ ? texture_->getName() : 0, programState_, stateBlock_,
                     vertexBuffer_->getVBO(), indexBuffer_->getVBO(), GL_TRIANGLES,
                     GL_UNSIGNED_SHORT, static_cast<ssize_t>(indices_.size()), transform, 0);
  if (programState_) programState_->setUniformVec4("u_color", Vec4(1, 1, 1, 1));
  if (renderer) renderer->addCommand(meshCommand_);
}

// ---- Particle3DModelRender ----

Particle3DModelRender* Particle3DModelRender::create(const std::string& modelFile,
                                                     const std::string& textureFile) {
  auto* render = new (std::nothrow) Particle3DModelRender();
  if (!render) return nullptr;
  render->modelFile_ = modelFile;
  render->textureFile_ = textureFile;
  return render;
}

Particle3DModelRender::~Particle3DModelRender() {
  for (Sprite3D* model : models_) model->release();
}

void Particle3DModelRender::render(Renderer* renderer, const Mat4& transform,
                                   ParticleSystem3D* system) {
  if (!visible_ || !system) return;
  // Sprites that cannot be created are skipped, so the list may be shorter than the quota; if it
  // stays empty, the next draw tries again.
  if (models_.empty()) {
    const unsigned int quota = system->getParticleQuota();
    for (unsigned int i = 0; i < quota; ++i) {
      Sprite3D* model = Sprite3D::create(modelFile_);
      if (!model) continue;
      model->setTexture(textureFile_);
      model->retain();
      models_.push_back(model);
    }
    if (!models_.empty()) {
      Vec3 corners[8];
      models_[0]->getAABB().getCorners(corners);
      // All sprites come from the same file, so the first one's box measures the size for all of
      // them.
      modelSize_ = corners[3] - corners[6];
    }
    if (models_.empty()) return;
  }
  Quaternion rotation;
  transform.getRotation(&rotation);
  const ParticlePool::List& active = system->getParticlePool().getActiveList();
  const std::vector<Particle3D*> particles(active.begin(), active.end());
  const size_t count = std::min(particles.size(), models_.size());
  for (size_t k = 0; k < count; ++k) {
    const Particle3D* p = particles[k];
    // The node's rotation comes first in the product, so the particle's orientation is applied
    // inside the node's frame.
    Quaternion q = rotation;
    q.multiply(p->orientation);
    Mat4 rot, scale;
    Mat4::createRotation(q, &rot);
    // A particle 2 wide on a model 4 wide gives a factor of 0.5. For a model flat on an axis, the
    // particle's size itself is the factor, which avoids dividing by zero.
    auto ratio = [](float size, float model) { return model != 0.0f ? size / model : size; };
    Mat4::createScale(ratio(p->width, modelSize_.x), ratio(p->height, modelSize_.y),
                      ratio(p->depth, modelSize_.z), &scale);
    Mat4 m = rot;
    m.multiply(scale);
    // The position goes straight into the translation column, so the node's transform contributes
    // its rotation only.
    m.m[12] = p->position.x;
    m.m[13] = p->position.y;
    m.m[14] = p->position.z;
    models_[k]->draw(renderer, m, 0);
  }
}

}  // namespace ge
