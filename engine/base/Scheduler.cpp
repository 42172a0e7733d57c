/*
 * Runs the main thread's frame: per-frame callbacks, timers, script timers, then functions queued
 * by other threads. Each target with timers has one TimerElement and each per-frame target one
 * UpdateEntry; linked lists give their walking order and hash maps find them by target. Callbacks
 * may unschedule while update walks these lists, so update entries are just marked, and the
 * running timer and its element are kept until the walk moves on. The function queue has its own
 * mutex, which is not held while a queued function runs.
 */
#include "engine/base/Scheduler.h"

#include <algorithm>
#include <new>

#include "engine/base/RefArray.h"
#include "engine/base/ScriptHandlerEntry.h"

namespace ge {

namespace {
constexpr size_t kReservedQueueEntries = 30;
constexpr ssize_t kReservedScriptEntries = 20;
constexpr ssize_t kTimerArrayCapacity = 10;
}  // namespace

// All timers of one target. obtainElement and removeElement keep the linked list and
// hashForTimers_ in step.
struct Scheduler::TimerElement {
  RefArray* timers = nullptr;
  void* target = nullptr;
  // Position of update's walk; removeTimerAt lowers it when the array closes up at or before it.
  ssize_t timerIndex = 0;
  Timer* currentTimer = nullptr;
  // Set when the running timer has left the array with an extra reference, which update releases.
  bool currentTimerSalvaged = false;
  bool paused = false;
  TimerElement* prev = nullptr;
  TimerElement* next = nullptr;
};

struct Scheduler::UpdateEntry {
  UpdateEntry* prev = nullptr;
  UpdateEntry* next = nullptr;
  SchedulerFunc callback;
  void* target = nullptr;
  int priority = 0;
  bool paused = false;
  // Set instead of deleting while update runs; schedulePerFrame in the same step can clear it
  // again.
  bool markedForDeletion = false;
};

Scheduler::Scheduler() {
  scriptHandlerEntries_.reserve(kReservedScriptEntries);
  functionsToPerform_.reserve(kReservedQueueEntries);
}

Scheduler::~Scheduler() {
  unscheduleAllWithMinPriority(kPrioritySystem);
  // Entries that never ran still hold their objects' references.
  std::vector<QueueEntry> left;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Swapped out so that the releases run without the lock: a destructor they trigger may call a
    // queue method, which locks the same mutex.
    left.swap(functionsToPerform_);
  }
  for (QueueEntry& e : left)
    if (e.object) e.object->release();
}

// ---- timers --------------------------------------------------------------

Scheduler::TimerElement* Scheduler::findElement(void* target) const {
  auto it = hashForTimers_.find(target);
  return it == hashForTimers_.end() ? nullptr : it->second;
}

// paused counts only for a new element. A target that already has timers keeps its flag, so adding
// a timer does not pause or resume the others.
Scheduler::TimerElement* Scheduler::obtainElement(void* target, bool paused) {
  if (TimerElement* element = findElement(target)) return element;
  auto* element = new TimerElement;
  element->target = target;
  element->paused = paused;
  element->prev = timersTail_;
  if (timersTail_)
    timersTail_->next = element;
  else
    timersHead_ = element;
  timersTail_ = element;
  hashForTimers_.emplace(target, element);
  return element;
}

// Unlinks and deletes the element with its timer array. Not to be used on currentTarget_ while its
// timers are walked, since update still reads next from it.
void Scheduler::removeElement(TimerElement* element) {
  if (element->prev)
    element->prev->next = element->next;
  else
    timersHead_ = element->next;
  if (element->next)
    element->next->prev = element->prev;
  else
    timersTail_ = element->prev;
  hashForTimers_.erase(element->target);
  refArrayFree(&element->timers);
  delete element;
}

