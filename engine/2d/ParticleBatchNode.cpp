/*
 * Draws many particle systems with one render command by giving each child system its own run of
 * quads in a shared texture atlas. Children are kept in local z order and their runs follow that
 * order, each starting where the previous one ends. Adding, removing, moving or resizing a child
 * therefore has to shift quads and renumber the atlas indexes together. The atlas comes from the
 * init methods and must exist before a child can be added. Drawing hands over the atlas as a whole
 * and does not visit the children.
 */
#include "engine/2d/ParticleBatchNode.h"

#include <GL/gl.h>

#include <algorithm>

#include "engine/2d/ParticleSystem.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

// The node is autoreleased, so a caller that wants to keep it must retain it or add it to a
// parent. A failed init deletes it and gives null.
ParticleBatchNode* ParticleBatchNode::createWithTexture(Texture2D* tex, int capacity) {
  auto* node = new ParticleBatchNode();
  if (node->initWithTexture(tex, capacity)) return static_cast<ParticleBatchNode*>(node->autorelease());
  delete node;
  return nullptr;
}

ParticleBatchNode* ParticleBatchNode::create(const std::string& fileImage, int capacity) {
  auto* node = new ParticleBatchNode();
  if (node->initWithFile(fileImage, capacity)) return static_cast<ParticleBatchNode*>(node->autorelease());
  delete node;
  return nullptr;
}

ParticleBatchNode::~ParticleBatchNode() {
  if (_textureAtlas != nullptr) _textureAtlas->release();
}

