#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/base/Map.h"
#include "engine/editor-support/timeline/BoneNode.h"

namespace studio {
namespace timeline {

/// The root of a bone tree: knows every bone below it by name (the first of a name),
/// keeps named skin groups, draws the skins of all its bones in one order (each bone's
/// local z order across the whole tree, then order of arrival) and, with racks on, draws
/// every bone's rack from one vertex batch in one command.
/// Threads: engine thread only.
class SkeletonNode : public BoneNode {
 public:
  static SkeletonNode* create();
  ~SkeletonNode() override;

  bool init() override;

  /// The bone of that name, or null.
  BoneNode* getBoneNode(const std::string& boneName) const;
  const ge::Map<std::string, BoneNode*>& getAllSubBonesMap() const { return subBonesMap_; }

  /// Bone name to skin name; an existing group of the name is kept.
  void addSkinGroup(const std::string& groupName,
                    const std::map<std::string, std::string>& boneSkinNames);
  /// Shows each named skin on its bone, hiding the bone's others.
  void changeSkins(const std::map<std::string, std::string>& boneSkinNames);
  void changeSkins(const std::string& skinGroupName);

  ge::Rect getBoundingBox() const override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void updateColor() override;

 protected:
  SkeletonNode() = default;

  void updateVertices() override;
  void onDraw(const ge::Mat4& transform, uint32_t flags) override;

 private:
  void checkSubBonesDirty();
  void updateOrderedAllbones();
  void sortOrderedAllBones();
  void batchDrawAllSubBones(const ge::Mat4& transform);

  ge::Map<std::string, BoneNode*> subBonesMap_;
  ge::Vec2 markerVertices_[8];
  ge::Color4F markerColors_[8];
  ge::Vec3 transformedMarker_[8];
  std::map<std::string, std::map<std::string, std::string>> skinGroups_;
  ge::Vector<BoneNode*> orderedBones_;
  bool bonesDirty_ = true;
  bool boneOrderDirty_ = true;
  std::vector<ge::Vec3> batchedVertices_;
  std::vector<ge::Color4F> batchedColors_;
  int batchedVertexCount_ = 0;
  ge::CustomCommand batchCommand_;

  friend class BoneNode;
};

}  // namespace timeline
}  // namespace studio
