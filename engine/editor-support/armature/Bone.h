#pragma once

#include <string>

#include "engine/2d/Node.h"
#include "engine/base/Vector.h"
#include "engine/math/Mat4.h"
#include "engine/renderer/RenderTypes.h"

namespace studio {

class Armature;
class BaseData;
class BoneData;
class ColliderDetector;
class DisplayData;
class DisplayManager;
class FrameData;
class Tween;

/// One bone of an armature. It is a node for its name, z order and colour only: it is
/// never visited. Each update composes its animated pose with its parent bone into a
/// transform in armature space and hands it to its display.
/// Threads: main thread only.
class Bone : public ge::Node {
 public:
  static Bone* create();
  static Bone* create(const std::string& name);
  Bone() = default;
  ~Bone() override;
  Bone(const Bone&) = delete;
  Bone& operator=(const Bone&) = delete;

  bool init() override { return init(""); }
  virtual bool init(const std::string& name);

  /// Adds child once; it joins this bone's child list without becoming its node child.
  /// Nothing happens when child is this bone or one of its parent bones.
  void addChildBone(Bone* child);
  void removeChildBone(Bone* bone, bool recursion);
  void removeFromParent(bool recursion);
  void setParentBone(Bone* parent);
  Bone* getParentBone() const { return parentBone_; }
  /// True when bone is this bone or one of its parent bones.
  bool descendsFrom(const Bone* bone) const;
  const ge::Vector<Bone*>& getChildBones() const { return childBones_; }

  void update(float delta) override;
  /// The z order from the pose (plus the rest pose's from data version 0.3).
  void updateZOrder();
  /// Reorders only when z differs.
  void setLocalZOrder(int zOrder) override;
  /// The display's colour and opacity from the node's and the pose's.
  virtual void updateColor();
  void updateDisplayedColor(const ge::Color3B& parentColor) override;
  void updateDisplayedOpacity(uint8_t parentOpacity) override;

  virtual void setTransformDirty(bool dirty) { boneTransformDirty_ = dirty; }
  virtual bool isTransformDirty() const { return boneTransformDirty_; }
  /// Bone space to armature space.
  virtual const ge::Mat4& getNodeToArmatureTransform() const { return worldTransform_; }
  /// Whether transform is this bone's own armature-space transform, known to only move,
  /// turn and scale in the plane (false when not known).
  bool isOwnPlanarTransform(const ge::Mat4& transform) const {
    return &transform == &worldTransform_ && worldPlanar_;
  }
  ge::Mat4 getNodeToWorldTransform() const override;

  virtual void setBoneData(BoneData* boneData);
  virtual BoneData* getBoneData() const { return boneData_; }
  virtual void setArmature(Armature* armature);
  virtual Armature* getArmature() const { return armature_; }
  virtual void setChildArmature(Armature* childArmature);
  virtual Armature* getChildArmature() const { return childArmature_; }
  virtual DisplayManager* getDisplayManager() const { return displayManager_; }
  virtual void setIgnoreMovementBoneData(bool ignore) { ignoreMovementBoneData_ = ignore; }
  virtual bool isIgnoreMovementBoneData() const { return ignoreMovementBoneData_; }
  virtual bool getIgnoreMovementBoneData() const { return isIgnoreMovementBoneData(); }
  /// Stores the function and marks blending dirty when it differs.
  virtual void setBlendFunc(const ge::BlendFunc& blendFunc);
  virtual const ge::BlendFunc& getBlendFunc() const { return blendFunc_; }
  virtual void setBlendDirty(bool dirty) { blendDirty_ = dirty; }
  virtual bool isBlendDirty() const { return blendDirty_; }
  virtual FrameData* getTweenData() const { return tweenData_; }
  virtual BaseData* getWorldInfo() const { return worldInfo_; }
  Tween* getTween() const { return tween_; }

  /// The display manager's operations.
  void addDisplay(DisplayData* displayData, int index);
  void addDisplay(ge::Node* display, int index);
  void removeDisplay(int index);
  void changeDisplayWithIndex(int index, bool force);
  void changeDisplayWithName(const std::string& name, bool force);
  ge::Node* getDisplayRenderNode();
  int getDisplayRenderNodeType();
  /// The outlines of the shown display; null without.
  virtual ColliderDetector* getColliderDetector() const;

 private:
  friend class Armature;

  // One bone of an armature's update order: the bones as update() reaches them through
  // the child lists, each parent before its children.
  struct OrderEntry {
    Bone* bone;
    int parent;  // index of the entry whose child list holds this bone; -1 for a top bone
  };
  /// update() for every bone of the armature's order, with the order's bones known to be
  /// plain Bones linked as listed: one pass without recursion or calls through the table.
  /// Stops when the order changes on the way (the bones left keep their dirty flags).
  static void updateInOrder(Armature* armature, float delta);

  void releaseParts();
  /// worldInfo_ and worldTransform_ from the pose, the node's own values and the parent.
  [[gnu::always_inline]] void composeWorld();
  /// DisplayFactory::updateDisplay for this bone, a shown skin handled here; true when it
  /// called code outside the pass (another display's update, the outlines).
  [[gnu::always_inline]] bool updateShownDisplay(float delta, bool dirty);

  BoneData* boneData_ = nullptr;  // retained
  Armature* armature_ = nullptr;
  Armature* childArmature_ = nullptr;           // retained
  DisplayManager* displayManager_ = nullptr;    // owned
  bool ignoreMovementBoneData_ = false;
  ge::BlendFunc blendFunc_{1u, 0x0303u};
  bool blendDirty_ = false;
  Tween* tween_ = nullptr;           // owned
  FrameData* tweenData_ = nullptr;   // owned
  Bone* parentBone_ = nullptr;
  bool boneTransformDirty_ = true;
  ge::Mat4 worldTransform_;
  bool worldPlanar_ = true;  // worldTransform_'s z and w parts are exactly the identity's
  // The world skews and scales last turned into the matrix's linear part, and whether that
  // part is still in worldTransform_ (a bone that only moves keeps its sines).
  float linearKey_[4] = {0, 0, 1, 1};
  bool linearInMatrix_ = false;
  BaseData* worldInfo_ = nullptr;    // owned
  Bone* armatureParentBone_ = nullptr;
  float dataVersion_ = 0;
  ge::Vector<Bone*> childBones_;
};

}  // namespace studio
