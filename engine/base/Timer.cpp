/*
 * Counts frame time and fires callbacks after an optional delay and then at an interval. The init
 * methods store what to call and run setupTimerWithInterval; after that, update adds each step's
 * time and calls the subclass's trigger, possibly several times in one step. When the repeats are
 * used up, update calls cancel, which for selector and callback timers asks the scheduler to
 * unschedule them.
 */
#include "engine/base/Timer.h"

#include "engine/base/Scheduler.h"
#include "engine/base/ScriptSupport.h"

namespace ge {

void Timer::setupTimerWithInterval(float seconds, unsigned int repeat, float delay) {
  // -1 marks a timer that has not started; update tests for it.
  elapsed_ = -1.0f;
  interval_ = seconds;
  delay_ = delay;
  useDelay_ = delay_ > 0.0f;
  repeat_ = repeat;
  runForever_ = repeat_ == kRepeatForever;
  timesExecuted_ = 0;
}

void Timer::update(float dt) {
  if (elapsed_ == -1.0f) {
    elapsed_ = 0.0f;
    timesExecuted_ = 0;
    return;
  }
  elapsed_ += dt;

  if (useDelay_) {
    if (delay_ > elapsed_) return;
    trigger(delay_);
    // The callback may have unscheduled this timer, so nothing more is counted or fired once it is
    // aborted.
    if (aborted_) return;
    elapsed_ -= delay_;
    timesExecuted_ += 1;
    useDelay_ = false;
    // With repeat_ 2, the third firing makes the count 3 and ends the timer.
    if (!runForever_ && timesExecuted_ > repeat_) {
      cancel();
      return;
    }
  }

  const float period = interval_ > 0.0f ? interval_ : elapsed_;
  if (elapsed_ < period) return;
  // Catches up after a long step: with interval 0.5 and 1.25 elapsed it fires twice and keeps
  // 0.25.
  do {
    trigger(period);
    if (aborted_) return;
    elapsed_ -= period;
    timesExecuted_ += 1;
    if (!runForever_ && timesExecuted_ > repeat_) {
      cancel();
      return;
    }
    // When interval and elapsed time are both 0 the period is 0, and without this exit the loop
    // would not end.
    if (elapsed_ <= 0.0f) return;
  } while (elapsed_ >= period);
}

bool TimerTargetSelector::initWithSelector(Scheduler* scheduler, SEL_SCHEDULE selector,
                                           Ref* target, float seconds, unsigned int repeat,
                                           float delay) {
  scheduler_ = scheduler;
  target_ = target;
  selector_ = selector;
  setupTimerWithInterval(seconds, repeat, delay);
  return true;
}

void TimerTargetSelector::trigger(float dt) {
  if (target_ && selector_) (target_->*selector_)(dt);
}

void TimerTargetSelector::cancel() { scheduler_->unschedule(selector_, target_); }

bool TimerTargetCallback::initWithCallback(Scheduler* scheduler, const SchedulerFunc& callback,
                                           void* target, const std::string& key,
                                           float seconds, unsigned int repeat, float delay) {
  scheduler_ = scheduler;
  target_ = target;
  callback_ = callback;
  key_ = key;
  setupTimerWithInterval(seconds, repeat, delay);
  return true;
}

void TimerTargetCallback::trigger(float dt) {
  if (callback_) callback_(dt);
}

void TimerTargetCallback::cancel() { scheduler_->unschedule(key_, target_); }

bool TimerScriptHandler::initWithScriptHandler(int handler, float seconds) {
  scriptHandler_ = handler;
  // Runs until its entry is removed; cancel does nothing.
  setupTimerWithInterval(seconds, kRepeatForever, 0.0f);
  return true;
}

void TimerScriptHandler::trigger(float dt) {
  if (scriptHandler_ == 0) return;
  ScriptEngineProtocol* engine = ScriptEngineManager::installedEngine();
  if (!engine) return;
  SchedulerScriptData data{scriptHandler_, dt};
  ScriptEvent event{ScriptEventType::SCHEDULE_EVENT, &data};
  engine->sendEvent(&event);
}

}  // namespace ge
