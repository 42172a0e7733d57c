/*
 * Builds the drawing order of a bone tree and submits its skins and debug racks. Each visit runs
 * the skeleton's own children first, then brings orderedBones_ up to date and visits the skins of
 * those bones from that flat list, so depth in the tree does not decide what covers what. Two
 * dirty flags keep the list from being rebuilt on every frame. With racks shown, two commands are
 * queued: one for the skeleton's marker, one that gathers the bone racks into shared vertex arrays
 * when it runs.
 */
#include "engine/editor-support/timeline/SkeletonNode.h"

#include <GL/gl.h>

#include <algorithm>
#include <new>

#include "engine/2d/SceneGraph.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"

namespace studio {
namespace timeline {

namespace {

// Equal z falls back to order of arrival: with z 1 for both, arrival 3 comes before arrival 7.
bool zThenArrival(const ge::Node* a, const ge::Node* b) {
  return a->getLocalZOrder() < b->getLocalZOrder() ||
         (a->getLocalZOrder() == b->getLocalZOrder() &&
          a->getOrderOfArrival() < b->getOrderOfArrival());
}

// The matrix is column-major, with the translation in m[12] to m[14]. A pure translation by (10,
// 5) takes (2, 3) at z 0 to (12, 8, 0) with w 1. When w is 0 the division is skipped and the
// undivided values are returned.
ge::Vec3 applyToPoint(const ge::Mat4& t, const ge::Vec2& p, float z) {
  const float* m = t.m;
  const float x = m[0] * p.x + m[4] * p.y + m[8] * z + m[12];
  const float y = m[1] * p.x + m[5] * p.y + m[9] * z + m[13];
  const float zz = m[2] * p.x + m[6] * p.y + m[10] * z + m[14];
  const float w = m[3] * p.x + m[7] * p.y + m[11] * z + m[15];
  return w != 0 ? ge::Vec3(x / w, y / w, zz / w) : ge::Vec3(x, y, zz);
}

}  // namespace

SkeletonNode* SkeletonNode::create() {
  auto* skeleton = new (std::nothrow) SkeletonNode();
  if (skeleton && skeleton->init()) {
    skeleton->autorelease();
    return skeleton;
  }
  delete skeleton;
  return nullptr;
}

SkeletonNode::~SkeletonNode() {
  // Bones held elsewhere can outlive the skeleton, so the mapped ones lose their back pointer
  // here, while the map can still reach them.
  for (auto& entry : subBonesMap_) entry.second->rootSkeleton_ = nullptr;
  subBonesMap_.clear();
  orderedBones_.clear();
}

bool SkeletonNode::init() {
  // These replace the bone defaults of 50 by 20 and must be set before updateVertices, which reads
  // them.
  rackLength_ = 20;
  rackWidth_ = 20;
  updateVertices();
  setGLProgramState(ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionColor_noMVP"));
  // The skeleton is its own root, so getRootSkeletonNode gives the same answer here as on a bone
  // that belongs to it.
  rootSkeleton_ = this;
  return true;
}

BoneNode* SkeletonNode::getBoneNode(const std::string& boneName) const {
  return subBonesMap_.at(boneName);
}

void SkeletonNode::addSkinGroup(const std::string& groupName,
                                const std::map<std::string, std::string>& boneSkinNames) {
  skinGroups_.emplace(groupName, boneSkinNames);
}

void SkeletonNode::changeSkins(const std::map<std::string, std::string>& boneSkinNames) {
  // A bone name that is not in the map is skipped, and the remaining entries still apply.
  for (const auto& entry : boneSkinNames)
    if (BoneNode* bone = subBonesMap_.at(entry.first)) bone->displaySkin(entry.second, true);
}

void SkeletonNode::changeSkins(const std::string& skinGroupName) {
  auto it = skinGroups_.find(skinGroupName);
  if (it != skinGroups_.end()) changeSkins(it->second);
}

// Two diamonds crossing at the anchor point, four vertices each, ordered so that a triangle strip
// fills them. With length and width 20 and the anchor at the origin, the upright one has corners
// (0, -10), (2.5, 0), (-2.5, 0), (0, 10) and the flat one (0, -2.5), (-10, 0), (10, 0), (0, 2.5).
void SkeletonNode::updateVertices() {
  const float l = static_cast<float>(rackLength_);
  const float w = static_cast<float>(rackWidth_);
  const ge::Vec2& a = getAnchorPointInPoints();
  const ge::Vec2 marker[8] = {ge::Vec2(0, -w / 2), ge::Vec2(l / 8, 0),  ge::Vec2(-l / 8, 0),
                              ge::Vec2(0, w / 2),  ge::Vec2(0, -w / 8), ge::Vec2(-l / 2, 0),
                              ge::Vec2(l / 2, 0),  ge::Vec2(0, w / 8)};
  for (int i = 0; i < 8; ++i) markerVertices_[i] = ge::Vec2(marker[i].x + a.x, marker[i].y + a.y);
  markGeometryChanged();
}

void SkeletonNode::updateColor() {
  for (ge::Color4F& c : markerColors_) c = rackColor_;
  markGeometryChanged();
}

// ---- Bone order -------------------------------------------------------------------------

void SkeletonNode::checkSubBonesDirty() {
  // The rebuild has to precede the sort because it leaves the list in traversal order. Whatever
  // sets bonesDirty_ must therefore set boneOrderDirty_ as well, or the new list stays unsorted.
  if (bonesDirty_) {
    updateOrderedAllbones();
    bonesDirty_ = false;
  }
  if (boneOrderDirty_) {
    sortOrderedAllBones();
    boneOrderDirty_ = false;
  }
}

// Walks the tree with an explicit stack, so the last child comes out first: children A and B, with
// A1 under A, give B, A, A1.
void SkeletonNode::updateOrderedAllbones() {
  orderedBones_.clear();
  std::vector<BoneNode*> stack(childBones_.begin(), childBones_.end());
  while (!stack.empty()) {
    BoneNode* bone = stack.back();
    stack.pop_back();
    if (!bone->isVisible()) continue;  // hides its whole subtree
    orderedBones_.pushBack(bone);
    for (BoneNode* child : bone->childBones_) stack.push_back(child);
  }
}

void SkeletonNode::sortOrderedAllBones() {
  // Parents get no precedence: a child bone with z -1 is placed before its parent with z 0.
  std::stable_sort(orderedBones_.begin(), orderedBones_.end(), zThenArrival);
}

// ---- Bounds -----------------------------------------------------------------------------

ge::Rect SkeletonNode::getBoundingBox() const {
  ge::Rect bounds = getVisibleSkinsRect();
  // A zero rectangle means no visible skins and must not be merged, since it would stretch the box
  // to the origin: (10, 10, 5, 5) merged with it would become (0, 0, 15, 15).
  bool empty = bounds.equals(ge::Rect::ZERO);
  for (BoneNode* bone : getAllSubBones()) {
    const ge::Rect own = bone->getVisibleSkinsRect();
    if (own.equals(ge::Rect::ZERO)) continue;
    // Boxes are collected in the skeleton's own space; the return statement then takes the union
    // to the parent's space once.
    const ge::Rect r = ge::RectApplyAffineTransform(
        own, bone->getNodeToParentAffineTransform(const_cast<SkeletonNode*>(this)));
    if (empty) {
      bounds = r;
      empty = false;
    } else {
      bounds.merge(r);
    }
  }
  return ge::RectApplyAffineTransform(bounds, getNodeToParentAffineTransform());
}

// ---- Visiting and drawing ---------------------------------------------------------------

void SkeletonNode::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                         uint32_t parentFlags) {
  if (!isVisible()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = ge::Director::MatrixStackType;
  ge::Director* director = ge::Director::getInstance();
  // Paired with the popMatrix at the end; a return added in between would leave the stack
  // unbalanced.
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, getModelViewTransform());

  ge::Vector<ge::Node*>& children = getChildren();
  if (!children.empty()) {
    sortAllChildren();
    for (ge::Node* child : children) child->visit(renderer, getModelViewTransform(), flags);
  }
  checkSubBonesDirty();
  for (BoneNode* bone : orderedBones_) visitSkins(renderer, bone);

  if (rackShown_) {
    draw(renderer, getModelViewTransform(), flags);
    batchCommand_.init(getGlobalZOrder(), getModelViewTransform(), flags);
    // Captured by value because the function runs later, when the renderer reaches the command. It
    // also holds a bare this, so the skeleton must still exist then.
    const ge::Mat4 transform = getModelViewTransform();
    batchCommand_.func = [this, transform] { batchDrawAllSubBones(transform); };
    renderer->addCommand(&batchCommand_);
  }
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void SkeletonNode::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  rackCommand_.init(getGlobalZOrder(), transform, flags);
  rackCommand_.func = [this, transform, flags] { onDraw(transform, flags); };
  renderer->addCommand(&rackCommand_);
  // The points are transformed here on the CPU, and onDraw reads the results when the queued
  // command runs.
  for (int i = 0; i < 8; ++i)
    transformedMarker_[i] = applyToPoint(transform, markerVertices_[i], getPositionZ());
}

void SkeletonNode::onDraw(const ge::Mat4& transform, uint32_t /*flags*/) {
  if (!beginRackDraw(transform, transformedMarker_, markerColors_)) return;
  // Vertices 0 to 3 are the upright diamond and 4 to 7 the flat one; separate strips keep them
  // from being joined by stray triangles.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
  if (ge::Renderer* renderer = ge::getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(8);
  }
}

void SkeletonNode::batchDrawAllSubBones(const ge::Mat4& transform) {
  checkSubBonesDirty();
  // The count restarts for each batch and, rather than the vector sizes, bounds the draw loop.
  batchedVertexCount_ = 0;
  for (BoneNode* bone : orderedBones_) batchBoneDrawToSkeleton(bone);
  if (!beginRackDraw(transform, batchedVertices_.data(), batchedColors_.data())) return;
  // Each rack takes four consecutive vertices, so three bones give a count of 12 and fans starting
  // at 0, 4 and 8.
  for (int i = 0; i < batchedVertexCount_; i += 4) glDrawArrays(GL_TRIANGLE_FAN, i, 4);
  if (ge::Renderer* renderer = ge::getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(static_cast<uint64_t>(batchedVertexCount_));
  }
}

}  // namespace timeline
}  // namespace studio
