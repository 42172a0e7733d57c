/*
 * Collects the quads of a tree of sprites in one texture atlas, so that the whole tree reaches the
 * renderer as a single command. Adding a child runs appendChild, which puts the sprite and its
 * sprite descendants at the end of the atlas; sortAllChildren later moves them into z order.
 * appendChild, removeSpriteFromAtlas and the sorting change descendants_, the atlas indices and
 * the quads together, because a sprite is found in all three by the same position. visit sorts
 * first, then draw updates the children's transforms and queues the command.
 */
#include "engine/2d/SpriteBatchNode.h"

#include <algorithm>
#include <cstdio>

#include "engine/2d/Sprite.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

SpriteBatchNode* SpriteBatchNode::createWithTexture(Texture2D* texture, ssize_t capacity) {
  auto* node = new SpriteBatchNode();
  if (!node->initWithTexture(texture, capacity)) {
    // Plain delete is right here: the node has not been autoreleased yet, so no pool holds a
    // reference to it.
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

SpriteBatchNode* SpriteBatchNode::create(const std::string& fileImage, ssize_t capacity) {
  auto* node = new SpriteBatchNode();
  if (!node->initWithFile(fileImage, capacity)) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

SpriteBatchNode::~SpriteBatchNode() {
  if (textureAtlas_) textureAtlas_->release();
}

bool SpriteBatchNode::initWithTexture(Texture2D* tex, ssize_t capacity) {
  // Also covers initWithFile, which passes null on when the cache is absent or yields no texture.
  if (!tex) return false;
  blendFunc_ = tex->hasPremultipliedAlpha() ? kBlendAlphaPremultiplied : kBlendAlphaNonPremultiplied;
  // Zero asks for the default; init() relies on this to get room for 29 quads.
  if (capacity == 0) capacity = kDefaultCapacity;
  if (textureAtlas_) textureAtlas_->release();
  textureAtlas_ = TextureAtlas::createWithTexture(tex, capacity);
  if (!textureAtlas_) return false;
  // Takes the reference that the destructor, or a second call of this method, gives back.
  textureAtlas_->retain();
  updateBlendFunc();
  children_.reserve(capacity);
  descendants_.reserve(static_cast<size_t>(capacity));
  setGLProgramState(GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor"));
  return true;
}

bool SpriteBatchNode::initWithFile(const std::string& fileImage, ssize_t capacity) {
  TextureCache* cache = TextureCache::getInstance();
  Texture2D* texture = cache ? cache->addImage(fileImage) : nullptr;
  return initWithTexture(texture, capacity);
}

bool SpriteBatchNode::init() {
  auto* texture = new Texture2D();
  texture->autorelease();
  return initWithTexture(texture, 0);
}

Texture2D* SpriteBatchNode::getTexture() const {
  return textureAtlas_ ? textureAtlas_->getTexture() : nullptr;
}

// Changing the texture also resets the blend function from the new texture's alpha kind, so a
// custom blend function has to be set again afterwards.
void SpriteBatchNode::setTexture(Texture2D* texture) {
  if (!textureAtlas_) return;
  textureAtlas_->setTexture(texture);
  updateBlendFunc();
}

void SpriteBatchNode::updateBlendFunc() {
  Texture2D* texture = getTexture();
  blendFunc_ = texture && texture->hasPremultipliedAlpha() ? kBlendAlphaPremultiplied
                                                           : kBlendAlphaNonPremultiplied;
}

std::string SpriteBatchNode::getDescription() const {
  // Large enough for any int: 25 characters of text, up to 11 for the number, the closing bracket
  // and the terminator make 38 bytes.
  char text[64];
  std::snprintf(text, sizeof(text), "<SpriteBatchNode | tag = %d>", tag_);
  return text;
}

// Children ------------------------------------------------------------------------------

void SpriteBatchNode::addChild(Node* child, int zOrder, int tag) {
  auto* sprite = dynamic_cast<Sprite*>(child);
  // A null child ends here too: the cast gives null, and the test stops before getParent() is
  // called on it.
  if (!sprite || child->getParent()) {
    log("SpriteBatchNode only accepts sprites without a parent as children");
    return;
  }
  // The qualified call runs the base version, which links the child into the node tree;
  // appendChild then deals with the atlas alone.
  Node::addChild(child, zOrder, tag);
  appendChild(sprite);
}

void SpriteBatchNode::addChild(Node* child, int zOrder, const std::string& name) {
  auto* sprite = dynamic_cast<Sprite*>(child);
  if (!sprite || child->getParent()) {
    log("SpriteBatchNode only accepts sprites without a parent as children");
    return;
  }
  Node::addChild(child, zOrder, name);
  appendChild(sprite);
}

void SpriteBatchNode::reorderChild(Node* child, int zOrder) {
  if (!child || child->getLocalZOrder() == zOrder) return;
  Node::reorderChild(child, zOrder);
}

void SpriteBatchNode::removeChild(Node* child, bool cleanup) {
  auto* sprite = dynamic_cast<Sprite*>(child);
  if (!sprite) return;
  // Must come before the base call, which may drop the last reference to the sprite while its
  // atlas index and children are still needed here.
  removeSpriteFromAtlas(sprite);
  Node::removeChild(child, cleanup);
}

void SpriteBatchNode::removeChildAtIndex(ssize_t index, bool doCleanup) {
  if (index < 0 || index >= children_.size()) return;
  removeChild(children_.at(index), doCleanup);
}

void SpriteBatchNode::removeAllChildrenWithCleanup(bool cleanup) {
  // Detach the sprites while they are still alive; the base call below may destroy them, leaving
  // descendants_ with dangling pointers until it is cleared.
  for (Sprite* sprite : descendants_) sprite->setBatchNode(nullptr);
  Node::removeAllChildrenWithCleanup(cleanup);
  descendants_.clear();
  if (textureAtlas_) textureAtlas_->removeAllQuads();
}

// Adds the sprite's quad at the end of the atlas, then does the same for its sprite children,
// depth first. The z order is ignored at this point; the dirty flag makes the next sortAllChildren
// put everything in place.
void SpriteBatchNode::appendChild(Sprite* sprite) {
  reorderChildDirty_ = true;
  sprite->setBatchNode(this);
  sprite->setDirty(true);
  if (textureAtlas_->getTotalQuads() == textureAtlas_->getCapacity() && !increaseAtlasCapacity()) {
    // A full atlas that cannot grow takes no further quad; the sprite stays out of it.
    sprite->setBatchNode(nullptr);
    return;
  }
  descendants_.push_back(sprite);
  // The new last position in descendants_ is also the quad's slot: with 7 sprites already listed,
  // the new one gets index 7.
  const ssize_t index = static_cast<ssize_t>(descendants_.size()) - 1;
  sprite->setAtlasIndex(index);
  const V3F_C4B_T2F_Quad quad = sprite->getQuad();
  textureAtlas_->insertQuad(&quad, index);
  for (Node* child : sprite->getChildren())
    if (auto* childSprite = dynamic_cast<Sprite*>(child)) appendChild(childSprite);
}

// Takes the sprite and its sprite descendants out of the atlas and clears their batch node. The
// sprite stays linked to its parent; removeChild undoes that link afterwards.
void SpriteBatchNode::removeSpriteFromAtlas(Sprite* sprite) {
  const ssize_t index = sprite->getAtlasIndex();
  auto it = std::find(descendants_.begin(), descendants_.end(), sprite);
  // A sprite missing from descendants_, such as one refused by a full atlas, has no quad here, so
  // the atlas is left alone.
  if (index >= 0 && it != descendants_.end()) textureAtlas_->removeQuadAtIndex(index);
  sprite->setBatchNode(nullptr);
  if (it != descendants_.end()) {
    // Close the gap in the indices: after the sprite at index 2 of 5 goes, those at 3 and 4 become
    // 2 and 3.
    for (auto next = it + 1; next != descendants_.end(); ++next)
      (*next)->setAtlasIndex((*next)->getAtlasIndex() - 1);
    descendants_.erase(it);
  }
  for (Node* child : sprite->getChildren())
    if (auto* childSprite = dynamic_cast<Sprite*>(child)) removeSpriteFromAtlas(childSprite);
}

// Sorting -------------------------------------------------------------------------------

void SpriteBatchNode::sortAllChildren() {
  if (!reorderChildDirty_) return;
  sortNodes(children_);
  if (!children_.empty()) {
    // Sort every child's own children first, since updateAtlasIndex takes the first child for the
    // one with the lowest z order.
    for (Node* child : children_) child->sortAllChildren();
    ssize_t index = 0;
    for (Node* child : children_)
      if (auto* sprite = dynamic_cast<Sprite*>(child)) updateAtlasIndex(sprite, &index);
  }
  reorderChildDirty_ = false;
}

// Gives the sprite and its subtree the next atlas slots in drawing order: children with negative
// z, the sprite itself, then the other children. curIndex is shared by the whole recursion, so a
// subtree fills one unbroken run. Starting at 4, a sprite with children at z -1 and 2 gets slot 5,
// and the children get 4 and 6.
void SpriteBatchNode::updateAtlasIndex(Sprite* sprite, ssize_t* curIndex) {
  auto place = [&](Sprite* s) {
    const ssize_t old = s->getAtlasIndex();
    s->setAtlasIndex(*curIndex);
    // Trades places with the sprite now in that slot. To turn A, B, C into C, A, B, placing C at 0
    // gives C, B, A, and placing A at 1 then gives C, A, B.
    if (old != *curIndex) swap(old, *curIndex);
    ++*curIndex;
  };
  auto& children = sprite->getChildren();
  if (children.empty()) {
    place(sprite);
    return;
  }
  bool placed = false;
  if (children.at(0)->getLocalZOrder() >= 0) {
    place(sprite);
    placed = true;
  }
  for (Node* child : children) {
    if (!placed && child->getLocalZOrder() >= 0) {
      place(sprite);
      placed = true;
    }
    if (auto* childSprite = dynamic_cast<Sprite*>(child)) updateAtlasIndex(childSprite, curIndex);
  }
  // Reached when all the children have negative z, so the sprite is drawn after them.
  if (!placed) place(sprite);
}

// Exchanges two quads and their entries in descendants_, but updates only the index of the sprite
// pushed out of newIndex. The caller has already set the index of the one moving in.
void SpriteBatchNode::swap(ssize_t oldIndex, ssize_t newIndex) {
  const ssize_t count = static_cast<ssize_t>(descendants_.size());
  if (oldIndex < 0 || newIndex < 0 || oldIndex >= count || newIndex >= count) return;
  V3F_C4B_T2F_Quad* quads = textureAtlas_->getQuads();
  std::swap(quads[oldIndex], quads[newIndex]);
  descendants_[newIndex]->setAtlasIndex(oldIndex);
  std::swap(descendants_[oldIndex], descendants_[newIndex]);
}

// Index helpers -------------------------------------------------------------------------

bool SpriteBatchNode::increaseAtlasCapacity() {
  // Adding 1 before scaling lets even an empty atlas grow: 0 becomes 1, and 29 becomes 30 * 4 / 3
  // = 40.
  const ssize_t quantity = (textureAtlas_->getCapacity() + 1) * 4 / 3;
  if (!textureAtlas_->resizeCapacity(quantity)) {
    log("SpriteBatchNode: cannot grow the atlas to %zd quads", quantity);
    return false;
  }
  return textureAtlas_->getCapacity() == quantity;
}

bool SpriteBatchNode::growFor(ssize_t index) {
  // May take several rounds: index 50 in an atlas of 29 grows it to 40 and then to 54.
  while (index >= textureAtlas_->getCapacity() ||
         textureAtlas_->getCapacity() == textureAtlas_->getTotalQuads()) {
    if (!increaseAtlasCapacity()) return false;  // never loop on an unchanged capacity
  }
  return true;
}

// Works on the atlas only and leaves descendants_ unchanged. Nothing happens for a null sprite or
// when the atlas cannot grow far enough.
void SpriteBatchNode::insertQuadFromSprite(Sprite* sprite, ssize_t index) {
  if (!sprite || !growFor(index)) return;
  sprite->setBatchNode(this);
  sprite->setAtlasIndex(index);
  const V3F_C4B_T2F_Quad quad = sprite->getQuad();
  textureAtlas_->insertQuad(&quad, index);
  sprite->setDirty(true);
  sprite->updateTransform();
}

// Unlike insertQuadFromSprite, this inserts no new quad; it points the sprite at the slot and has
// it update its transform while marked dirty.
void SpriteBatchNode::updateQuadFromSprite(Sprite* sprite, ssize_t index) {
  if (!sprite || !growFor(index)) return;
  sprite->setBatchNode(this);
  sprite->setAtlasIndex(index);
  sprite->setDirty(true);
  sprite->updateTransform();
}

// Here z serves as both the atlas index and the z order. The sprite goes into descendants_ before
// the first entry whose index is not below z.
SpriteBatchNode* SpriteBatchNode::addSpriteWithoutQuad(Sprite* child, int z, int aTag) {
  if (!child) return this;
  child->setAtlasIndex(z);
  auto it = descendants_.begin();
  while (it != descendants_.end() && (*it)->getAtlasIndex() < z) ++it;
  descendants_.insert(it, child);
  Node::addChild(child, z, aTag);
  // Keeps the next sortAllChildren from replacing the index just given.
  reorderChildDirty_ = false;
  return this;
}

// Numbers negative-z children, then the parent, then the rest. It writes indices only and moves
// neither quads nor descendants_. For a batch node holding A, whose children are B at z -1 and C
// at z 1, starting from 0 gives B 0, A 1, C 2 and returns 3.
ssize_t SpriteBatchNode::rebuildIndexInOrder(Node* parent, ssize_t index) {
  auto& children = parent->getChildren();
  for (Node* child : children)
    if (child != nullptr && child->getLocalZOrder() < 0) index = rebuildIndexInOrder(child, index);
  if (parent != static_cast<Node*>(this)) {
    // Children of a batch node are sprites.
    if (auto* sprite = dynamic_cast<Sprite*>(parent)) sprite->setAtlasIndex(index);
    ++index;
  }
  for (Node* child : children)
    if (child != nullptr && child->getLocalZOrder() >= 0) index = rebuildIndexInOrder(child, index);
  return index;
}

ssize_t SpriteBatchNode::highestAtlasIndexInChild(Sprite* sprite) {
  auto& children = sprite->getChildren();
  if (children.empty()) return sprite->getAtlasIndex();
  auto* last = dynamic_cast<Sprite*>(children.back());
  return last ? highestAtlasIndexInChild(last) : sprite->getAtlasIndex();
}

ssize_t SpriteBatchNode::lowestAtlasIndexInChild(Sprite* sprite) {
  auto& children = sprite->getChildren();
  if (children.empty()) return sprite->getAtlasIndex();
  auto* first = dynamic_cast<Sprite*>(children.at(0));
  return first ? lowestAtlasIndexInChild(first) : sprite->getAtlasIndex();
}

ssize_t SpriteBatchNode::atlasIndexForChild(Sprite* sprite, int z) {
  Node* parentNode = sprite->getParent();
  if (!parentNode) return 0;
  auto& siblings = parentNode->getChildren();
  const ssize_t p = siblings.getIndex(sprite);
  Sprite* previous = p >= 1 ? dynamic_cast<Sprite*>(siblings.at(p - 1)) : nullptr;
  if (parentNode == static_cast<Node*>(this)) {
    if (p == 0) return 0;
    return previous ? highestAtlasIndexInChild(previous) + 1 : 0;
  }
  auto* parentSprite = dynamic_cast<Sprite*>(parentNode);
  if (!parentSprite) return 0;
  // With the parent sprite at index 5, a first child with negative z gets 5, the parent's own
  // slot, and any other first child gets 6.
  if (p == 0) return z < 0 ? parentSprite->getAtlasIndex() : parentSprite->getAtlasIndex() + 1;
  if (previous && ((previous->getLocalZOrder() < 0) != (z < 0)))
    return parentSprite->getAtlasIndex() + 1;
  return previous ? highestAtlasIndexInChild(previous) + 1 : parentSprite->getAtlasIndex() + 1;
}

// Drawing -------------------------------------------------------------------------------

void SpriteBatchNode::visit(Renderer* renderer, const Mat4& parentTransform,
                            uint32_t parentFlags) {
  // An invisible node returns before sorting, so its dirty flag stays set until it is next visited
  // while visible.
  if (!visible_) return;
  sortAllChildren();
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  if (!isVisitableByVisitingCamera()) return;
  Director* director = Director::getInstance();
  director->pushMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  draw(renderer, modelViewTransform_, flags);
  director->popMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW);
}

void SpriteBatchNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (!renderer || !textureAtlas_ || textureAtlas_->getTotalQuads() == 0) return;
  // Transforms must be up to date before the command is queued, and a physics body's position has
  // to be copied in before updateTransform uses it.
  for (Node* child : children_) {
    if (child->getPhysicsBody()) child->syncTransformFromPhysicsBody(transform, flags);
    child->updateTransform();
  }
  // The command is a member because the renderer is given its address, which has to stay valid
  // after draw returns.
  batchCommand_.init(globalZOrder_, getGLProgram(), blendFunc_, textureAtlas_, transform, flags);
  renderer->addCommand(&batchCommand_);
}

}  // namespace ge
