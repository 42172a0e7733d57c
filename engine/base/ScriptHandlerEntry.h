#pragma once

#include "engine/base/Ref.h"

namespace ge {

class TimerScriptHandler;

/// A script handler id with a process-unique entry id (the first is 1).
class ScriptHandlerEntry : public Ref {
 public:
  /// @return a new autoreleased entry; null when memory runs out.
  static ScriptHandlerEntry* create(int handler);
  ~ScriptHandlerEntry() override;

  int getHandler() const { return handler_; }
  int getEntryId() const { return entryId_; }

 protected:
  explicit ScriptHandlerEntry(int handler);

  int handler_;
  int entryId_;
};

/// A script function the scheduler calls at an interval.
class SchedulerScriptHandlerEntry : public ScriptHandlerEntry {
 public:
  /// @return a new autoreleased entry; null when memory runs out.
  static SchedulerScriptHandlerEntry* create(int handler, float interval, bool paused);
  ~SchedulerScriptHandlerEntry() override;

  TimerScriptHandler* getTimer() const { return timer_; }
  bool isPaused() const { return paused_; }
  void markedForDeletion() { markedForDeletion_ = true; }
  bool isMarkedForDeletion() const { return markedForDeletion_; }

 private:
  explicit SchedulerScriptHandlerEntry(int handler);
  bool init(float interval, bool paused);

  TimerScriptHandler* timer_ = nullptr;  // owned
  bool paused_ = false;
  bool markedForDeletion_ = false;
};

/// A script touch handler's settings.
class TouchScriptHandlerEntry : public ScriptHandlerEntry {
 public:
  /// @return a new autoreleased entry; null when memory runs out.
  static TouchScriptHandlerEntry* create(int handler, int multiTouches, int priority,
                                         int swallowsTouches);
  bool init(int multiTouches, int priority, int swallowsTouches);

  int isMultiTouches() const { return multiTouches_; }
  int getPriority() const { return priority_; }
  int getSwallowsTouches() const { return swallowsTouches_; }

 private:
  explicit TouchScriptHandlerEntry(int handler) : ScriptHandlerEntry(handler) {}

  int multiTouches_ = 0;
  int priority_ = 0;
  int swallowsTouches_ = 0;
};

}  // namespace ge
