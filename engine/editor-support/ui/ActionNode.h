#pragma once

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/ui/ActionFrame.h"

namespace ge {
class Action;
class Node;
class Spawn;
}  // namespace ge

namespace studio {

class BinLoader;
struct stExpBinNode;

/// The key frames of one widget of an older UI animation, in five lists by frame type,
/// turned into one spawn of sequences on the widget found by its action tag.
/// The target widget is not retained: its tree outlives the node, or the node's animation
/// is released first (ActionManagerEx does this when the tree goes).
/// Threads: main thread only.
class ActionNode : public ge::Ref {
 public:
  ActionNode() = default;
  ~ActionNode() override;

  /// Sets the target to its state at time (seconds), frame by frame of each list.
  virtual void updateActionToTimeLine(float time);
  virtual void playAction();
  virtual void stopAction();
  virtual void initWithDictionary(const rapidjson::Value& dic, ge::Ref* root);
  virtual void initWithBinary(BinLoader* loader, const stExpBinNode* node, ge::Ref* root);
  /// True without a run action, else whether it is done.
  virtual bool isActionDoneOnce();
  virtual ge::Node* getActionNode();

  void setUnitTime(float time);
  float getUnitTime() const { return unitTime_; }
  void setActionTag(int tag) { actionTag_ = tag; }
  int getActionTag() const { return actionTag_; }
  void setObject(ge::Ref* object) { object_ = object; }
  ge::Ref* getObject() const { return object_; }

  void addFrame(ActionFrame* frame);
  void insertFrame(int index, ActionFrame* frame);
  void deleteFrame(ActionFrame* frame);
  void clearAllFrame();
  int getFirstFrameIndex() const;
  int getLastFrameIndex() const;
  const ge::Vector<ActionFrame*>& frames(FrameType type) const {
    return frames_[static_cast<int>(type)];
  }

 protected:
  virtual ge::Spawn* refreshActionProperty();
  virtual void runAction();
  virtual void initActionNodeFromRoot(ge::Ref* root);
  virtual void easingToFrame(float duration, float delay, ActionFrame* srcFrame,
                             ActionFrame* destFrame);

 private:
  static constexpr int kFrameLists = static_cast<int>(FrameType::Max);
  bool validListIndex(const ActionFrame* frame) const;

  float unitTime_ = 0.1f;
  int actionTag_ = 0;
  ge::Spawn* actionSpawn_ = nullptr;
  ge::Action* action_ = nullptr;
  ge::Ref* object_ = nullptr;
  ge::Vector<ActionFrame*> frames_[kFrameLists];
};

}  // namespace studio
