#pragma once

#include <string>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Node;
}

namespace studio {

class Bone;
class BoneData;
class ColliderDetector;
class DisplayData;

/// One display slot of a bone: the node, the record it was made from and, for images
/// with outlines, a collider detector.
class DecorativeDisplay : public ge::Ref {
 public:
  static DecorativeDisplay* create();
  DecorativeDisplay() = default;
  ~DecorativeDisplay() override;
  DecorativeDisplay(const DecorativeDisplay&) = delete;
  DecorativeDisplay& operator=(const DecorativeDisplay&) = delete;

  virtual bool init() { return true; }
  virtual void setDisplay(ge::Node* display);
  virtual ge::Node* getDisplay() const { return display_; }
  virtual void setDisplayData(DisplayData* data);
  virtual DisplayData* getDisplayData() const { return displayData_; }
  virtual void setColliderDetector(ColliderDetector* detector);
  virtual ColliderDetector* getColliderDetector() const { return colliderDetector_; }

 private:
  ge::Node* display_ = nullptr;                  // retained
  DisplayData* displayData_ = nullptr;           // retained
  ColliderDetector* colliderDetector_ = nullptr; // retained
};

/// The display slots of one bone and the one shown (the render node). Indices outside
/// the slot list, from key frames or callers, are ignored.
/// Threads: main thread only.
class DisplayManager : public ge::Ref {
 public:
  static DisplayManager* create(Bone* bone);
  DisplayManager() = default;
  ~DisplayManager() override;
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  bool init(Bone* bone);
  /// One slot per display record of the bone data, each with its node made.
  virtual void initDisplayList(BoneData* boneData);
  /// Puts a copy of the record with a new node into the slot at index, or a new last slot.
  void addDisplay(DisplayData* displayData, int index);
  /// Puts the node into the slot at index, or a new last slot.
  void addDisplay(ge::Node* display, int index);
  void removeDisplay(int index);

  /// Shows the slot at index; a negative index hides the bone. force keeps key frames
  /// from changing the display afterwards.
  void changeDisplayWithIndex(int index, bool force);
  void changeDisplayWithName(const std::string& name, bool force);
  virtual void setCurrentDecorativeDisplay(DecorativeDisplay* decoDisplay);
  virtual DecorativeDisplay* getCurrentDecorativeDisplay() const { return currentDecoDisplay_; }
  /// Null outside the list.
  virtual DecorativeDisplay* getDecorativeDisplayByIndex(int index) const;
  const ge::Vector<DecorativeDisplay*>& getDecorativeDisplayList() const {
    return decoDisplayList_;
  }

  ge::Node* getDisplayRenderNode() const { return displayRenderNode_; }
  int getDisplayRenderNodeType() const { return displayType_; }
  int getCurrentDisplayIndex() const { return displayIndex_; }

  /// Only with a render node.
  virtual void setVisible(bool visible);
  virtual bool isVisible() const { return visible_; }
  ge::Size getContentSize() const;
  ge::Rect getBoundingBox() const;
  ge::Vec2 getAnchorPoint() const;
  ge::Vec2 getAnchorPointInPoints() const;

  /// Whether the world point lies on the shown image.
  virtual bool containPoint(const ge::Vec2& point);
  virtual bool containPoint(float x, float y);

  virtual void setForceChangeDisplay(bool force) { forceChangeDisplay_ = force; }
  virtual bool isForceChangeDisplay() const { return forceChangeDisplay_; }

 private:
  DecorativeDisplay* slotFor(int index);
  void showAnewWhenCurrent(int index);

  ge::Vector<DecorativeDisplay*> decoDisplayList_;
  ge::Node* displayRenderNode_ = nullptr;  // retained while current
  int displayType_ = 3;
  DecorativeDisplay* currentDecoDisplay_ = nullptr;
  int displayIndex_ = -1;
  bool forceChangeDisplay_ = false;
  bool visible_ = true;
  Bone* bone_ = nullptr;
};

}  // namespace studio
