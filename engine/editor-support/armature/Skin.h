#pragma once

#include <string>

#include "engine/2d/Sprite.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/renderer/QuadCommand.h"

namespace studio {

class Armature;
class Bone;

/// The image display of a bone: a sprite placed inside its bone by its own key and
/// carried by the bone's transform in armature space. The armature draws it directly:
/// the corners of its quad come from the combined transform.
/// Threads: main thread only.
class Skin : public ge::Sprite {
 public:
  static Skin* create();
  /// Null when the cache holds no frame of the name.
  static Skin* createWithSpriteFrameName(const std::string& spriteFrameName);
  static Skin* create(const std::string& fileName);
  Skin() = default;

  bool initWithSpriteFrameName(const std::string& spriteFrameName) override;
  bool initWithFile(const std::string& fileName) override;

  /// Places the skin inside its bone by the key.
  virtual void setSkinData(const BaseData& skinData);
  virtual const BaseData& getSkinData() const { return skinData_; }
  /// The node's transform = the bone's armature-space transform x the skin's own.
  void updateArmatureTransform();
  /// The quad's corners from the node's transform (a degenerate quad when hidden).
  void updateTransform() override;
  /// Issues one quad command with the model-view matrix on top of the director's stack.
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  /// Through the bone's current armature; without one, the node's own transform.
  ge::Mat4 getNodeToWorldTransform() const override;
  ge::Mat4 getNodeToWorldTransformAR() const;

  virtual void setBone(Bone* bone);
  virtual Bone* getBone() const { return bone_; }
  virtual const std::string& getDisplayName() const { return displayName_; }
  const ge::QuadCommand& getQuadCommand() const { return quadCommand_; }

 private:
  friend class Bone;

  /// updateArmatureTransform with the bone's transform given; knownPlanar: it is known to
  /// stay in the plane (else it is checked). Defined in ArmatureInternal.h.
  inline void applyBoneTransform(const ge::Mat4& boneTransform, bool knownPlanar);
  Armature* worldArmature() const;

  BaseData skinData_;
  Bone* bone_ = nullptr;
  Armature* armature_ = nullptr;  // the bone's armature when setBone saw one; not held
  ge::Mat4 skinTransform_;
  bool skinPlanar_ = true;  // skinTransform_'s z and w parts are the identity's
  std::string displayName_;
  ge::QuadCommand quadCommand_;
};

}  // namespace studio
