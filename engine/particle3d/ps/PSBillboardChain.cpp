/*
 * Keeps a set of chains of points and draws them as camera-facing strips with a single mesh
 * command; the ribbon trail built on it lets chains follow moving nodes. All chains share one
 * element array, cut into equal blocks that each work as a ring with a head and a tail. Changes
 * only set dirty flags, and render() then recreates the buffers if needed, recomputes vertices and
 * indices, and queues the command. A trail's frameUpdate() fades the elements and moves the heads
 * before that. Resizing empties every chain, so the contents have to be added again afterwards.
 */
#include "engine/particle3d/ps/PSBillboardChain.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "engine/2d/Camera.h"
#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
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

// initRendering() passes the attribute offsets 0, 12 and 32 as plain numbers, so a change to
// Vertex must be matched there. The colour's four floats fill bytes 32 to 47.
static_assert(sizeof(PSBillboardChain::Vertex) == 48, "chain vertex layout");
static_assert(offsetof(PSBillboardChain::Vertex, colour) == 32, "chain vertex layout");

namespace {
constexpr unsigned int kPsChainStaticDraw = 0x88E4;  // GL_STATIC_DRAW
// Each element slot is given room for six indices, the two triangles that join it to the next
// slot.
constexpr size_t kPsChainMaxSlots = PSBillboardChain::kMaxIndices / 6;
}  // namespace

// ---- PSBillboardChain ----

PSBillboardChain::PSBillboardChain(const std::string& /*name*/, const std::string& texFile, size_t maxElements,
                                   size_t numberOfChains, bool useTextureCoords, bool useColours, bool dynamic)
    : maxElements_(std::max<size_t>(1, maxElements)),
      chainCount_(numberOfChains),
      useTextureCoords_(useTextureCoords),
      useVertexColours_(useColours),
      dynamic_(dynamic) {
  // Elements per chain are cut first, and chains only if one element each is still too much. If
  // the limit were 1000 slots, 100 chains of 20 would become 100 chains of 10, and 1500 chains
  // would become 1000 chains of 1.
  if (chainCount_ > 0 && maxElements_ * chainCount_ > kPsChainMaxSlots) {
    maxElements_ = std::max<size_t>(1, kPsChainMaxSlots / chainCount_);
    chainCount_ = std::min(chainCount_, kPsChainMaxSlots / maxElements_);
  }
  stateBlock_ = RenderState::StateBlock::create();
  if (stateBlock_) {
    stateBlock_->retain();
    stateBlock_->setCullFace(false);
    stateBlock_->setCullFaceSide(GL_BACK);
    stateBlock_->setDepthTest(false);
    stateBlock_->setDepthWrite(false);
    stateBlock_->setBlend(true);
  }
  PSBillboardChain::resizeChains();
  initRendering(texFile);
}

PSBillboardChain::~PSBillboardChain() {
  delete meshCommand_;
  if (stateBlock_) stateBlock_->release();
  if (glProgramState_) glProgramState_->release();
  if (vertexBuffer_) vertexBuffer_->release();
  if (indexBuffer_) indexBuffer_->release();
}

void PSBillboardChain::initRendering(const std::string& texFile) {
  GLProgramCache* programs = GLProgramCache::getInstance();
  // The colour-only program is the fallback; the textured one is chosen only once a texture has
  // really been loaded.
  GLProgram* program = programs->getGLProgram("Shader3DParticleColor");
  if (!texFile.empty()) {
    if (TextureCache* cache = linkedTextureCache()) {
      if (Texture2D* texture = cache->addImage(texFile)) {
        texture_ = texture;
        program = programs->getGLProgram("Shader3DParticleTexture");
      }
    }
  }
  glProgramState_ = program ? GLProgramState::create(program) : nullptr;
  if (glProgramState_) {
    glProgramState_->retain();
    const auto stride = static_cast<int>(sizeof(Vertex));
    glProgramState_->setVertexAttribPointer("a_position", 3, GL_FLOAT, false, stride, reinterpret_cast<const void*>(0));
    glProgramState_->setVertexAttribPointer("a_texCoord", 2, GL_FLOAT, false, stride, reinterpret_cast<const void*>(12));
    glProgramState_->setVertexAttribPointer("a_color", 4, GL_FLOAT, false, stride, reinterpret_cast<const void*>(32));
  }
  meshCommand_ = new (std::nothrow) MeshCommand();
  if (meshCommand_) {
    meshCommand_->setTransparent(true);
    meshCommand_->setSkipBatching(true);
  }
  // These values replace the ones the constructor set just before: depth test and back-face
  // culling end up on, depth writing stays off and blending stays on.
  if (stateBlock_) {
    stateBlock_->setDepthTest(true);
    stateBlock_->setDepthWrite(false);
    stateBlock_->setCullFaceSide(GL_BACK);
    stateBlock_->setCullFace(true);
  }
}