Timer* Scheduler::timerAt(TimerElement* element, ssize_t index) const {
  return static_cast<Timer*>(element->timers->arr[index]);
}

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval,
                         bool paused, const std::string& key) {
  schedule(callback, target, interval, kRepeatForever, 0.0f, paused, key);
}

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval,
                         unsigned int repeat, float delay, bool paused,
                         const std::string& key) {
  if (!target || key.empty()) return;
  TimerElement* element = obtainElement(target, paused);
  if (element->timers) {
    // For a live timer with this key, the callback, repeat, delay and paused of this call are
    // ignored. The dynamic_cast passes over selector timers, which share the array.
    for (ssize_t i = 0; i < element->timers->num; ++i) {
      auto* timer = dynamic_cast<TimerTargetCallback*>(timerAt(element, i));
      if (timer && !timer->isAborted() && timer->getKey() == key) {
        timer->setInterval(interval);
        return;
      }
    }
    refArrayEnsureExtraCapacity(element->timers, 1);
  } else {
    element->timers = refArrayNew(kTimerArrayCapacity);
  }
  auto* timer = new TimerTargetCallback();
  timer->initWithCallback(this, callback, target, key, interval, repeat, delay);
  refArrayAppend(element->timers, timer);
  timer->release();
}

void Scheduler::scheduleSelector(SEL_SCHEDULE selector, Ref* target, float interval,
                                 bool paused) {
  scheduleSelector(selector, target, interval, kRepeatForever, 0.0f, paused);
}

void Scheduler::scheduleSelector(SEL_SCHEDULE selector, Ref* target, float interval,
                                 unsigned int repeat, float delay, bool paused) {
  if (!target || !selector) return;
  TimerElement* element = obtainElement(target, paused);
  if (element->timers) {
    for (ssize_t i = 0; i < element->timers->num; ++i) {
      auto* timer = dynamic_cast<TimerTargetSelector*>(timerAt(element, i));
      if (timer && !timer->isAborted() && timer->getSelector() == selector) {
        timer->setInterval(interval);
        return;
      }
    }
    refArrayEnsureExtraCapacity(element->timers, 1);
  } else {
    element->timers = refArrayNew(kTimerArrayCapacity);
  }
  auto* timer = new TimerTargetSelector();
  timer->initWithSelector(this, selector, target, interval, repeat, delay);
  refArrayAppend(element->timers, timer);
  timer->release();
}

// Also works from inside a timer's callback during update. Removing the last timer can delete the
// element, so callers must not touch it afterwards.
void Scheduler::removeTimerAt(TimerElement* element, ssize_t index) {
  Timer* timer = timerAt(element, index);
  timer->setAborted();
  if (timer == element->currentTimer && !element->currentTimerSalvaged) {
    // Kept alive until update has returned from its step.
    timer->retain();
    element->currentTimerSalvaged = true;
  }
  refArrayRemoveAt(element->timers, index, true);
  // The array has closed up, so the walk steps back to avoid skipping a timer. With timers A, B, C
  // and B running at index 1, removing A leaves B, C and lowers the index to 0; the loop's
  // increment then gives 1, which is C. Removing B itself also leads on to C.
  if (element->timerIndex >= index) element->timerIndex--;
  if (element->timers->num == 0) {
    // update still needs this element to reach the next one, so it is flagged and freed there.
    if (currentTarget_ == element)
      currentTargetSalvaged_ = true;
    else
      removeElement(element);
  }
}

void Scheduler::unschedule(const std::string& key, void* target) {
  if (!target || key.empty()) return;
  TimerElement* element = findElement(target);
  if (!element || !element->timers) return;
  for (ssize_t i = 0; i < element->timers->num; ++i) {
    auto* timer = dynamic_cast<TimerTargetCallback*>(timerAt(element, i));
    if (timer && timer->getKey() == key) {
      // Returning right after this is required: the element that the loop condition reads may be
      // gone.
      removeTimerAt(element, i);
      return;
    }
  }
}

