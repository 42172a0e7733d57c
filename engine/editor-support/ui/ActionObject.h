#pragma once

#include <string>

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/ui/ActionNode.h"

namespace ge {
class CallFunc;
class Scheduler;
}  // namespace ge

namespace studio {

/// One named animation of an older UI file: widget tracks on a time axis of unit times.
/// While playing, the director's scheduler calls it every frame to watch for the end.
/// Threads: main thread only.
class ActionObject : public ge::Ref {
 public:
  ActionObject();
  ~ActionObject() override;

  void initWithDictionary(const rapidjson::Value& dic, ge::Ref* root);
  void initWithBinary(BinLoader* loader, const stExpBinNode* node, ge::Ref* root);

  void setName(const std::string& name) { name_ = name; }
  const char* getName() const { return name_.c_str(); }
  void setLoop(bool loop) { loop_ = loop; }
  bool getLoop() const { return loop_; }
  void setUnitTime(float time);
  float getUnitTime() const { return unitTime_; }
  void setCurrentTime(float time) { currentTime_ = time; }
  float getCurrentTime() const { return currentTime_; }
  float getTotalTime() const { return totalTime_; }
  bool isPlaying() const { return playing_; }
  bool isPaused() const { return paused_; }

  void addActionNode(ActionNode* node);
  void removeActionNode(ActionNode* node);
  const ge::Vector<ActionNode*>& getActionNodes() const { return actionNodes_; }

  /// Stops, shows every track's state at time 0 and starts the tracks; with a callback it
  /// becomes the end callback (a previous one stays otherwise).
  void play();
  void play(ge::CallFunc* func);
  /// Halts the tracks where they are and stops watching; play starts again from 0.
  void pause();
  void stop();
  void updateToFrameByTime(float time);
  /// The per-frame watch: at the end the callback runs, then a looping animation restarts.
  void simulationActionUpdate(float dt);

  /// Forgets every track's widget without touching it (the tree is going).
  void detachTargets();

 private:
  void computeTotalTime();

  ge::Vector<ActionNode*> actionNodes_;
  std::string name_;
  bool loop_ = false;
  bool paused_ = false;
  bool playing_ = false;
  float unitTime_ = 0.1f;
  float currentTime_ = 0;
  ge::Scheduler* scheduler_ = nullptr;
  ge::CallFunc* callback_ = nullptr;
  float totalTime_ = 0;
};

}  // namespace studio