size_t PSBillboardChain::fittingChains(size_t elements) const {
  // Raising the count to at least 1 avoids a division by zero.
  return kPsChainMaxSlots / std::max<size_t>(1, elements);
}

void PSBillboardChain::setMaxElements(size_t maxElements) {
  maxElements = std::max<size_t>(1, maxElements);
  // Here the chain count is fixed and the element count gives way, the counterpart to
  // setChainCount().
  if (chainCount_ > 0) maxElements = std::min(maxElements, std::max<size_t>(1, kPsChainMaxSlots / chainCount_));
  maxElements_ = maxElements;
  resizeChains();
  indexContentDirty_ = vertexContentDirty_ = buffersDirty_ = true;
}

void PSBillboardChain::setChainCount(size_t count) {
  if (count > 0 && maxElements_ * count > kPsChainMaxSlots) {
    // The element count gives way first, then the chain count.
    maxElements_ = std::max<size_t>(1, kPsChainMaxSlots / count);
    // This lowers the count only when it exceeds the slot limit itself; otherwise the division
    // above has already made the product fit.
    count = std::min(count, fittingChains(maxElements_));
  }
  chainCount_ = count;
  resizeChains();
  indexContentDirty_ = vertexContentDirty_ = buffersDirty_ = true;
}

void PSBillboardChain::setUseTextureCoords(bool use) {
  useTextureCoords_ = use;
  // Switching the attribute discards the buffers too, so the next draw creates and fills them
  // anew.
  vertexLayoutDirty_ = buffersDirty_ = indexContentDirty_ = vertexContentDirty_ = true;
}

void PSBillboardChain::setTexCoordDirection(TexCoordDirection direction) {
  texCoordDirection_ = direction;
  vertexContentDirty_ = true;
}

void PSBillboardChain::setTexCoordRange(float start, float end) {
  texCoordRange_[0] = start;
  texCoordRange_[1] = end;
  vertexContentDirty_ = true;
}

void PSBillboardChain::setUseVertexColours(bool use) {
  useVertexColours_ = use;
  vertexLayoutDirty_ = buffersDirty_ = indexContentDirty_ = vertexContentDirty_ = true;
}

void PSBillboardChain::setDynamic(bool dynamic) {
  dynamic_ = dynamic;
  buffersDirty_ = indexContentDirty_ = vertexContentDirty_ = true;
}

void PSBillboardChain::resizeChains() {
  // Old elements are wiped, not carried over, because a new block size moves the start of every
  // chain but the first.
  elements_.assign(maxElements_ * chainCount_, Element());
  segments_.resize(chainCount_);
  for (size_t i = 0; i < chainCount_; ++i) {
    segments_[i].start = i * maxElements_;
    // Head and tail are positions inside the chain's own block; adding start gives the index into
    // elements_.
    segments_[i].head = segments_[i].tail = SEGMENT_EMPTY;
  }
}

