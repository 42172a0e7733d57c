#pragma once

#include <functional>
#include <string>

#include "engine/base/Ref.h"

namespace ge {

class Scheduler;

/// A member function of a Ref taking the elapsed time in seconds.
using SEL_SCHEDULE = void (Ref::*)(float);
/// A scheduled callable taking the elapsed time in seconds.
using SchedulerFunc = std::function<void(float)>;

/// Fires after a delay, then every interval, repeat + 1 times in all (or
/// forever). Driven by its scheduler on the main thread.
class Timer : public Ref {
 public:
  /// @param seconds [in] interval; 0 fires every frame with the frame's time.
  /// @param repeat [in] firings after the first; kRepeatForever for no end.
  /// @param delay [in] wait before the first firing, in seconds.
  void setupTimerWithInterval(float seconds, unsigned int repeat, float delay);

  float getInterval() const { return interval_; }
  void setInterval(float interval) { interval_ = interval; }
  unsigned int getTimesExecuted() const { return timesExecuted_; }
  /// Set by the scheduler when the timer is removed; an aborted timer fires
  /// no more, not even later in the step that is running it.
  void setAborted() { aborted_ = true; }
  bool isAborted() const { return aborted_; }

  /// One step of dt seconds; the first step only starts the timer.
  void update(float dt);

  virtual void trigger(float dt) = 0;
  virtual void cancel() = 0;

 protected:
  Timer() = default;

  Scheduler* scheduler_ = nullptr;  // not retained; owns the timer
  float elapsed_ = -1.0f;
  bool runForever_ = false;
  bool useDelay_ = false;
  bool aborted_ = false;
  unsigned int timesExecuted_ = 0;
  unsigned int repeat_ = 0;
  float delay_ = 0.0f;
  float interval_ = 0.0f;
};

/// Calls a member function of a target that is not retained.
class TimerTargetSelector : public Timer {
 public:
  TimerTargetSelector() = default;
  bool initWithSelector(Scheduler* scheduler, SEL_SCHEDULE selector, Ref* target,
                        float seconds, unsigned int repeat, float delay);
  SEL_SCHEDULE getSelector() const { return selector_; }
  void trigger(float dt) override;
  void cancel() override;

 private:
  Ref* target_ = nullptr;
  SEL_SCHEDULE selector_ = nullptr;
};

/// Calls a callable registered under a key for an opaque target.
class TimerTargetCallback : public Timer {
 public:
  TimerTargetCallback() = default;
  bool initWithCallback(Scheduler* scheduler, const SchedulerFunc& callback, void* target,
                        const std::string& key, float seconds, unsigned int repeat,
                        float delay);
  const SchedulerFunc& getCallback() const { return callback_; }
  const std::string& getKey() const { return key_; }
  void trigger(float dt) override;
  void cancel() override;

 private:
  void* target_ = nullptr;
  SchedulerFunc callback_;
  std::string key_;
};

/// Sends schedule events for a script handler to the installed script engine.
class TimerScriptHandler : public Timer {
 public:
  TimerScriptHandler() = default;
  bool initWithScriptHandler(int handler, float seconds);
  int getScriptHandler() const { return scriptHandler_; }
  void trigger(float dt) override;
  void cancel() override {}

 private:
  int scriptHandler_ = 0;
};

}  // namespace ge