void Scheduler::unschedule(SEL_SCHEDULE selector, Ref* target) {
  if (!target || !selector) return;
  TimerElement* element = findElement(target);
  if (!element || !element->timers) return;
  for (ssize_t i = 0; i < element->timers->num; ++i) {
    auto* timer = dynamic_cast<TimerTargetSelector*>(timerAt(element, i));
    if (timer && timer->getSelector() == selector) {
      removeTimerAt(element, i);
      return;
    }
  }
}

bool Scheduler::isScheduled(const std::string& key, void* target) const {
  if (!target || key.empty()) return false;
  TimerElement* element = findElement(target);
  if (!element || !element->timers) return false;
  for (ssize_t i = 0; i < element->timers->num; ++i) {
    auto* timer = dynamic_cast<TimerTargetCallback*>(timerAt(element, i));
    if (timer && timer->getKey() == key) return true;
  }
  return false;
}

bool Scheduler::isScheduled(SEL_SCHEDULE selector, Ref* target) const {
  if (!target || !selector) return false;
  TimerElement* element = findElement(target);
  if (!element || !element->timers) return false;
  for (ssize_t i = 0; i < element->timers->num; ++i) {
    auto* timer = dynamic_cast<TimerTargetSelector*>(timerAt(element, i));
    if (timer && timer->getSelector() == selector) return true;
  }
  return false;
}

void Scheduler::unscheduleAllForTarget(void* target) {
  if (!target) return;
  if (TimerElement* element = findElement(target)) {
    if (element->timers) {
      for (ssize_t i = 0; i < element->timers->num; ++i) timerAt(element, i)->setAborted();
      // The running timer's update is still on the call stack, so it gets an extra reference
      // before the array lets go of it.
      if (element->currentTimer && !element->currentTimerSalvaged &&
          refArrayContains(element->timers, element->currentTimer)) {
        element->currentTimer->retain();
        element->currentTimerSalvaged = true;
      }
      refArrayRemoveAll(element->timers);
    }
    if (currentTarget_ == element)
      currentTargetSalvaged_ = true;
    else
      removeElement(element);
  }
  unscheduleUpdate(target);
}

void Scheduler::unscheduleAll() { unscheduleAllWithMinPriority(kPrioritySystem); }

// Timers carry no priority, so targets with timers are cleared whatever minPriority is, and
// unscheduleAllForTarget takes their per-frame updates along. The priority decides for targets
// without timers.
void Scheduler::unscheduleAllWithMinPriority(int minPriority) {
  for (TimerElement* element = timersHead_; element;) {
    TimerElement* next = element->next;
    // Removing one target's timers removes no other element.
    unscheduleAllForTarget(element->target);
    element = next;
  }
  auto sweep = [&](UpdateList& list, bool all) {
    for (UpdateEntry* entry = list.head; entry;) {
      UpdateEntry* next = entry->next;
      if (all || entry->priority >= minPriority) unscheduleUpdate(entry->target);
      entry = next;
    }
  };
  // Lists that cannot hold a match are skipped: 5 sweeps just the positive list, 0 adds the zero
  // list, and -3 adds negative entries from -3 upwards.
  if (minPriority < 0) sweep(updatesNegList_, false);
  if (minPriority <= 0) sweep(updates0List_, true);
  sweep(updatesPosList_, false);
  scriptHandlerEntries_.clear();
}

void Scheduler::pauseTarget(void* target) {
  if (TimerElement* element = findElement(target)) element->paused = true;
  auto it = hashForUpdates_.find(target);
  if (it != hashForUpdates_.end()) it->second.entry->paused = true;
}

void Scheduler::resumeTarget(void* target) {
  if (TimerElement* element = findElement(target)) element->paused = false;
  auto it = hashForUpdates_.find(target);
  if (it != hashForUpdates_.end()) it->second.entry->paused = false;
}

bool Scheduler::isTargetPaused(void* target) const {
  // For a target with both timers and an update, the timers' flag is the answer. An unknown target
  // counts as not paused.
  if (TimerElement* element = findElement(target)) return element->paused;
  auto it = hashForUpdates_.find(target);
  if (it != hashForUpdates_.end()) return it->second.entry->paused;
  return false;
}