void PSBillboardChain::addElement(size_t chainIndex, const Element& element) {
  if (chainIndex >= chainCount_) return;
  ChainSegment& seg = segments_[chainIndex];
  if (seg.head == SEGMENT_EMPTY) {
    // The ring grows downwards, so the head is the newest element. With 4 slots the first element
    // goes to slot 3 and the next ones to 2, 1 and 0.
    seg.tail = seg.head = maxElements_ - 1;
  } else {
    seg.head = seg.head == 0 ? maxElements_ - 1 : seg.head - 1;
    // The head has run into the tail, so the chain is full and the oldest element is dropped. In a
    // 4-slot chain the fifth element takes slot 3 and the tail steps back to 2.
    if (seg.head == seg.tail) seg.tail = seg.tail == 0 ? maxElements_ - 1 : seg.tail - 1;
  }
  elements_[seg.start + seg.head] = element;
  vertexContentDirty_ = boundsDirty_ = indexContentDirty_ = true;
}

void PSBillboardChain::removeTailElement(size_t chainIndex) {
  if (chainIndex >= chainCount_) return;
  ChainSegment& seg = segments_[chainIndex];
  if (seg.head == SEGMENT_EMPTY) return;
  // Removing the last remaining element must mark the chain empty, since an equal head and tail
  // otherwise means one element.
  if (seg.head == seg.tail)
    seg.head = seg.tail = SEGMENT_EMPTY;
  else
    seg.tail = seg.tail == 0 ? maxElements_ - 1 : seg.tail - 1;
  vertexContentDirty_ = boundsDirty_ = indexContentDirty_ = true;
}

void PSBillboardChain::updateElement(size_t chainIndex, size_t elementIndex, const Element& element) {
  if (chainIndex >= chainCount_) return;
  // On an empty chain head is SEGMENT_EMPTY; the sum wraps and stays within the chain.
  const ChainSegment& seg = segments_[chainIndex];
  elements_[seg.start + (seg.head + elementIndex) % maxElements_] = element;
  // The indices stay valid because only the element's content changes, not which slots are joined.
  vertexContentDirty_ = boundsDirty_ = true;
}

const PSBillboardChain::Element& PSBillboardChain::getElement(size_t chainIndex, size_t elementIndex) const {
  // An index out of range yields this shared default element. Otherwise the reference points into
  // elements_, so it does not survive a resize.
  static const Element kNoElement;
  if (chainIndex >= chainCount_) return kNoElement;
  const ChainSegment& seg = segments_[chainIndex];
  return elements_[seg.start + (seg.head + elementIndex) % maxElements_];
}

size_t PSBillboardChain::getElementCount(size_t chainIndex) const {
  if (chainIndex >= chainCount_) return 0;
  const ChainSegment& seg = segments_[chainIndex];
  if (seg.head == SEGMENT_EMPTY) return 0;
  // The first case is a ring that wraps. With 10 slots, head 8 and tail 1 the count is 1 - 8 + 1 +
  // 10 = 4, for slots 8, 9, 0 and 1. The unsigned arithmetic may pass below zero on the way but
  // still ends at the right value.
  return seg.tail < seg.head ? seg.tail - seg.head + 1 + maxElements_ : seg.tail - seg.head + 1;
}

void PSBillboardChain::clearChain(size_t chainIndex) {
  if (chainIndex >= chainCount_) return;
  // The elements themselves stay in place; drawing goes by head and tail, so they are simply no
  // longer reached.
  segments_[chainIndex].head = segments_[chainIndex].tail = SEGMENT_EMPTY;
  vertexContentDirty_ = boundsDirty_ = indexContentDirty_ = true;
}

void PSBillboardChain::clearAllChains() {
  for (size_t i = 0; i < chainCount_; ++i) clearChain(i);
}

void PSBillboardChain::rebuildBuffers() {
  if (!buffersDirty_) return;
  if (vertexBuffer_) vertexBuffer_->release();
  if (indexBuffer_) indexBuffer_->release();
  vertexBuffer_ = nullptr;
  indexBuffer_ = nullptr;
  const size_t slots = elements_.size();
  // Every slot owns two vertices, the two edges of the strip, whether or not it is in use.
  vertices_.assign(2 * slots, Vertex());
  indices_.assign(6 * slots, 0);
  writtenIndices_ = 0;
  // With no slots there is nothing to create, and this counts as done; render() then stops at its
  // check for empty vertices.
  if (slots == 0) {
    buffersDirty_ = false;
    return;
  }
  vertexBuffer_ = VertexBuffer::create(sizeof(Vertex), static_cast<int>(2 * slots), kPsChainStaticDraw);
  indexBuffer_ = IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, static_cast<int>(6 * slots),
                                     kPsChainStaticDraw);
  if (vertexBuffer_) vertexBuffer_->retain();
  if (indexBuffer_) indexBuffer_->retain();
  // Tried again at the next draw when either could not be made.
  buffersDirty_ = !vertexBuffer_ || !indexBuffer_;
  // New buffers hold no data yet, so both contents have to be written even if the chains did not
  // change.
  indexContentDirty_ = vertexContentDirty_ = true;
}

