#pragma once

#include <cstdint>
#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"

namespace ge {

class Node;

/// Changes properties of a target node over time. Run by the action manager: started
/// once, stepped once per frame, asked whether it is done, stopped. An action never
/// retains its target. Main thread only.
class Action : public Ref, public Clonable {
 public:
  static constexpr int kInvalidTag = -1;

  ~Action() override;

  /// "<Action | Tag = %d" with the tag.
  virtual std::string description() const;
  /// @return a new autoreleased action with the same settings and no target; null in the base.
  Action* clone() const override;
  /// @return a new autoreleased action running the opposite way; null when there is none.
  virtual Action* reverse() const;
  virtual bool isDone() const;
  /// Sets both the original and the current target.
  virtual void startWithTarget(Node* target);
  /// Clears the current target; the original target stays.
  virtual void stop();
  /// @param dt [in] frame delta time in seconds.
  virtual void step(float dt);
  /// @param time [in] progress, 0 to 1 when driven by the manager.
  virtual void update(float time);

  Node* getTarget() const { return target_; }
  void setTarget(Node* target) { target_ = target; }
  Node* getOriginalTarget() const { return originalTarget_; }
  void setOriginalTarget(Node* target) { originalTarget_ = target; }
  int getTag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  unsigned int getFlags() const { return flags_; }
  void setFlags(unsigned int flags) { flags_ = flags; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

 protected:
  Action();

  Node* originalTarget_ = nullptr;
  Node* target_ = nullptr;
  int tag_ = kInvalidTag;
  unsigned int flags_ = 0;
  std::string name_;
};

/// An action with a duration in seconds.
class FiniteTimeAction : public Action {
 public:
  float getDuration() const { return duration_; }
  void setDuration(float duration) { duration_ = duration; }

  FiniteTimeAction* clone() const override { return nullptr; }
  FiniteTimeAction* reverse() const override { return nullptr; }

 protected:
  FiniteTimeAction() = default;
  float duration_ = 0.0f;
};

}  // namespace ge