std::set<void*> Scheduler::pauseAllTargets() {
  return pauseAllTargetsWithMinPriority(kPrioritySystem);
}

std::set<void*> Scheduler::pauseAllTargetsWithMinPriority(int minPriority) {
  std::set<void*> paused;
  for (TimerElement* element = timersHead_; element; element = element->next) {
    element->paused = true;
    paused.insert(element->target);
  }
  auto sweep = [&](UpdateList& list) {
    for (UpdateEntry* entry = list.head; entry; entry = entry->next) {
      if (entry->priority >= minPriority) {
        entry->paused = true;
        paused.insert(entry->target);
      }
    }
  };
  if (minPriority < 0) sweep(updatesNegList_);
  if (minPriority <= 0) sweep(updates0List_);
  sweep(updatesPosList_);
  return paused;
}

void Scheduler::resumeTargets(const std::set<void*>& targets) {
  // The pointers serve as lookup keys, so targets unscheduled since the pause are simply passed
  // over.
  for (void* target : targets) resumeTarget(target);
}

// ---- per-frame updates ---------------------------------------------------

void Scheduler::insertUpdate(UpdateList* list, const SchedulerFunc& callback, void* target,
                             int priority, bool paused) {
  auto* entry = new UpdateEntry;
  entry->callback = callback;
  entry->target = target;
  entry->priority = priority;
  entry->paused = paused;
  // After every entry of lower or equal priority.
  UpdateEntry* before = list->head;
  while (before && before->priority <= priority) before = before->next;
  // before is the first entry of higher priority, or null for the end. Adding 3 to 1, 3, 5 stops
  // at 5, so the new entry lands between the old 3 and the 5.
  entry->next = before;
  entry->prev = before ? before->prev : list->tail;
  if (entry->prev)
    entry->prev->next = entry;
  else
    list->head = entry;
  if (before)
    before->prev = entry;
  else
    list->tail = entry;
  hashForUpdates_[target] = UpdateSlot{list, entry};
}

void Scheduler::schedulePerFrame(const SchedulerFunc& callback, void* target, int priority,
                                 bool paused) {
  auto it = hashForUpdates_.find(target);
  if (it != hashForUpdates_.end()) {
    UpdateEntry* entry = it->second.entry;
    // Reusing the entry also revives one unscheduled earlier in this step. It keeps its callback
    // and, during update, its old priority too, since moving it would disturb the list being
    // walked.
    if (entry->priority == priority || updateHashLocked_) {
      entry->markedForDeletion = false;
      entry->paused = paused;
      return;
    }
    unscheduleUpdate(target);
  }
  // update walks the lists negative, zero, positive, so splitting by sign and sorting within each
  // list gives ascending order overall.
  UpdateList* list = priority == 0 ? &updates0List_
                     : priority < 0 ? &updatesNegList_
                                    : &updatesPosList_;
  insertUpdate(list, callback, target, priority, paused);
}

void Scheduler::removeUpdateEntry(UpdateEntry* entry) {
  auto it = hashForUpdates_.find(entry->target);
  UpdateList* list = it->second.list;
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    list->head = entry->next;
  if (entry->next)
    entry->next->prev = entry->prev;
  else
    list->tail = entry->prev;
  hashForUpdates_.erase(it);
  delete entry;
}

void Scheduler::unscheduleUpdate(void* target) {
  if (!target) return;
  auto it = hashForUpdates_.find(target);
  if (it == hashForUpdates_.end()) return;
  if (updateHashLocked_)
    it->second.entry->markedForDeletion = true;
  else
    removeUpdateEntry(it->second.entry);
}

// ---- script functions ----------------------------------------------------

