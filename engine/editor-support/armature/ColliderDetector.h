#pragma once

#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/math/Vec2.h"

namespace ge {
class Mat4;
}

namespace studio {

class Bone;
class ContourData;

/// One collision outline with its points after the last transform update.
class ColliderBody : public ge::Ref {
 public:
  /// Retains the outline.
  explicit ColliderBody(ContourData* contourData);
  ~ColliderBody() override;
  ColliderBody(const ColliderBody&) = delete;
  ColliderBody& operator=(const ColliderBody&) = delete;

  ContourData* getContourData() const { return contourData_; }
  virtual const std::vector<ge::Vec2>& getCalculatedVertexList() const {
    return calculatedVertexList_;
  }

 private:
  friend class ColliderDetector;
  std::vector<ge::Vec2> calculatedVertexList_;
  ContourData* contourData_;
};

/// The outlines of a bone's image display. While active, each transform update maps the
/// outline points into the armature's parent space and stores them; no physics is
/// attached.
/// Threads: main thread only.
class ColliderDetector : public ge::Ref {
 public:
  static ColliderDetector* create();
  static ColliderDetector* create(Bone* bone);
  ColliderDetector() = default;
  ~ColliderDetector() override;

  virtual bool init();
  virtual bool init(Bone* bone);

  /// A body per outline, its calculated points at (0, 0) until the first update.
  void addContourData(ContourData* contourData);
  void addContourDataList(const ge::Vector<ContourData*>& contourDataList);
  /// Removes every body of that outline.
  void removeContourData(ContourData* contourData);
  void removeAll();

  /// Maps every outline point by t while active.
  void updateTransform(const ge::Mat4& t);

  void setActive(bool active) { active_ = active; }
  bool getActive() const { return active_; }
  const ge::Vector<ColliderBody*>& getColliderBodyList() const { return colliderBodyList_; }
  virtual void setBone(Bone* bone) { bone_ = bone; }
  virtual Bone* getBone() const { return bone_; }

 private:
  ge::Vector<ColliderBody*> colliderBodyList_;
  Bone* bone_ = nullptr;
  bool active_ = false;
};

}  // namespace studio
