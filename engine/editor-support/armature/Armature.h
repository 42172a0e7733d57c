#pragma once

#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/base/Map.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/armature/Bone.h"

namespace studio {

class ArmatureAnimation;
class ArmatureData;

/// The node of a skeletal animation: a tree of bones built from an armature record of
/// the data manager and an animation playing the movements of its animation record.
/// Every bone is also a node child of the armature.
/// Threads: main thread only.
class Armature : public ge::Node, public ge::BlendProtocol {
 public:
  /// Null when the records of the name (armature, animation, first movement) are missing.
  static Armature* create();
  static Armature* create(const std::string& name);
  static Armature* create(const std::string& name, Bone* parentBone);
  Armature() = default;
  ~Armature() override;
  Armature(const Armature&) = delete;
  Armature& operator=(const Armature&) = delete;

  bool init() override { return init(""); }
  /// Builds the bones of the named armature posed at the first key of its first
  /// movement; an empty name registers empty records named "new_armature".
  virtual bool init(const std::string& name);
  virtual bool init(const std::string& name, Bone* parentBone);

  /// The bone of the name, created (parents first) from the armature record when absent;
  /// null when the record has no such bone.
  Bone* createBone(const std::string& boneName);
  virtual void addBone(Bone* bone, const std::string& parentName);
  virtual Bone* getBone(const std::string& name) const;
  virtual void changeBoneParent(Bone* bone, const std::string& parentName);
  virtual void removeBone(Bone* bone, bool recursion);
  const ge::Map<std::string, Bone*>& getBoneDic() const { return boneDic_; }

  /// The last bone in child order whose shown image holds the world point.
  Bone* getBoneAtPoint(float x, float y) const;

  void update(float dt) override;
  const ge::Mat4& getNodeToParentTransform() const override;
  /// Draws the bones' displays in child order instead of visiting the bones.
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  /// The box around every shown display, in the parent's space.
  ge::Rect getBoundingBox() const override;
  /// Content size from the bounding box; the anchor keeps the origin at the position.
  virtual void updateOffsetPoint();
  virtual const ge::Vec2& getOffsetPoints() const { return offsetPoint_; }
  void setAnchorPoint(const ge::Vec2& point) override;
  const ge::Vec2& getAnchorPointInPoints() const override { return realAnchorPointInPoints_; }
  void onEnter() override;
  void onExit() override;

  void setBlendFunc(const ge::BlendFunc& blendFunc) override { blendFunc_ = blendFunc; }
  const ge::BlendFunc& getBlendFunc() const override { return blendFunc_; }

  virtual void setAnimation(ArmatureAnimation* animation);
  virtual ArmatureAnimation* getAnimation() const { return animation_; }
  virtual bool getArmatureTransformDirty() const { return armatureTransformDirty_; }
  /// Debug drawing of every shown outline as a closed line loop, straight to GL with the
  /// shared primitive colour: call it from a custom command's function.
  virtual void drawContour();
  virtual void setArmatureData(ArmatureData* armatureData);
  virtual ArmatureData* getArmatureData() const { return armatureData_; }
  /// Also refreshes every bone's link to the parent bone.
  virtual void setParentBone(Bone* parentBone);
  virtual Bone* getParentBone() const { return parentBone_; }
  virtual void setVersion(float version) { version_ = version; }
  virtual float getVersion() const { return version_; }
  virtual void setBatchNode(ge::Node* batchNode) { batchNode_ = batchNode; }
  virtual ge::Node* getBatchNode() const { return batchNode_; }

  /// Test hook: whether updates take the bones in one flat pass (every bone a plain Bone,
  /// listed once and linked as listed) rather than through Bone::update; false while the
  /// lists changed since the last update.
  bool TEST_bonesInOnePass() const { return boneOrderKnown_ && boneOrderPlain_; }

 private:
  friend class Bone;

  void clearBones();
  /// The bone update order is built anew before the next update.
  void invalidateBoneOrder() {
    ++boneOrderStamp_;
    boneOrderKnown_ = false;
  }
  void buildBoneOrder();

  ArmatureData* armatureData_ = nullptr;  // retained
  ge::Node* batchNode_ = nullptr;
  Bone* parentBone_ = nullptr;
  float version_ = 0;
  mutable bool armatureTransformDirty_ = true;
  ge::Map<std::string, Bone*> boneDic_;
  ge::Vector<Bone*> topBoneList_;
  ge::BlendFunc blendFunc_{1u, 0x0303u};
  ge::Vec2 offsetPoint_;
  ge::Vec2 realAnchorPointInPoints_;
  ArmatureAnimation* animation_ = nullptr;  // owned
  std::vector<std::string> bonesInMaking_;  // createBone's chain of bones waiting for parents
  // topBoneList_ and the bones' child lists walked depth first, as update() walks them.
  std::vector<Bone::OrderEntry> boneOrder_;
  unsigned boneOrderStamp_ = 0;  // counts changes of the lists
  bool boneOrderKnown_ = false;
  // Every bone of the order a plain Bone linked as listed, each once: updated in one pass.
  bool boneOrderPlain_ = false;
  bool boneOrderPlainArmature_ = false;  // this is a plain Armature
};

}  // namespace studio