unsigned int Scheduler::scheduleScriptFunc(unsigned int handler, float interval, bool paused) {
  SchedulerScriptHandlerEntry* entry =
      SchedulerScriptHandlerEntry::create(static_cast<int>(handler), interval, paused);
  // 0 can stand for failure because entry ids start at 1.
  if (!entry) return 0;
  scriptHandlerEntries_.pushBack(entry);
  return static_cast<unsigned int>(entry->getEntryId());
}

void Scheduler::unscheduleScriptEntry(unsigned int entryId) {
  for (ssize_t i = scriptHandlerEntries_.size() - 1; i >= 0; --i) {
    SchedulerScriptHandlerEntry* entry = scriptHandlerEntries_.at(i);
    if (static_cast<unsigned int>(entry->getEntryId()) == entryId) {
      // Not erased here, since a script function may call this while update is indexing the same
      // vector; a later update erases it.
      entry->markedForDeletion();
      break;
    }
  }
}

// ---- main-thread queue ---------------------------------------------------

void Scheduler::enqueue(QueueEntry&& entry) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  functionsToPerform_.push_back(std::move(entry));
}

void Scheduler::performFunctionInMainThread(const std::function<void()>& function) {
  QueueEntry entry;
  entry.function = function;
  enqueue(std::move(entry));
}

void Scheduler::performFunctionInMainThreadForOwner(void* owner,
                                                    const std::function<void()>& function) {
  QueueEntry entry;
  entry.function = function;
  entry.owner = owner;
  enqueue(std::move(entry));
}

void Scheduler::performFunctionInMainThreadWithObject(const std::function<void(Ref*)>& function,
                                                      Ref* object) {
  performFunctionInMainThreadForOwnerWithObject(nullptr, function, object);
}

void Scheduler::performFunctionInMainThreadForOwnerWithObject(
    void* owner, const std::function<void(Ref*)>& function, Ref* object) {
  // Retained before queueing: once the entry is in the queue, the main thread may run it and
  // release the object straight away.
  if (object) object->retain();
  QueueEntry entry;
  entry.objectFunction = function;
  entry.object = object;
  // Tells runQueue which function to call; object cannot, as it may be null here too.
  entry.withObject = true;
  entry.owner = owner;
  enqueue(std::move(entry));
}

void Scheduler::removeQueued(void* owner, bool releasing) {
  std::vector<Ref*> objects;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    auto removeFrom = [&](std::vector<QueueEntry>& queue, size_t first) {
      // One stable pass: the kept entries keep their order.
      auto keptEnd = std::remove_if(queue.begin() + static_cast<ssize_t>(first), queue.end(),
                                    [&](QueueEntry& e) {
                                      if (e.owner != owner) return false;
                                      if (e.object) objects.push_back(e.object);
                                      return true;
                                    });
      queue.erase(keptEnd, queue.end());
    };
    removeFrom(functionsToPerform_, 0);
    // Entries before next have been taken, but their object pointers remain after the move, so
    // collecting them would release a reference twice. With next at 2 in a batch of 4, indexes 2
    // and 3 are checked.
    for (Batch* batch : runningBatches_) removeFrom(batch->entries, batch->next);
  }
  // Released outside the lock: a destructor may queue functions itself.
  if (releasing)
    for (Ref* object : objects) object->release();
}

void Scheduler::removePerformFunctionsForOwner(void* owner) { removeQueued(owner, false); }

void Scheduler::removePerformFunctionsForOwnerReleasing(void* owner) { removeQueued(owner, true); }

size_t Scheduler::pendingFunctionCount() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return functionsToPerform_.size();
}

