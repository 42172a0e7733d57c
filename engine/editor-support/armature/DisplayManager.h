#pragma once

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"

namespace ge {
class Node;
}

namespace studio {

class Bone;
class BoneData;

/// The display slots of one bone and the one shown. Slots come from the bone's data; a
/// slot shows the node given to it with addDisplay. Indices outside the slot list (from
/// key frames or callers) are ignored.
/// Threads: main thread only.
class DisplayManager : public ge::Ref {
 public:
  static DisplayManager* create(Bone* bone);
  DisplayManager() = default;
  ~DisplayManager() override;

  bool init(Bone* bone);
  /// One empty slot per display record of the bone data; none without data.
  virtual void initDisplayList(BoneData* boneData);
  /// Puts node into the slot at index, or into a new last slot when index is outside.
  void addDisplay(ge::Node* display, int index);
  /// Shows the slot at index; a negative index hides the bone. force keeps key frames
  /// from changing the display afterwards.
  void changeDisplayWithIndex(int index, bool force);

  ge::Node* getDisplayRenderNode() const { return displayRenderNode_; }
  int getCurrentDisplayIndex() const { return displayIndex_; }
  ssize_t getDisplayCount() const { return static_cast<ssize_t>(displays_.size()); }
  virtual void setForceChangeDisplay(bool force) { forceChangeDisplay_ = force; }
  virtual bool isForceChangeDisplay() const { return forceChangeDisplay_; }

 private:
  void setCurrentDisplay(ge::Node* node);

  // One entry per slot; null where the slot has no node yet.
  std::vector<ge::Node*> displays_;  // retained
  ge::Node* displayRenderNode_ = nullptr;
  int displayIndex_ = -1;
  bool forceChangeDisplay_ = false;
  Bone* bone_ = nullptr;
};

}  // namespace studio
