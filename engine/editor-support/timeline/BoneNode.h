#pragma once

#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/base/Vector.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace studio {
namespace timeline {

class SkeletonNode;

/// One bone of a 2D skeleton layout. Its children fall into child bones (other bone
/// nodes) and skins (any other node). Below a skeleton the skeleton draws the skins of all
/// its bones in one global order and the bone itself draws only its child bones; alone, a
/// bone visits its children like a node. The rack is a debug kite along +x.
/// Threads: engine thread only.
class BoneNode : public ge::Node, public ge::BlendProtocol {
 public:
  static BoneNode* create();
  /// With the rack length given.
  static BoneNode* create(int length);
  ~BoneNode() override;

  bool init() override;

  // Children sorted into bones and skins.
  using ge::Node::addChild;
  void addChild(ge::Node* child, int localZOrder, int tag) override;
  void addChild(ge::Node* child, int localZOrder, const std::string& name) override;
  void removeChild(ge::Node* child, bool cleanup = true) override;
  void removeAllChildrenWithCleanup(bool cleanup) override;

  virtual const ge::Vector<BoneNode*>& getChildBones() const { return childBones_; }
  virtual ge::Vector<BoneNode*>& getChildBones() { return childBones_; }
  virtual SkeletonNode* getRootSkeletonNode() const { return rootSkeleton_; }
  /// Every bone below this one, depth first (the last child bone first).
  ge::Vector<BoneNode*> getAllSubBones() const;
  /// The skins of getAllSubBones, in that order.
  ge::Vector<ge::Node*> getAllSubSkins() const;

  virtual void addSkin(ge::Node* skin, bool display);
  virtual void addSkin(ge::Node* skin, bool display, bool hideOthers);
  virtual void displaySkin(ge::Node* skin, bool hideOthers);
  virtual void displaySkin(const std::string& skinName, bool hideOthers);
  virtual ge::Vector<ge::Node*> getVisibleSkins() const;
  virtual const ge::Vector<ge::Node*>& getSkins() const { return skins_; }
  virtual ge::Vector<ge::Node*>& getSkins() { return skins_; }

  /// Also given to every skin that takes one.
  void setBlendFunc(const ge::BlendFunc& blendFunc) override;
  const ge::BlendFunc& getBlendFunc() const override { return blendFunc_; }

  virtual void setDebugDrawEnabled(bool enabled) { rackShown_ = enabled; }
  virtual bool isDebugDrawEnabled() const { return rackShown_; }
  /// Stored truncated to a whole number.
  virtual void setDebugDrawLength(float length);
  virtual float getDebugDrawLength() const { return static_cast<float>(rackLength_); }
  virtual void setDebugDrawWidth(float width);
  virtual float getDebugDrawWidth() const { return static_cast<float>(rackWidth_); }
  virtual void setDebugDrawColor(const ge::Color4F& color);
  virtual const ge::Color4F& getDebugDrawColor() const { return rackColor_; }

  /// The box around the visible skins in node space; (0, 0, 0, 0) without one.
  virtual ge::Rect getVisibleSkinsRect() const;
  ge::Rect getBoundingBox() const override;

  void sortAllChildren() override;
  void setLocalZOrder(int localZOrder) override;
  void setName(const std::string& name) override;
  void setVisible(bool visible) override;
  void setContentSize(const ge::Size& contentSize) override;
  void setAnchorPoint(const ge::Vec2& anchorPoint) override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void updateColor() override;
  /// Colour and opacity from above stop here; the bone's own reach its skins.
  void updateDisplayedColor(const ge::Color3B& parentColor) override;
  void updateDisplayedOpacity(uint8_t parentOpacity) override;
  void disableCascadeOpacity() override;
  void disableCascadeColor() override;

 protected:
  BoneNode() = default;

  virtual void addToChildrenListHelper(ge::Node* child);
  virtual void removeFromChildrenListHelper(ge::Node* child);
  virtual void addToBoneList(BoneNode* bone);
  virtual void removeFromBoneList(BoneNode* bone);
  virtual void addToSkinList(ge::Node* skin);
  virtual void removeFromSkinList(ge::Node* skin);
  virtual void updateVertices();
  virtual void onDraw(const ge::Mat4& transform, uint32_t flags);
  /// On a skeleton: appends the bone's rack to the batch.
  virtual void batchBoneDrawToSkeleton(BoneNode* bone);
  /// Visits the bone's skins with the bone's transform.
  virtual void visitSkins(ge::Renderer* renderer, BoneNode* bone) const;

  /// Marks the transform, inverse and content size changed, as setContentSize does.
  void markGeometryChanged();
  /// Whether a child may join the tree (the node refuses null, itself and adopted nodes).
  bool acceptsChild(const ge::Node* child) const;
  /// The program set-up shared by the rack draws; false without a program.
  bool beginRackDraw(const ge::Mat4& transform, const ge::Vec3* vertices,
                     const ge::Color4F* colors);

  ge::CustomCommand rackCommand_;
  ge::BlendFunc blendFunc_{0x0302u, 0x0303u};  // GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA
  bool rackShown_ = false;
  ge::Color4F rackColor_{1, 1, 1, 1};
  int rackLength_ = 50;
  int rackWidth_ = 20;
  ge::Vector<BoneNode*> childBones_;
  ge::Vector<ge::Node*> skins_;
  SkeletonNode* rootSkeleton_ = nullptr;
  ge::Vec2 rackVertices_[4];
  ge::Color4F rackColors_[4];
  ge::Vec3 transformedRack_[4];

  friend class SkeletonNode;
};

}  // namespace timeline
}  // namespace studio
