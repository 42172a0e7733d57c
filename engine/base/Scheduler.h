#pragma once

#include <climits>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Timer.h"
#include "engine/base/Vector.h"

namespace ge {

class SchedulerScriptHandlerEntry;

/// Repeat count of a timer that never stops (the bit pattern of -2).
constexpr unsigned int kRepeatForever = UINT_MAX - 1;
/// Priority below every other; `unscheduleAll` removes from it upwards.
constexpr int kPrioritySystem = INT_MIN;

/// Runs, on the main thread, per-frame updates ordered by priority, timers,
/// and the functions other threads hand to the main thread.
///
/// Threads: the six main-thread queue operations may be called from any
/// thread and take the queue lock; everything else is main-thread only.
/// Targets are not retained: they unschedule themselves before they go.
class Scheduler : public Ref {
 public:
  Scheduler();
  ~Scheduler() override;

  float getTimeScale() const { return timeScale_; }
  void setTimeScale(float scale) { timeScale_ = scale; }

  /// One step of dt seconds: per-frame updates, timers, script entries, then
  /// the functions queued for the main thread.
  void update(float dt);

  // Timers. A target's timers share one paused flag.
  /// Schedules callback under key for target; an existing key only gets the
  /// new interval.
  void schedule(const SchedulerFunc& callback, void* target, float interval,
                unsigned int repeat, float delay, bool paused, const std::string& key);
  /// Repeats forever with no delay.
  void schedule(const SchedulerFunc& callback, void* target, float interval, bool paused,
                const std::string& key);
  void scheduleSelector(SEL_SCHEDULE selector, Ref* target, float interval,
                        unsigned int repeat, float delay, bool paused);
  /// Repeats forever with no delay.
  void scheduleSelector(SEL_SCHEDULE selector, Ref* target, float interval, bool paused);
  void unschedule(const std::string& key, void* target);
  void unschedule(SEL_SCHEDULE selector, Ref* target);
  /// Removes the target's timers and its per-frame update.
  void unscheduleAllForTarget(void* target);
  void unscheduleAll();
  void unscheduleAllWithMinPriority(int minPriority);
  bool isScheduled(const std::string& key, void* target) const;
  bool isScheduled(SEL_SCHEDULE selector, Ref* target) const;

  void pauseTarget(void* target);
  void resumeTarget(void* target);
  bool isTargetPaused(void* target) const;
  /// @return the targets paused: all with timers, and all whose update has
  /// at least the given priority.
  std::set<void*> pauseAllTargets();
  std::set<void*> pauseAllTargetsWithMinPriority(int minPriority);
  void resumeTargets(const std::set<void*>& targets);

  // Per-frame updates, called in ascending priority, equal ones in the order
  // they were scheduled.
  /// Calls target->update(dt) every frame.
  template <class T>
  void scheduleUpdate(T* target, int priority, bool paused) {
    schedulePerFrame([target](float dt) { target->update(dt); }, target, priority, paused);
  }
  void schedulePerFrame(const SchedulerFunc& callback, void* target, int priority,
                        bool paused);
  /// Inside update only marks the entry; it is removed after the walk.
  void unscheduleUpdate(void* target);

  // Functions for the main thread, run by the next update in the order queued.
  void performFunctionInMainThread(const std::function<void()>& function);
  /// owner [in] tag for removePerformFunctionsForOwner; not dereferenced.
  void performFunctionInMainThreadForOwner(void* owner, const std::function<void()>& function);
  /// Retains object (when not null) until function has run with it, then
  /// releases it.
  void performFunctionInMainThreadWithObject(const std::function<void(Ref*)>& function,
                                             Ref* object);
  void performFunctionInMainThreadForOwnerWithObject(void* owner,
                                                     const std::function<void(Ref*)>& function,
                                                     Ref* object);
  /// Removes every entry of owner that has not started yet, also those of a
  /// batch that update is running now (an owner stopped by an earlier entry of
  /// the batch may be gone before its later ones). The objects of removed
  /// entries are not released: their queue references pass to the caller.
  void removePerformFunctionsForOwner(void* owner);
  /// The same, releasing the object of each removed entry.
  void removePerformFunctionsForOwnerReleasing(void* owner);
  /// Entries waiting for the next update, for tests and diagnostics.
  size_t pendingFunctionCount() const;

  // Script functions (used only when a script engine is installed).
  /// @return the entry id.
  unsigned int scheduleScriptFunc(unsigned int handler, float interval, bool paused);
  void unscheduleScriptEntry(unsigned int entryId);

 private:
  struct TimerElement;
  struct UpdateEntry;
  struct UpdateList {
    UpdateEntry* head = nullptr;
    UpdateEntry* tail = nullptr;
  };
  struct UpdateSlot {
    UpdateList* list;
    UpdateEntry* entry;
  };
  struct QueueEntry {
    std::function<void()> function;
    std::function<void(Ref*)> objectFunction;
    Ref* object = nullptr;  // one reference held while queued
    bool withObject = false;
    void* owner = nullptr;
  };

  TimerElement* findElement(void* target) const;
  TimerElement* obtainElement(void* target, bool paused);
  void removeElement(TimerElement* element);
  void removeTimerAt(TimerElement* element, ssize_t index);
  void insertUpdate(UpdateList* list, const SchedulerFunc& callback, void* target,
                    int priority, bool paused);
  void removeUpdateEntry(UpdateEntry* entry);
  // Entries taken out of the queue by one runQueue; lives on its stack.
  struct Batch {
    std::vector<QueueEntry> entries;
    size_t next = 0;  // first entry not yet started
  };

  void enqueue(QueueEntry&& entry);
  void removeQueued(void* owner, bool releasing);
  void runQueue();
  Timer* timerAt(TimerElement* element, ssize_t index) const;

  // Main thread only.
  float timeScale_ = 1.0f;
  UpdateList updatesNegList_;
  UpdateList updates0List_;
  UpdateList updatesPosList_;
  std::unordered_map<void*, UpdateSlot> hashForUpdates_;
  std::unordered_map<void*, TimerElement*> hashForTimers_;
  TimerElement* timersHead_ = nullptr;  // insertion order
  TimerElement* timersTail_ = nullptr;
  TimerElement* currentTarget_ = nullptr;
  bool currentTargetSalvaged_ = false;
  bool updateHashLocked_ = false;
  Vector<SchedulerScriptHandlerEntry*> scriptHandlerEntries_;

  // Guarded by queueMutex_.
  mutable std::mutex queueMutex_;
  std::vector<QueueEntry> functionsToPerform_;
  std::vector<Batch*> runningBatches_;  // one per runQueue in progress, outermost first
};

}  // namespace ge