bool ParticleBatchNode::initWithTexture(Texture2D* tex, int capacity) {
  // Without an atlas every later step would write through null.
  TextureAtlas* atlas = TextureAtlas::createWithTexture(tex, capacity);
  if (atlas == nullptr) return false;
  // The new atlas is retained before the old one is released, so a repeated init leaves exactly
  // one atlas held; the destructor releases it.
  atlas->retain();
  if (_textureAtlas != nullptr) _textureAtlas->release();
  _textureAtlas = atlas;
  children_.reserve(capacity);
  // Fits colours already multiplied by alpha; setTexture() and updateBlendFunc() switch to the
  // other form for textures that are not.
  _blendFunc = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  setGLProgramState(GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor"));
  return true;
}

bool ParticleBatchNode::initWithFile(const std::string& fileImage, int capacity) {
  TextureCache* cache = TextureCache::getInstance();
  Texture2D* tex = cache != nullptr ? cache->addImage(fileImage) : nullptr;
  // Fails without touching the node if there is no cache or the image gives no texture.
  return tex != nullptr && initWithTexture(tex, capacity);
}

Texture2D* ParticleBatchNode::getTexture() const {
  return _textureAtlas != nullptr ? _textureAtlas->getTexture() : nullptr;
}

void ParticleBatchNode::setTexture(Texture2D* texture) {
  if (_textureAtlas == nullptr) return;
  _textureAtlas->setTexture(texture);
  // Only the default blend function is replaced, so one chosen by the caller survives a change of
  // texture.
  if (texture != nullptr && !texture->hasPremultipliedAlpha() &&
      _blendFunc == BlendFunc{GL_ONE, GL_ONE_MINUS_SRC_ALPHA})
    _blendFunc = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
}

void ParticleBatchNode::updateBlendFunc() {
  Texture2D* texture = getTexture();
  // Unlike setTexture(), this replaces whatever blend function was set if the texture is not
  // premultiplied.
  if (texture != nullptr && !texture->hasPremultipliedAlpha())
    _blendFunc = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
}

void ParticleBatchNode::addChild(Node* child, int zOrder, int tag) {
  // The rest of the class casts children to ParticleSystem without a check, so other nodes must be
  // kept out here.
  auto* system = dynamic_cast<ParticleSystem*>(child);
  if (system == nullptr) {
    log("ParticleBatchNode: only particle systems can be added");
    return;
  }
  addChildByTagOrName(system, zOrder, tag, std::string(), true);
}

void ParticleBatchNode::addChild(Node* child, int zOrder, const std::string& name) {
  auto* system = dynamic_cast<ParticleSystem*>(child);
  if (system == nullptr) {
    log("ParticleBatchNode: only particle systems can be added");
    return;
  }
  addChildByTagOrName(system, zOrder, 0, name, false);
}

void ParticleBatchNode::addChildByTagOrName(ParticleSystem* child, int z, int tag,
                                            const std::string& name, bool setTag) {
  if (child->getParent() != nullptr || _textureAtlas == nullptr) return;
  // The whole batch is drawn with one blend function, and the first child decides it.
  if (children_.empty()) setBlendFunc(child->getBlendFunc());
  if (children_.empty()) children_.reserve(4);
  // Finds the place behind all children with the same or a lower z: adding z 1 to 0, 1, 1, 3 gives
  // position 3.
  ssize_t pos = 0;
  while (pos < children_.size() && children_.at(pos)->getLocalZOrder() <= z) ++pos;
  children_.insert(pos, child);
  if (setTag) child->setTag(tag); else child->setName(name);
  // Done while the child has no parent, so Node::setLocalZOrder() does not ask a parent to reorder
  // it.
  child->setLocalZOrder(z);
  child->setOrderOfArrival(Node::nextOrderOfArrival());
  child->setParent(this);
  if (isRunning()) {
    child->onEnter();
    child->onEnterTransitionDidFinish();
  }
  int atlasIndex = 0;
  if (pos > 0) {
    auto* previous = static_cast<ParticleSystem*>(children_.at(pos - 1));
    // The run starts where the previous child's ends: index 100 with 50 particles gives 150.
    atlasIndex = previous->getAtlasIndex() + previous->getTotalParticles();
  }
  insertChild(child, atlasIndex);
  child->setBatchNode(this);
}

void ParticleBatchNode::increaseAtlasCapacityTo(ssize_t quantity) {
  if (!_textureAtlas->resizeCapacity(quantity)) log("ParticleBatchNode: atlas cannot grow");
}

// Call this before the child's particle total changes, since the old size is read from it. Returns
// false only if the atlas cannot grow, with nothing changed; a system that is not a child here, or
// an equal count, gives true.
bool ParticleBatchNode::resizeChildRange(ParticleSystem* child, int count) {
  if (_textureAtlas == nullptr || child == nullptr || child->getParent() != this) return true;
  const ssize_t position = children_.getIndex(child);
  if (position < 0) return true;
  const ssize_t start = child->getAtlasIndex();
  const ssize_t before = std::max(0, child->getTotalParticles());
  const ssize_t after = std::max(0, count);
  if (after == before) return true;
  const ssize_t end = start + before;
  if (after > before) {
    const ssize_t grow = after - before;
    const ssize_t needed = _textureAtlas->getTotalQuads() + grow;
    if (needed > _textureAtlas->getCapacity() && !_textureAtlas->resizeCapacity(needed)) {
      log("ParticleBatchNode: atlas cannot grow");
      return false;
    }
    // A child at 100 growing from 50 to 80 moves the quads from 150 on to 180, then clears 150 to
    // 179. Clearing first would wipe the next child's quads.
    _textureAtlas->moveQuadsFromIndex(end, end + grow);
    _textureAtlas->fillWithEmptyQuadsFromIndex(end, grow);
    _textureAtlas->increaseTotalQuadsWith(grow);
  } else {
    const ssize_t shrink = before - after;
    // Shrinking that child from 50 to 20 removes 30 quads from index 120 and closes the gap. The
    // same number of freed quads behind the new total is then cleared.
    _textureAtlas->removeQuadsAtIndex(start + after, shrink);
    _textureAtlas->fillWithEmptyQuadsFromIndex(_textureAtlas->getTotalQuads(), shrink);
  }
  _textureAtlas->setDirty(true);
  const int delta = static_cast<int>(after - before);
  // Later children are shifted by the difference. updateAllAtlasIndexes() would not do here,
  // because it reads the total that this child has not changed yet.
  for (ssize_t i = position + 1; i < children_.size(); ++i) {
    auto* later = static_cast<ParticleSystem*>(children_.at(i));
    later->setAtlasIndex(later->getAtlasIndex() + delta);
  }
  return true;
}

void ParticleBatchNode::insertChild(ParticleSystem* system, int index) {
  system->setAtlasIndex(index);
  const ssize_t particles = system->getTotalParticles();
  if (_textureAtlas->getTotalQuads() + particles > _textureAtlas->getCapacity()) {
    increaseAtlasCapacityTo(_textureAtlas->getTotalQuads() + particles);
    // With 90 quads used and 30 new ones, the capacity becomes 120 and the 30 quads from index 90
    // on are cleared.
    _textureAtlas->fillWithEmptyQuadsFromIndex(_textureAtlas->getCapacity() - particles,
                                               particles);
  }
  if (system->getAtlasIndex() + particles != _textureAtlas->getTotalQuads())
    _textureAtlas->moveQuadsFromIndex(index, index + particles);
  _textureAtlas->increaseTotalQuadsWith(particles);
  updateAllAtlasIndexes();
}

// Recomputes each index as a running sum, so totals of 50, 30 and 20 give 0, 50 and 80. Correct
// only while children_ is in the same order as the runs in the atlas.
void ParticleBatchNode::updateAllAtlasIndexes() {
  int index = 0;
  for (Node* child : children_) {
    auto* system = static_cast<ParticleSystem*>(child);
    system->setAtlasIndex(index);
    index += system->getTotalParticles();
  }
}

void ParticleBatchNode::removeChild(Node* child, bool cleanup) {
  auto* system = dynamic_cast<ParticleSystem*>(child);
  if (system == nullptr || !children_.contains(child)) return;
  // The quads go first, while the system still knows its index and total; Node::removeChild()
  // below may destroy it. A contained child implies an atlas, because none is added without one.
  _textureAtlas->removeQuadsAtIndex(system->getAtlasIndex(), system->getTotalParticles());
  _textureAtlas->fillWithEmptyQuadsFromIndex(_textureAtlas->getTotalQuads(),
                                             system->getTotalParticles());
  system->setBatchNode(nullptr);
  Node::removeChild(child, cleanup);
  // Closes the gap in the numbering for the children behind the removed one.
  updateAllAtlasIndexes();
}

void ParticleBatchNode::removeChildAtIndex(int index, bool doCleanup) {
  if (index < 0 || index >= children_.size()) return;
  removeChild(children_.at(index), doCleanup);
}

void ParticleBatchNode::removeAllChildrenWithCleanup(bool doCleanup) {
  // The link back to this node is cleared while the systems surely still exist. The atlas is then
  // emptied in one step instead of run by run.
  for (Node* child : children_) static_cast<ParticleSystem*>(child)->setBatchNode(nullptr);
  Node::removeAllChildrenWithCleanup(doCleanup);
  if (_textureAtlas != nullptr) _textureAtlas->removeAllQuads();
}

void ParticleBatchNode::reorderChild(Node* child, int zOrder) {
  if (child == nullptr || zOrder == child->getLocalZOrder()) return;
  auto* system = static_cast<ParticleSystem*>(child);
  if (!children_.empty()) {
    const ssize_t oldIndex = children_.getIndex(child);
    ssize_t newIndex = 0;
    while (newIndex < children_.size() && children_.at(newIndex)->getLocalZOrder() <= zOrder)
      ++newIndex;
    // Erasing the child moves everything behind it down by one. With z 0, 1, 2, moving the first
    // child to z 1 finds position 2, which becomes 1.
    if (oldIndex >= 0 && oldIndex < newIndex) --newIndex;
    if (oldIndex >= 0 && oldIndex != newIndex) {
      // Keeps the child alive between erase and insert, since the list may hold its last
      // reference.
      child->retain();
      children_.erase(oldIndex);
      children_.insert(newIndex, child);
      child->release();
      // Read before the renumbering, because the quads have to be moved from the old run to the
      // new one.
      const int oldAtlasIndex = system->getAtlasIndex();
      updateAllAtlasIndexes();
      _textureAtlas->moveQuadsFromIndex(oldAtlasIndex, system->getTotalParticles(),
                                        system->getAtlasIndex());
      system->updateWithNoTime();
    }
  }
  // Written only now, because the search above relies on the list still being sorted by the old
  // values.
  child->setLocalZOrder(zOrder);
}

// The index counts from the start of the atlas, not from the start of one system's run. Values
// outside the capacity are ignored.
void ParticleBatchNode::disableParticle(int particleIndex) {
  if (_textureAtlas == nullptr || particleIndex < 0 ||
      particleIndex >= _textureAtlas->getCapacity())
    return;
  V3F_C4B_T2F_Quad& quad = _textureAtlas->getQuads()[particleIndex];
  // Putting all four corners on one point leaves a quad without area, so nothing is drawn while
  // the number of quads stays the same.
  quad.br.vertices.x = quad.br.vertices.y = quad.tr.vertices.x = quad.tr.vertices.y = 0;
  quad.tl.vertices.x = quad.tl.vertices.y = quad.bl.vertices.x = quad.bl.vertices.y = 0;
}

void ParticleBatchNode::visit(Renderer* renderer, const Mat4& parentTransform,
                              uint32_t parentFlags) {
  if (!visible_) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  if (!isVisitableByVisitingCamera()) return;
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  // Both early returns come before this push, so each push is matched by the pop below.
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  draw(renderer, modelViewTransform_, flags);
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void ParticleBatchNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (renderer == nullptr || _textureAtlas == nullptr || _textureAtlas->getTotalQuads() == 0)
    return;
  if (getGLProgram() == nullptr) return;
  // The command is a member because the renderer receives its address; a local one would be gone
  // when this method returns.
  _batchCommand.init(getGlobalZOrder(), getGLProgram(), _blendFunc, _textureAtlas, transform,
                     flags);
  renderer->addCommand(&_batchCommand);
}

}  // namespace ge