void Scheduler::runQueue() {
  // The batch is this call's own: a queued function that runs update again
  // starts a batch of its own with what was queued since.
  Batch batch;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (functionsToPerform_.empty()) return;
    // Takes everything queued so far. What the functions queue from here on lands in the emptied
    // queue and waits for another runQueue.
    batch.entries.swap(functionsToPerform_);
    functionsToPerform_.reserve(kReservedQueueEntries);
    runningBatches_.push_back(&batch);
  }
  // Entries are taken one at a time, so that removing an owner while the
  // batch runs also stops that owner's entries later in the batch.
  for (;;) {
    // Declared outside the locked block so that its function and captures are destroyed after the
    // lock is released.
    QueueEntry entry;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // The size is read under the lock each time, as removeQueued may have shortened the batch
      // from another thread.
      if (batch.next >= batch.entries.size()) {
        // The batch lives on this stack frame, so its pointer must leave the list before
        // returning.
        runningBatches_.erase(std::find(runningBatches_.begin(), runningBatches_.end(), &batch));
        return;
      }
      // Advancing next marks the entry as started, so a function that removes its own owner's
      // entries does not affect itself.
      entry = std::move(batch.entries[batch.next++]);
    }
    if (entry.withObject) {
      if (entry.objectFunction) entry.objectFunction(entry.object);
      if (entry.object) entry.object->release();
    } else if (entry.function) {
      entry.function();
    }
  }
}

// ---- one step ------------------------------------------------------------

void Scheduler::update(float dt) {
  // From here unscheduleUpdate marks instead of deleting, so the next pointers read in the walks
  // stay valid.
  updateHashLocked_ = true;
  // The scaled step reaches updates, timers and script timers alike: at a scale of 0.5, a dt of
  // 0.02 becomes 0.01.
  if (timeScale_ != 1.0f) dt *= timeScale_;

  for (UpdateList* list : {&updatesNegList_, &updates0List_, &updatesPosList_}) {
    for (UpdateEntry* entry = list->head; entry;) {
      // Read before the callback, so an entry the callback inserts directly behind this one waits
      // for the next step, while one placed further along is still reached.
      UpdateEntry* next = entry->next;
      if (!entry->paused && !entry->markedForDeletion) entry->callback(dt);
      entry = next;
    }
  }

  for (TimerElement* element = timersHead_; element;) {
    currentTarget_ = element;
    currentTargetSalvaged_ = false;
    if (!element->paused) {
      // The array and its count are read anew each time, since a callback may add or remove timers
      // of this target.
      for (element->timerIndex = 0;
           element->timers && element->timerIndex < element->timers->num;
           ++element->timerIndex) {
        element->currentTimer = timerAt(element, element->timerIndex);
        element->currentTimerSalvaged = false;
        element->currentTimer->update(dt);
        // Balances the retain made when the timer was removed during its own update.
        if (element->currentTimerSalvaged) element->currentTimer->release();
        element->currentTimer = nullptr;
      }
    }
    // Read after the timers have run, since they may have removed the following element or
    // appended one.
    TimerElement* next = element->next;
    // The count is tested again because a callback may have cleared the target and then scheduled
    // it anew; the element then stays.
    if (currentTargetSalvaged_ && (!element->timers || element->timers->num == 0))
      removeElement(element);
    element = next;
  }

  for (UpdateList* list : {&updatesNegList_, &updates0List_, &updatesPosList_}) {
    for (UpdateEntry* entry = list->head; entry;) {
      UpdateEntry* next = entry->next;
      if (entry->markedForDeletion) removeUpdateEntry(entry);
      entry = next;
    }
  }

  updateHashLocked_ = false;
  currentTarget_ = nullptr;

  // Backwards, so that erasing does not shift entries still to visit. The newest therefore runs
  // first, and one added by a handler waits for the next step.
  for (ssize_t i = scriptHandlerEntries_.size() - 1; i >= 0; --i) {
    SchedulerScriptHandlerEntry* entry = scriptHandlerEntries_.at(i);
    if (entry->isMarkedForDeletion())
      scriptHandlerEntries_.erase(i);
    else if (!entry->isPaused())
      entry->getTimer()->update(dt);
  }

  // Comes last, with updateHashLocked_ down and currentTarget_ cleared, so a queued function can
  // remove entries at once or call update itself.
  runQueue();
}

}  // namespace ge