void PSBillboardChain::updateIndices() {
  rebuildBuffers();
  if (!indexContentDirty_ || buffersDirty_) return;
  size_t w = 0;
  for (size_t c = 0; c < chainCount_; ++c) {
    const ChainSegment& seg = segments_[c];
    // A strip needs at least two elements, so empty and single-element chains add no indices.
    if (seg.head == SEGMENT_EMPTY || seg.head == seg.tail) continue;
    size_t e = seg.head;
    // The loop stops before the tail because each step joins a slot to its successor: 10 elements
    // give 9 quads and 54 indices.
    while (e != seg.tail && w + 6 <= indices_.size()) {
      const size_t next = (e + 1) % maxElements_;
      const auto b = static_cast<unsigned short>(2 * (seg.start + e));
      const auto n = static_cast<unsigned short>(2 * (seg.start + next));
      // Two triangles cover the quad between the slots. For absolute slots 3 and 4, b is 6 and n
      // is 8, which gives 6, 7, 8 and 7, 9, 8.
      const unsigned short six[6] = {b, static_cast<unsigned short>(b + 1), n, static_cast<unsigned short>(b + 1),
                                     static_cast<unsigned short>(n + 1), n};
      std::copy(six, six + 6, indices_.begin() + static_cast<std::ptrdiff_t>(w));
      w += 6;
      e = next;
    }
  }
  std::fill(indices_.begin() + static_cast<std::ptrdiff_t>(w), indices_.end(), 0);
  // render() draws just this many indices, so the zeroed rest need not be uploaded.
  writtenIndices_ = w;
  if (indexBuffer_ && w > 0) indexBuffer_->updateIndices(indices_.data(), static_cast<int>(w), 0);
  indexContentDirty_ = false;
}

void PSBillboardChain::updateVertices(const Mat4& camera) {
  rebuildBuffers();
  if (!vertexContentDirty_ || buffersDirty_) return;
  std::fill(vertices_.begin(), vertices_.end(), Vertex());
  // The translation part of the camera's node-to-world matrix is the eye position.
  const Vec3 eye(camera.m[12], camera.m[13], camera.m[14]);
  for (size_t c = 0; c < chainCount_; ++c) {
    const ChainSegment& seg = segments_[c];
    if (seg.head == SEGMENT_EMPTY || seg.head == seg.tail) continue;
    size_t e = seg.head;
    while (true) {
      const Element& el = elements_[seg.start + e];
      const size_t next = (e + 1) % maxElements_;
      const size_t prev = e == 0 ? maxElements_ - 1 : e - 1;
      Vec3 tangent;
      // The end elements have one neighbour and use the direction to or from it; those between use
      // the line through both neighbours, which smooths the bends. All tangents point from head to
      // tail, so the two edges do not swap sides along the strip.
      if (e == seg.head)
        tangent = elements_[seg.start + next].position - el.position;
      else if (e == seg.tail)
        tangent = el.position - elements_[seg.start + prev].position;
      else
        tangent = elements_[seg.start + next].position - elements_[seg.start + prev].position;
      Vec3 offset;
      // This vector is perpendicular to both the strip and the line of sight, which turns the
      // strip's flat side to the camera. A width of 10 puts the edges 5 units either side of the
      // element.
      Vec3::cross(tangent, eye - el.position, &offset);
      offset.normalize();
      offset = offset * (el.width * 0.5f);
      const size_t b = 2 * (seg.start + e);
      Vertex& v0 = vertices_[b];
      Vertex& v1 = vertices_[b + 1];
      v0.position = el.position - offset;
      v1.position = el.position + offset;
      if (useVertexColours_) v0.colour = v1.colour = el.colour;
      if (useTextureCoords_) {
        // TCD_U runs the element's coordinate along u and spreads the range across the width in v;
        // the other direction swaps the two.
        if (texCoordDirection_ == TCD_U) {
          v0.uv = Vec2(el.texCoord, texCoordRange_[0]);
          v1.uv = Vec2(el.texCoord, texCoordRange_[1]);
        } else {
          v0.uv = Vec2(texCoordRange_[0], el.texCoord);
          v1.uv = Vec2(texCoordRange_[1], el.texCoord);
        }
      }
      // The test sits at the end so that the tail gets its vertices too, unlike the loop in
      // updateIndices().
      if (e == seg.tail) break;
      e = next;
    }
  }
  if (vertexBuffer_ && !vertices_.empty())
    vertexBuffer_->updateVertices(vertices_.data(), static_cast<int>(vertices_.size()), 0);
  vertexContentDirty_ = false;
}

