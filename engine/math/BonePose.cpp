/*
 * Collects the values that animations write to a bone and turns them, on demand, into local and
 * world matrices down a tree of poses. setAnimationValue only queues a state for its source. The
 * next getWorldMat on a dirty pose blends the queue into the local matrix, composes it with the
 * parent's world matrix and clears the flag, so a pose must be marked dirty before new values
 * show.
 */
#include "engine/math/BonePose.h"

#include <algorithm>

namespace ge {

namespace {

float dot4(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

}  // namespace

void BonePose::resetPose() {
  // Only the local matrix changes here; the stored world matrix stays as it was until the pose is
  // dirty and asked for again.
  local_ = oriPose_;
  for (BonePose* child : children_) child->resetPose();
}

void BonePose::setWorldMatDirty(bool dirty) {
  worldDirty_ = dirty;
  for (BonePose* child : children_) child->setWorldMatDirty(dirty);
}

const Mat4& BonePose::getWorldMat() {
  if (worldDirty_) {
    updateLocalMat();
    if (parent_)
      Mat4::multiply(parent_->getWorldMat(), local_, &world_);
    else
      world_ = local_;
    worldDirty_ = false;
  }
  return world_;
}

void BonePose::updateWorldMat() {
  getWorldMat();
  for (BonePose* child : children_) child->updateWorldMat();
}

void BonePose::setAnimationValue(const float* trans, const float* rot, const float* scale,
                                 void* tag, float weight) {
  BoneBlendState* state = nullptr;
  for (BoneBlendState& s : blendStates_) {
    if (s.tag == tag) {
      state = &s;
      break;
    }
  }
  if (!state) {
    blendStates_.emplace_back();
    // The pointer is taken after the append, since growing the vector may move its elements.
    state = &blendStates_.back();
    state->tag = tag;
  }
  if (trans) state->localTranslate.set(trans[0], trans[1], trans[2]);
  if (rot) state->localRot.set(rot);
  if (scale) state->localScale.set(scale[0], scale[1], scale[2]);
  state->weight = weight;
}

void BonePose::clearBoneBlendState() {
  blendStates_.clear();
  for (BonePose* child : children_) child->clearBoneBlendState();
}

void BonePose::addChildPose(BonePose* child) {
  if (std::find(children_.begin(), children_.end(), child) == children_.end())
    children_.push_back(child);
}

void BonePose::removeChildPose(BonePose* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
}

void BonePose::updateLocalMat() {
  // With nothing pending the local matrix stands, be it the last blend or the rest pose.
  if (blendStates_.empty()) return;

  float total = 0.0f;
  for (const BoneBlendState& s : blendStates_) total += s.weight;
  // Weights that sum to 0 leave T, S and Q at 0: the bone is scaled to nothing.
  Vec3 t, s(0.0f, 0.0f, 0.0f);
  Quaternion q(0.0f, 0.0f, 0.0f, 0.0f);
  if (total != 0.0f) {
    // A lone state is used in full whatever its non-zero weight, as weight / total would be 1.
    if (blendStates_.size() == 1) {
      t = blendStates_[0].localTranslate;
      s = blendStates_[0].localScale;
      q = blendStates_[0].localRot;
    } else {
      const Quaternion& first = blendStates_[0].localRot;
      for (const BoneBlendState& state : blendStates_) {
        // Dividing by the total makes the shares add up to 1: weights 1 and 3 count as 0.25 and
        // 0.75.
        float w = state.weight / total;
        t += state.localTranslate * w;
        s += state.localScale * w;
        if (!q.equalsZero() && dot4(first, q) < 0.0f) w = -w;
        q.set(q.x + state.localRot.x * w, q.y + state.localRot.y * w,
              q.z + state.localRot.z * w, q.w + state.localRot.w * w);
      }
      q.normalize();
    }
  }

  // Each later call multiplies on the right, giving T x R x S: a vertex is scaled first, then
  // turned, then moved.
  Mat4::createTranslation(t, &local_);
  local_.rotate(q);
  local_.scale(s);
  blendStates_.clear();
}

}  // namespace ge
