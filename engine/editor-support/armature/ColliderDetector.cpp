/*
 * Keeps collision outlines in step with a transform. Adding an outline wraps it in a body with a
 * reference to the source points and a buffer of the same length. Each transform update refills
 * that buffer from the source points, so results do not build up from one update to the next. The
 * detector starts switched off, and updates do nothing until it is switched on.
 */
#include "engine/editor-support/armature/ColliderDetector.h"

#include <algorithm>
#include <new>

#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/ArmatureInternal.h"
#include "engine/math/AffineTransform.h"
#include "engine/math/Mat4.h"

namespace studio {

ColliderBody::ColliderBody(ContourData* contourData) : contourData_(contourData) {
  contourData_->retain();
}

ColliderBody::~ColliderBody() { contourData_->release(); }

ColliderDetector* ColliderDetector::create() { return internal::createWithInit<ColliderDetector>(); }

ColliderDetector* ColliderDetector::create(Bone* bone) { return internal::createWithInit<ColliderDetector>(bone); }

ColliderDetector::~ColliderDetector() { colliderBodyList_.clear(); }

bool ColliderDetector::init() {
  colliderBodyList_.clear();
  return true;
}

bool ColliderDetector::init(Bone* bone) {
  init();
  setBone(bone);
  return true;
}

void ColliderDetector::addContourData(ContourData* contourData) {
  auto* body = new ColliderBody(contourData);
  // Sized now so that updateTransform can write in place.
  body->calculatedVertexList_.assign(contourData->vertexList.size(), ge::Vec2(0, 0));
  colliderBodyList_.pushBack(body);
  body->release();  // the list holds the only reference
}

void ColliderDetector::addContourDataList(const ge::Vector<ContourData*>& contourDataList) {
  for (ContourData* contour : contourDataList) addContourData(contour);
}

void ColliderDetector::removeContourData(ContourData* contourData) {
  // Matches are gathered first because erasing while walking the list would upset the loop. An
  // outline added twice has two bodies, and both go.
  std::vector<ColliderBody*> matching;
  for (ColliderBody* body : colliderBodyList_) {
    if (body->getContourData() == contourData) matching.push_back(body);
  }
  for (ColliderBody* body : matching) colliderBodyList_.eraseObject(body);
}

void ColliderDetector::removeAll() { colliderBodyList_.clear(); }

void ColliderDetector::updateTransform(const ge::Mat4& t) {
  if (!active_) return;
  for (ColliderBody* body : colliderBodyList_) {
    const std::vector<ge::Vec2>& points = body->contourData_->vertexList;
    // An outline that grew after it was added has no room for its new points.
    size_t count = std::min(points.size(), body->calculatedVertexList_.size());
    // With 4 stored points and an outline grown to 6, the first 4 are mapped.
    for (size_t i = 0; i < count; ++i)
      body->calculatedVertexList_[i] = ge::PointApplyTransform(points[i], t);
  }
}

}  // namespace studio