void PSBillboardChain::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  Mat4 camera;
  if (const Camera* visiting = Camera::getVisitingCamera()) camera = visiting->getNodeToWorldTransform();
  if (segments_.empty()) return;
  updateVertices(camera);
  updateIndices();
  // The buffers are dereferenced below, so a failed creation has to end the draw here; the dirty
  // flag makes the next draw try again.
  if (buffersDirty_ || vertices_.empty() || writtenIndices_ == 0 || !meshCommand_) return;
  if (stateBlock_) {
    // The blend function is read from the system at every draw, so it replaces one given earlier
    // through setBlendFunc() when the system has its own.
    if (auto* blending = dynamic_cast<BlendProtocol*>(system)) {
      const BlendFunc& blend = blending->getBlendFunc();
      stateBlock_->setBlendFunc(blend.src, blend.dst);
    }
  }
  meshCommand_->init(0.0f, texture_ ? texture_->getName() : 0, glProgramState_, stateBlock_, vertexBuffer_->getVBO(),
                     indexBuffer_->getVBO(), GL_TRIANGLES, GL_UNSIGNED_SHORT, static_cast<ssize_t>(writtenIndices_),
                     transform, 8);
  meshCommand_->setTransparent(true);
  meshCommand_->setSkipBatching(true);
  if (glProgramState_) glProgramState_->setUniformVec4("u_color", Vec4(1, 1, 1, 1));
  if (renderer) renderer->addCommand(meshCommand_);
}

void PSBillboardChain::setDepthTest(bool on) {
  if (stateBlock_) stateBlock_->setDepthTest(on);
}

void PSBillboardChain::setDepthWrite(bool on) {
  if (stateBlock_) stateBlock_->setDepthWrite(on);
}

void PSBillboardChain::setBlendFunc(const BlendFunc& blendFunc) {
  if (stateBlock_) stateBlock_->setBlendFunc(blendFunc.src, blendFunc.dst);
}

// ---- PSRibbonTrail ----

PSRibbonTrail::PSRibbonTrail(const std::string& name, const std::string& texFile, size_t maxElements,
                             size_t numberOfChains, bool useTextureCoords, bool useColours)
    : PSBillboardChain(name, texFile, maxElements, 0, useTextureCoords, useColours, true) {
  // The base is built with no chains so that setChainCount() sees growth from 0; only then does it
  // put the chains on the free list and fill the per-chain settings.
  trailLength_ = 100.0f;
  recomputeElementLength();
  PSRibbonTrail::setChainCount(numberOfChains);
  setTexCoordDirection(TCD_V);
}

void PSRibbonTrail::recomputeElementLength() {
  // With a trail length of 100 and 20 elements a segment is 5 long. The square, 25, lets
  // updateTrail() compare distances without a root.
  elementLength_ = trailLength_ / static_cast<float>(maxElements_);
  squaredElementLength_ = elementLength_ * elementLength_;
}

