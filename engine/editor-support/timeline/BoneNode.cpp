/*
 * Implements a bone of a timeline skeleton: a node that sorts its children into bones and skins
 * and can draw itself as a four-cornered rack. Adding or removing a child updates those lists
 * beside the base node's child list and, below a skeleton, the root's name map and dirty flags.
 * Outside a skeleton, visit draws the rack between the children with negative z order and the
 * rest. Inside one it leaves out its skins and rack; visitSkins and batchBoneDrawToSkeleton handle
 * those for a given bone.
 */
#include "engine/editor-support/timeline/BoneNode.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/2d/SceneGraph.h"
#include "engine/editor-support/timeline/SkeletonNode.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace studio {
namespace timeline {

namespace {

// A rack size in whole points: truncated, NaN as 0 and out-of-range values at the int limits
// (layout files may hold anything).
int boneRackUnits(float value) {
  // NaN fails both range tests below and would reach the cast, which is undefined for NaN and for
  // values outside int. The cast cuts toward zero: 7.9 gives 7 and -7.9 gives -7.
  if (std::isnan(value)) return 0;
  // Compared with 2^31 because INT_MAX has no exact float: it would round up to this very value,
  // the first that no longer fits.
  if (value >= 2147483648.0f) return INT_MAX;  // 2^31
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

namespace {

// Local z order, then order of arrival.
bool zThenArrival(const ge::Node* a, const ge::Node* b) {
  // Arrival breaks ties because std::sort is not stable; without it, siblings of equal z could
  // change places from one sort to the next.
  return a->getLocalZOrder() < b->getLocalZOrder() ||
         (a->getLocalZOrder() == b->getLocalZOrder() &&
          a->getOrderOfArrival() < b->getOrderOfArrival());
}

ge::Vec3 applyToPoint(const ge::Mat4& t, const ge::Vec2& p, float z) {
  // The matrix is column-major, with the translation in elements 12 to 14: moving by (10, 5) turns
  // the point (1, 2) into (11, 7).
  const float* m = t.m;
  const float x = m[0] * p.x + m[4] * p.y + m[8] * z + m[12];
  const float y = m[1] * p.x + m[5] * p.y + m[9] * z + m[13];
  const float zz = m[2] * p.x + m[6] * p.y + m[10] * z + m[14];
  const float w = m[3] * p.x + m[7] * p.y + m[11] * z + m[15];
  // Divides by w for perspective matrices; when w is 0 the undivided values are returned.
  return w != 0 ? ge::Vec3(x / w, y / w, zz / w) : ge::Vec3(x, y, zz);
}

}  // namespace

BoneNode* BoneNode::create() {
  auto* bone = new (std::nothrow) BoneNode();
  if (bone && bone->init()) {
    bone->autorelease();
    return bone;
  }
  delete bone;
  return nullptr;
}

BoneNode* BoneNode::create(int length) {
  // init has already built the default rack, so only the length is replaced and the width stays
  // 20.
  BoneNode* bone = create();
  if (bone) bone->setDebugDrawLength(static_cast<float>(length));
  return bone;
}

BoneNode::~BoneNode() {
  // The lists hold their own references; the node's child list releases its own.
  childBones_.clear();
  skins_.clear();
}

bool BoneNode::init() {
  rackLength_ = 50;
  rackWidth_ = 20;
  updateVertices();
  updateColor();
  // The positions given to this program are already transformed: draw and batchBoneDrawToSkeleton
  // apply the matrix on the CPU.
  setGLProgramState(ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionColor_noMVP"));
  return true;
}

// ---- Children ---------------------------------------------------------------------------

bool BoneNode::acceptsChild(const ge::Node* child) const {
  // Keeps null, the bone itself and a node that already has a parent out of the bone and skin
  // lists. The base addChild is still called for them and deals with them its own way.
  return child && child != this && !child->getParent();
}

void BoneNode::addChild(ge::Node* child, int localZOrder, int tag) {
  if (acceptsChild(child)) addToChildrenListHelper(child);
  ge::Node::addChild(child, localZOrder, tag);
}

void BoneNode::addChild(ge::Node* child, int localZOrder, const std::string& name) {
  if (acceptsChild(child)) addToChildrenListHelper(child);
  ge::Node::addChild(child, localZOrder, name);
}

void BoneNode::removeChild(ge::Node* child, bool cleanup) {
  // A node that is not a child here is ignored. The lists are updated first, while the child list
  // still holds its reference to the child.
  if (child && getChildren().getIndex(child) >= 0) {
    removeFromChildrenListHelper(child);
    ge::Node::removeChild(child, cleanup);
  }
}

void BoneNode::removeAllChildrenWithCleanup(bool cleanup) {
  ge::Vector<ge::Node*> children = getChildren();
  for (ge::Node* child : children) removeFromChildrenListHelper(child);
  ge::Node::removeAllChildrenWithCleanup(cleanup);
}

void BoneNode::addToChildrenListHelper(ge::Node* child) {
  if (!child) return;
  // A SkeletonNode is a BoneNode too, so a nested skeleton lands in the bone list, not among the
  // skins.
  if (auto* bone = dynamic_cast<BoneNode*>(child))
    addToBoneList(bone);
  else
    addToSkinList(child);
}

void BoneNode::removeFromChildrenListHelper(ge::Node* child) {
  if (!child) return;
  if (auto* bone = dynamic_cast<BoneNode*>(child))
    removeFromBoneList(bone);
  else
    removeFromSkinList(child);
}

void BoneNode::addToBoneList(BoneNode* bone) {
  childBones_.pushBack(bone);
  SkeletonNode* root = rootSkeleton_;
  // Outside a skeleton only the list changes. The bones collected here are registered later, when
  // the branch joins a skeleton and getAllSubBones gathers them.
  if (!root) return;
  // A nested skeleton, or a bone that already has a root, is not entered in this map; the root is
  // only marked dirty.
  if (dynamic_cast<SkeletonNode*>(bone) || bone->rootSkeleton_) {
    root->bonesDirty_ = root->boneOrderDirty_ = true;
    return;
  }
  ge::Vector<BoneNode*> joining = bone->getAllSubBones();
  // The bone goes in front of its descendants, so when one of them shares its name, the bone gets
  // the map entry.
  joining.insert(0, bone);
  for (BoneNode* b : joining) {
    // Set even when the name is taken: such a bone has no map entry but still reports its changes
    // to the root.
    b->rootSkeleton_ = root;
    const std::string name = b->getName();
    if (!root->subBonesMap_.at(name)) {
      root->subBonesMap_.insert(name, b);
      root->bonesDirty_ = root->boneOrderDirty_ = true;
    }
  }
}

void BoneNode::removeFromBoneList(BoneNode* bone) {
  if (SkeletonNode* root = rootSkeleton_) {
    if (dynamic_cast<SkeletonNode*>(bone)) {
      root->bonesDirty_ = root->boneOrderDirty_ = true;
    } else {
      ge::Vector<BoneNode*> leaving = bone->getAllSubBones();
      leaving.insert(0, bone);
      for (BoneNode* b : leaving) {
        if (!b->rootSkeleton_) continue;
        // Cleared so that later changes to the detached bone no longer reach the old root.
        b->rootSkeleton_ = nullptr;
        // Only the entry of this bone goes: a same-named bone has none, and a bone renamed
        // to a taken name keeps its entry under the old name.
        ge::Map<std::string, BoneNode*>& map = root->subBonesMap_;
        for (auto it = map.begin(); it != map.end(); ++it) {
          if (it->second != b) continue;
          map.erase(it);
          root->bonesDirty_ = root->boneOrderDirty_ = true;
          // Erasing invalidates the iterator, so the loop has to end here.
          break;
        }
      }
    }
  }
  childBones_.eraseObject(bone);
}

void BoneNode::addToSkinList(ge::Node* skin) {
  skins_.pushBack(skin);
  if (auto* blend = dynamic_cast<ge::BlendProtocol*>(skin)) {
    // A joining skin takes the bone's blend function and so matches the skins already here; one
    // that is no BlendProtocol is left as it is.
    if (blend->getBlendFunc() != blendFunc_) blend->setBlendFunc(blendFunc_);
  }
}

void BoneNode::removeFromSkinList(ge::Node* skin) { skins_.eraseObject(skin); }

ge::Vector<BoneNode*> BoneNode::getAllSubBones() const {
  // Goes depth first with an explicit stack, taking the last child first: for children A and B,
  // with A1 under A, the result is B, A, A1. A bone comes before its own descendants, and the bone
  // asked is not included.
  ge::Vector<BoneNode*> all;
  std::vector<BoneNode*> stack(childBones_.begin(), childBones_.end());
  while (!stack.empty()) {
    BoneNode* bone = stack.back();
    stack.pop_back();
    all.pushBack(bone);
    for (BoneNode* child : bone->childBones_) stack.push_back(child);
  }
  return all;
}

ge::Vector<ge::Node*> BoneNode::getAllSubSkins() const {
  ge::Vector<ge::Node*> all;
  // Walks only the bones below, so this bone's own skins are not in the result.
  for (BoneNode* bone : getAllSubBones())
    for (ge::Node* skin : bone->skins_) all.pushBack(skin);
  return all;
}

// ---- Skins ------------------------------------------------------------------------------

void BoneNode::addSkin(ge::Node* skin, bool display) { addSkin(skin, display, false); }

void BoneNode::addSkin(ge::Node* skin, bool display, bool hideOthers) {
  if (!skin) return;
  // The others are hidden before the new skin is added, so display alone decides whether the new
  // one shows.
  if (hideOthers)
    for (ge::Node* other : skins_) other->setVisible(false);
  ge::Node::addChild(skin);
  skin->setVisible(display);
}

void BoneNode::displaySkin(ge::Node* skin, bool hideOthers) {
  // Without hideOthers the other skins keep their visibility. With it, a skin that is not in the
  // list, or null, hides them all.
  for (ge::Node* s : skins_)
    if (s == skin || hideOthers) s->setVisible(s == skin);
}

void BoneNode::displaySkin(const std::string& skinName, bool hideOthers) {
  for (ge::Node* s : skins_) {
    // Names need not be unique: each skin with this name is shown.
    if (s->getName() == skinName)
      s->setVisible(true);
    else if (hideOthers)
      s->setVisible(false);
  }
}

ge::Vector<ge::Node*> BoneNode::getVisibleSkins() const {
  ge::Vector<ge::Node*> shown;
  for (ge::Node* s : skins_)
    if (s->isVisible()) shown.pushBack(s);
  return shown;
}

void BoneNode::setBlendFunc(const ge::BlendFunc& blendFunc) {
  if (blendFunc == blendFunc_) return;
  // Kept for skins that join later, which addToSkinList brings in line. Child bones keep their own
  // blend function.
  blendFunc_ = blendFunc;
  for (ge::Node* skin : skins_)
    if (auto* blend = dynamic_cast<ge::BlendProtocol*>(skin)) blend->setBlendFunc(blendFunc);
}

// ---- Rack -------------------------------------------------------------------------------

void BoneNode::setDebugDrawLength(float length) {
  // Stored in whole points, so 30.7 becomes 30; the corners depend on it and are rebuilt.
  rackLength_ = boneRackUnits(length);
  updateVertices();
}

void BoneNode::setDebugDrawWidth(float width) {
  rackWidth_ = boneRackUnits(width);
  updateVertices();
}

void BoneNode::setDebugDrawColor(const ge::Color4F& color) {
  rackColor_ = color;
  updateColor();
}

void BoneNode::markGeometryChanged() {
  markTransformDirty();
  contentSizeDirty_ = true;
}

void BoneNode::updateVertices() {
  const float l = static_cast<float>(rackLength_);
  const float w = static_cast<float>(rackWidth_);
  const ge::Vec2& a = getAnchorPointInPoints();
  // The corners run from one side, a tenth along the length, through the anchor to the other side
  // and then the tip. Length 50 and width 20 with the anchor at (0, 0) give (5, -10), (0, 0), (5,
  // 10) and (50, 0).
  rackVertices_[0] = ge::Vec2(0.1f * l + a.x, -w / 2 + a.y);
  rackVertices_[1] = ge::Vec2(a.x, a.y);
  rackVertices_[2] = ge::Vec2(0.1f * l + a.x, w / 2 + a.y);
  rackVertices_[3] = ge::Vec2(l + a.x, a.y);
  markGeometryChanged();
}

void BoneNode::updateColor() {
  for (ge::Color4F& c : rackColors_) c = rackColor_;
  markGeometryChanged();
}

void BoneNode::setContentSize(const ge::Size& contentSize) {
  // The base takes the new size first, because updateVertices offsets the corners by the anchor in
  // points, which must be current by then. setAnchorPoint keeps the same order.
  ge::Node::setContentSize(contentSize);
  updateVertices();
}

void BoneNode::setAnchorPoint(const ge::Vec2& anchorPoint) {
  ge::Node::setAnchorPoint(anchorPoint);
  updateVertices();
}

// ---- Colour -----------------------------------------------------------------------------

void BoneNode::updateDisplayedColor(const ge::Color3B& /*parentColor*/) {
  // The parent's colour is not used: skins get this bone's displayed colour, and child bones are
  // not touched. updateDisplayedOpacity works the same way.
  if (!isCascadeColorEnabled()) return;
  for (ge::Node* skin : skins_) skin->updateDisplayedColor(getDisplayedColor());
}

void BoneNode::updateDisplayedOpacity(uint8_t /*parentOpacity*/) {
  if (!isCascadeOpacityEnabled()) return;
  for (ge::Node* skin : skins_) skin->updateDisplayedOpacity(getDisplayedOpacity());
}

void BoneNode::disableCascadeOpacity() {
  // Puts the skins back to full opacity, undoing what updateDisplayedOpacity handed down;
  // disableCascadeColor does the same with white.
  for (ge::Node* skin : skins_) skin->updateDisplayedOpacity(255);
}

void BoneNode::disableCascadeColor() {
  for (ge::Node* skin : skins_) skin->updateDisplayedColor(ge::Color3B(255, 255, 255));
}

// ---- Node overrides ---------------------------------------------------------------------

void BoneNode::setLocalZOrder(int localZOrder) {
  ge::Node::setLocalZOrder(localZOrder);
  // A new z order sets only the order flag, while a change of visibility sets both.
  if (rootSkeleton_) rootSkeleton_->boneOrderDirty_ = true;
}

void BoneNode::setVisible(bool visible) {
  // An unchanged value returns early, so repeated calls do not mark the skeleton dirty.
  if (visible == isVisible()) return;
  ge::Node::setVisible(visible);
  if (rootSkeleton_) rootSkeleton_->bonesDirty_ = rootSkeleton_->boneOrderDirty_ = true;
}

void BoneNode::setName(const std::string& name) {
  // Copied before the base call changes the name, since the map entry is found by the old one.
  const std::string oldName = getName();
  ge::Node::setName(name);
  if (!rootSkeleton_ || oldName == name) return;
  ge::Map<std::string, BoneNode*>& map = rootSkeleton_->subBonesMap_;
  BoneNode* entry = map.at(oldName);
  // The entry moves only if it is this bone's and the new name is free. Otherwise the map stays as
  // it is, and a bone renamed to a taken name is still found under its old one.
  if (entry == this && !map.at(name)) {
    map.insert(name, this);
    map.erase(oldName);
  }
}

void BoneNode::sortAllChildren() {
  // The flag is read before the base call. visitSkins depends on the order of skins_, visit on
  // that of the base node's list.
  if (reorderChildDirty_) {
    std::sort(childBones_.begin(), childBones_.end(), zThenArrival);
    std::sort(skins_.begin(), skins_.end(), zThenArrival);
  }
  ge::Node::sortAllChildren();
}

// ---- Bounds -----------------------------------------------------------------------------

ge::Rect BoneNode::getVisibleSkinsRect() const {
  ge::Rect result;
  ge::Rect bounds;
  bool empty = true;
  if (rackShown_ && rootSkeleton_ && rootSkeleton_->rackShown_) {
    bounds = ge::Rect(0, 0, static_cast<float>(rackLength_), static_cast<float>(rackWidth_));
    empty = false;
  }
  for (ge::Node* skin : skins_) {
    if (!skin->isVisible()) continue;
    const ge::Rect box = skin->getBoundingBox();
    // An empty box is left out, as merging it would stretch the result to the origin. The first
    // real box replaces the default rectangle for the same reason.
    if (box.equals(ge::Rect::ZERO)) continue;
    if (empty) {
      bounds = box;
      empty = false;
    } else {
      bounds.merge(box);
    }
    result = bounds;
  }
  return result;
}

ge::Rect BoneNode::getBoundingBox() const {
  // Skin boxes are in this bone's space; the transform brings their union into the parent's.
  return ge::RectApplyAffineTransform(getVisibleSkinsRect(), getNodeToParentAffineTransform());
}

// ---- Visiting and drawing ---------------------------------------------------------------

void BoneNode::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                     uint32_t parentFlags) {
  // Returns before the push, so the matrix stack stays balanced; a hidden bone's children are not
  // visited either.
  if (!isVisible()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = ge::Director::MatrixStackType;
  ge::Director* director = ge::Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, getModelViewTransform());

  const bool drawRack = isVisitableByVisitingCamera() && rackShown_ && !rootSkeleton_;
  ge::Vector<ge::Node*>& children = getChildren();
  if (!children.empty()) {
    sortAllChildren();
    // Inside a skeleton the skeleton draws the skins.
    auto skipped = [this](ge::Node* child) {
      return rootSkeleton_ && skins_.getIndex(child) >= 0;
    };
    // The index carries over between the loops, which needs the sort above: with z orders -2, -1,
    // 0 and 3, two children are visited, then the rack is drawn, then the other two follow.
    ssize_t i = 0;
    for (; i < children.size(); ++i) {
      ge::Node* child = children.at(i);
      if (child->getLocalZOrder() >= 0) break;
      if (!skipped(child)) child->visit(renderer, getModelViewTransform(), flags);
    }
    if (drawRack) draw(renderer, getModelViewTransform(), flags);
    for (; i < children.size(); ++i) {
      ge::Node* child = children.at(i);
      if (!skipped(child)) child->visit(renderer, getModelViewTransform(), flags);
    }
  } else if (drawRack) {
    draw(renderer, getModelViewTransform(), flags);
  }
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void BoneNode::visitSkins(ge::Renderer* renderer, BoneNode* bone) const {
  if (!bone->isVisible()) return;
  using MS = ge::Director::MatrixStackType;
  ge::Director* director = ge::Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  // Uses the transform stored in the bone and computes none, so it must have been brought up to
  // date before this call.
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, bone->getModelViewTransform());
  if (!bone->skins_.empty()) {
    bone->sortAllChildren();
    for (ge::Node* skin : bone->skins_) skin->visit(renderer, bone->getModelViewTransform(), 1);
  }
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void BoneNode::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  rackCommand_.init(getGlobalZOrder(), transform, flags);
  // Only queues the work: the matrix is copied into the lambda, but the command is a member passed
  // by address, so the bone has to live until the renderer has run it.
  rackCommand_.func = [this, transform, flags] { onDraw(transform, flags); };
  renderer->addCommand(&rackCommand_);
  // Kept in a member because onDraw hands these corners to GL after draw has returned.
  for (int i = 0; i < 4; ++i)
    transformedRack_[i] = applyToPoint(transform, rackVertices_[i], getPositionZ());
}

bool BoneNode::beginRackDraw(const ge::Mat4& transform, const ge::Vec3* vertices,
                             const ge::Color4F* colors) {
  ge::GLProgram* program = getGLProgram();
  // Nothing is set up without a program, so a caller must skip its draw call on false.
  if (!program) return false;
  program->use();
  program->setUniformsForBuiltins(transform);
  ge::GL::enableVertexAttribs((1u << ge::GLProgram::VERTEX_ATTRIB_POSITION) |
                              (1u << ge::GLProgram::VERTEX_ATTRIB_COLOR));
  // With no vertex array or buffer bound, GL reads the pointers below from client memory at the
  // draw call; both arrays must stay valid until then.
  ge::GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 0,
                        vertices);
  glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_FLOAT, GL_FALSE, 0, colors);
  ge::GL::blendFunc(blendFunc_.src, blendFunc_.dst);
  return true;
}

void BoneNode::onDraw(const ge::Mat4& transform, uint32_t /*flags*/) {
  if (!beginRackDraw(transform, transformedRack_, rackColors_)) return;
  // The fan gives two triangles that share corner 0: corners 0, 1, 2 and 0, 2, 3.
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  if (ge::Renderer* renderer = ge::getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(4);
  }
}

void BoneNode::batchBoneDrawToSkeleton(BoneNode* bone) {
  // The cast is unchecked, so this may only be called on a SkeletonNode; bone is the one whose
  // rack is added.
  auto* skeleton = static_cast<SkeletonNode*>(this);
  if (!bone->isVisitableByVisitingCamera()) return;
  const ge::Mat4& mv = bone->getModelViewTransform();
  std::vector<ge::Vec3>& vertices = skeleton->batchedVertices_;
  std::vector<ge::Color4F>& colors = skeleton->batchedColors_;
  const size_t count = static_cast<size_t>(skeleton->batchedVertexCount_);
  // The count says how many vertices are in use; the vectors may be longer. With 100 entries a
  // count of 92 still fits, while 96 grows both to 196. Positions and colours share an index and
  // so grow together.
  if (count + 8 > vertices.size()) {
    vertices.resize(count + 100);
    colors.resize(count + 100);
  }
  for (size_t i = 0; i < 4; ++i) {
    // The bone's own matrix is applied here, so racks of bones with different transforms can share
    // one array.
    vertices[count + i] = applyToPoint(mv, bone->rackVertices_[i], bone->getPositionZ());
    colors[count + i] = bone->rackColors_[i];
  }
  skeleton->batchedVertexCount_ += 4;
}

}  // namespace timeline
}  // namespace studio