void PSRibbonTrail::setMaxElements(size_t maxElements) {
  PSBillboardChain::setMaxElements(maxElements);
  recomputeElementLength();
  // The base call has emptied the chains, so each tracked node needs its starting elements again.
  resetAllTrails();
}

void PSRibbonTrail::setTrailLength(float length) {
  trailLength_ = length;
  recomputeElementLength();
}

void PSRibbonTrail::setChainCount(size_t count) {
  const size_t old = chainCount_;
  PSBillboardChain::setChainCount(count);
  // The base may have accepted fewer chains than asked for, and the lists must match what it
  // really holds.
  count = chainCount_;
  initialColours_.resize(count, Vec4(1, 1, 1, 1));
  colourChanges_.resize(count, Vec4(0, 0, 0, 0));
  initialWidths_.resize(count, 10.0f);
  widthChanges_.resize(count, 0.0f);
  if (count < old) {
    freeChains_.erase(std::remove_if(freeChains_.begin(), freeChains_.end(), [count](size_t c) { return c >= count; }),
                      freeChains_.end());
    // Tracked nodes whose chain is gone are no longer tracked.
    for (size_t i = nodes_.size(); i-- > 0;) {
      if (nodeChainIndices_[i] >= count) {
        nodeToChain_.erase(nodes_[i]);
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
        nodeChainIndices_.erase(nodeChainIndices_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  } else {
    // Inserting at the front leaves the lowest new index nearest the back, where trackNode() takes
    // from. Growing from 0 to 3 gives 2, 1, 0, so chain 0 is used first.
    for (size_t c = old; c < count; ++c) freeChains_.insert(freeChains_.begin(), c);
  }
  refreshNeedTimeUpdate();
  resetAllTrails();
}

void PSRibbonTrail::trackNode(Node* node) {
  // Nothing here retains the node, so it must be untracked before it is destroyed, as
  // frameUpdate() reads it on every call.
  if (!node || freeChains_.empty() || nodeToChain_.count(node)) return;
  const size_t chain = freeChains_.back();
  freeChains_.pop_back();
  nodeChainIndices_.push_back(chain);
  nodeToChain_[node] = chain;
  resetTrail(chain, node);
  nodes_.push_back(node);
}

void PSRibbonTrail::untrackNode(Node* node) {
  auto it = std::find(nodes_.begin(), nodes_.end(), node);
  if (it == nodes_.end()) return;
  const auto at = it - nodes_.begin();
  const size_t chain = nodeChainIndices_[static_cast<size_t>(at)];
  // The base version is called on purpose: the class's own clearChain() would restart the trail,
  // because the node is still listed at this point.
  PSBillboardChain::clearChain(chain);
  freeChains_.push_back(chain);
  nodes_.erase(it);
  nodeChainIndices_.erase(nodeChainIndices_.begin() + at);
  nodeToChain_.erase(node);
}

size_t PSRibbonTrail::getChainIndexOfNode(Node* node) {
  auto it = nodeToChain_.find(node);
  // SEGMENT_EMPTY also serves as the answer for a node that is not tracked.
  return it == nodeToChain_.end() ? SEGMENT_EMPTY : it->second;
}

void PSRibbonTrail::clearChain(size_t chainIndex) {
  PSBillboardChain::clearChain(chainIndex);
  // A chain with a tracked node does not stay empty but starts afresh at the node's current
  // position.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodeChainIndices_[i] == chainIndex) resetTrail(chainIndex, nodes_[i]);
}

void PSRibbonTrail::setInitialColour(size_t chainIndex, const Vec4& colour) {
  setInitialColour(chainIndex, colour.x, colour.y, colour.z, colour.w);
}

void PSRibbonTrail::setInitialColour(size_t chainIndex, float r, float g, float b, float a) {
  // Only elements added later take this colour; those already in the trail keep theirs.
  if (chainIndex < initialColours_.size()) initialColours_[chainIndex] = Vec4(r, g, b, a);
}

void PSRibbonTrail::setColourChange(size_t chainIndex, const Vec4& valuePerSecond) {
  setColourChange(chainIndex, valuePerSecond.x, valuePerSecond.y, valuePerSecond.z, valuePerSecond.w);
}

void PSRibbonTrail::setColourChange(size_t chainIndex, float r, float g, float b, float a) {
  if (chainIndex < colourChanges_.size()) colourChanges_[chainIndex] = Vec4(r, g, b, a);
  // The flag covers all chains together, so setting one chain's change to zero needs a fresh look
  // at the others.
  refreshNeedTimeUpdate();
}

void PSRibbonTrail::setInitialWidth(size_t chainIndex, float width) {
  if (chainIndex < initialWidths_.size()) initialWidths_[chainIndex] = width;
}

void PSRibbonTrail::setWidthChange(size_t chainIndex, float widthDeltaPerSecond) {
  if (chainIndex < widthChanges_.size()) widthChanges_[chainIndex] = widthDeltaPerSecond;
  refreshNeedTimeUpdate();
}

void PSRibbonTrail::refreshNeedTimeUpdate() {
  needTimeUpdate_ = false;
  for (size_t i = 0; i < chainCount_ && i < widthChanges_.size(); ++i) {
    const Vec4& c = colourChanges_[i];
    if (widthChanges_[i] != 0.0f || c.x != 0.0f || c.y != 0.0f || c.z != 0.0f || c.w != 0.0f) {
      needTimeUpdate_ = true;
      return;
    }
  }
}

Vec3 PSRibbonTrail::trackedPosition(Node* node) const {
  Vec3 position = node->getPosition3D();
  if (parentNode) parentNode->getWorldToNodeTransform().transformPoint(&position);
  return position;
}

void PSRibbonTrail::resetTrail(size_t chainIndex, Node* node) {
  if (chainIndex >= chainCount_ || !node) return;
  PSBillboardChain::clearChain(chainIndex);
  const Element e(trackedPosition(node), initialWidths_[chainIndex], 0.0f, initialColours_[chainIndex],
                  node->getRotationQuat());
  // Two equal elements are needed because updateTrail() moves the head while measuring from the
  // element behind it.
  addElement(chainIndex, e);
  addElement(chainIndex, e);
}

void PSRibbonTrail::resetAllTrails() {
  for (size_t i = 0; i < nodes_.size(); ++i) resetTrail(nodeChainIndices_[i], nodes_[i]);
}

void PSRibbonTrail::updateTrail(size_t chainIndex, Node* node) {
  if (chainIndex >= chainCount_ || !node) return;
  if (segments_[chainIndex].head == SEGMENT_EMPTY) resetTrail(chainIndex, node);
  const Vec3 newPosition = trackedPosition(node);
  // With a single slot the head would be its own neighbour, and a length of zero or one that is
  // not finite gives no usable step. The head then just follows the node.
  const bool segmentsUsable = maxElements_ >= 2 && elementLength_ > 0.0f && std::isfinite(elementLength_);
  // One pass per segment length to the node. A pin that cannot move (coordinates too
  // large for the segment length) or a distance of more than kMaxTrailPasses segments
  // would loop for ever or for seconds: the head then goes to the node at once.
  size_t passes = 0;
  bool done = false;
  while (!done) {
    const ChainSegment& seg = segments_[chainIndex];
    Element& headElement = elements_[seg.start + seg.head];
    const size_t nextIndex = (seg.head + 1) % maxElements_;
    const Element& nextElement = elements_[seg.start + nextIndex];
    // The distance is taken from the element behind the head, the last fixed point, since the head
    // itself floats with the node.
    Vec3 diff = newPosition - nextElement.position;
    const float sqlen = diff.lengthSquared();
    bool pass = segmentsUsable && sqlen >= squaredElementLength_ && passes < kMaxTrailPasses;
    Vec3 pin;
    if (pass) {
      // The old head is fixed exactly one segment from its neighbour and a new head is added at
      // the node. With length 5, neighbour at 0 and node at 12, the first pass fixes 5 and the
      // second 10, leaving points 0, 5, 10 and 12.
      pin = nextElement.position + diff * (elementLength_ / std::sqrt(sqlen));
      // At a coordinate near 1e9 neighbouring float values are 64 apart, so a step of 5 is rounded
      // away and the pin would stay put.
      pass = !(pin == nextElement.position);
    }
    if (pass) {
      ++passes;
      headElement.position = pin;
      const Vec3 pinned = headElement.position;
      addElement(chainIndex, Element(newPosition, initialWidths_[chainIndex], 0.0f, initialColours_[chainIndex],
                                     node->getRotationQuat()));
      diff = newPosition - pinned;
      done = diff.lengthSquared() <= squaredElementLength_;
    } else {
      headElement.position = newPosition;
      done = true;
    }
    const ChainSegment& now = segments_[chainIndex];
    // Once the ring is full, the tail's segment shrinks as the head's grows, which keeps the
    // trail's length steady. With length 5 and the head 2 beyond its neighbour, the tail is set 3
    // from its own.
    if (segmentsUsable && (now.tail + 1) % maxElements_ == now.head) {
      Element& tailElement = elements_[now.start + now.tail];
      const size_t prevIndex = now.tail == 0 ? maxElements_ - 1 : now.tail - 1;
      const Element& prevElement = elements_[now.start + prevIndex];
      const Vec3 span = tailElement.position - prevElement.position;
      // Squaring in double keeps long spans from overflowing, and the check below avoids dividing
      // by a span of almost zero.
      const double d = std::sqrt(double(span.x) * span.x + double(span.y) * span.y + double(span.z) * span.z);
      if (d > 1e-6)
        tailElement.position = prevElement.position + span * static_cast<float>((elementLength_ - diff.length()) / d);
    }
  }
  // The elements were changed through references, without updateElement(), so the flags must be
  // set here.
  vertexContentDirty_ = boundsDirty_ = true;
}

namespace {
// The fade clock: one for every ribbon trail of the process (main thread only).
float s_ribbonFadeClock = 0.0f;
}  // namespace

float PSRibbonTrail::getFadeClock() { return s_ribbonFadeClock; }
void PSRibbonTrail::TEST_resetFadeClock() { s_ribbonFadeClock = 0.0f; }

void PSRibbonTrail::frameUpdate(float dt) {
  if (needTimeUpdate_) {
    // Past half a second the elements fade by this call's time, not by the time gathered.
    if (s_ribbonFadeClock > 0.5f) {
      fadeElements(dt);
      s_ribbonFadeClock = 0.0f;
    }
    s_ribbonFadeClock += dt;
  }
  for (const auto& entry : nodeToChain_) updateTrail(entry.second, entry.first);
}

void PSRibbonTrail::fadeElements(float dt) {
  for (size_t c = 0; c < chainCount_; ++c) {
    const ChainSegment& seg = segments_[c];
    if (seg.head == SEGMENT_EMPTY || seg.head == seg.tail) continue;
    size_t e = seg.head;
    do {
      // Stepping before the first change spares the head, which keeps the initial colour and
      // width.
      e = (e + 1) % maxElements_;
      Element& el = elements_[seg.start + e];
      // Changes are subtracted, so positive values fade: width 10 with a change of 20 per second
      // and dt 0.016 becomes 9.68. Negative values widen the trail without an upper limit, whereas
      // colours are held between 0 and 1.
      el.width = std::max(el.width - widthChanges_[c] * dt, 0.0f);
      const Vec4& change = colourChanges_[c];
      el.colour = Vec4(el.colour.x - change.x * dt, el.colour.y - change.y * dt, el.colour.z - change.z * dt,
                       el.colour.w - change.w * dt);
      el.colour.x = std::min(std::max(el.colour.x, 0.0f), 1.0f);
      el.colour.y = std::min(std::max(el.colour.y, 0.0f), 1.0f);
      el.colour.z = std::min(std::max(el.colour.z, 0.0f), 1.0f);
      el.colour.w = std::min(std::max(el.colour.w, 0.0f), 1.0f);
    } while (e != seg.tail);
  }
  // The faded colours are drawn at the next update.
  vertexContentDirty_ = true;
}

}  // namespace ge
