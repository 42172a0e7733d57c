/*
 * Ties script handler ids to reference-counted entries, so that destroying an entry also removes
 * its handler from the installed script engine. The scheduler variant adds a timer that
 * Scheduler::update drives; the touch variant just stores settings. Entries leave create
 * autoreleased, so whoever keeps one must hold a reference.
 */
#include "engine/base/ScriptHandlerEntry.h"

#include <atomic>
#include <new>

#include "engine/base/ScriptSupport.h"
#include "engine/base/Timer.h"

namespace ge {

namespace {
std::atomic<int> s_lastEntryId{0};
}  // namespace

// fetch_add returns the old count, so the first entry gets 0 + 1 = 1. The atomic keeps ids
// distinct across threads.
ScriptHandlerEntry::ScriptHandlerEntry(int handler)
    : handler_(handler), entryId_(s_lastEntryId.fetch_add(1) + 1) {}

ScriptHandlerEntry* ScriptHandlerEntry::create(int handler) {
  auto* entry = new (std::nothrow) ScriptHandlerEntry(handler);
  if (entry) entry->autorelease();
  return entry;
}

ScriptHandlerEntry::~ScriptHandlerEntry() {
  if (handler_ == 0) return;
  // installedEngine does not create a manager, so an entry destroyed after shutdown does not bring
  // one back.
  if (ScriptEngineProtocol* engine = ScriptEngineManager::installedEngine())
    engine->removeScriptHandler(handler_);
}

SchedulerScriptHandlerEntry::SchedulerScriptHandlerEntry(int handler)
    : ScriptHandlerEntry(handler) {}

SchedulerScriptHandlerEntry* SchedulerScriptHandlerEntry::create(int handler, float interval,
                                                                 bool paused) {
  auto* entry = new (std::nothrow) SchedulerScriptHandlerEntry(handler);
  if (!entry) return nullptr;
  if (!entry->init(interval, paused)) {
    // Dropping the sole reference runs the destructors, which accept a null timer and still remove
    // the handler.
    entry->release();
    return nullptr;
  }
  entry->autorelease();
  return entry;
}

bool SchedulerScriptHandlerEntry::init(float interval, bool paused) {
  timer_ = new (std::nothrow) TimerScriptHandler();
  if (!timer_) return false;
  timer_->initWithScriptHandler(handler_, interval);
  paused_ = paused;
  return true;
}

SchedulerScriptHandlerEntry::~SchedulerScriptHandlerEntry() {
  // Runs before the base destructor, so the timer's reference is dropped before the handler is
  // removed.
  if (timer_) timer_->release();
}

TouchScriptHandlerEntry* TouchScriptHandlerEntry::create(int handler, int multiTouches,
                                                         int priority, int swallowsTouches) {
  auto* entry = new (std::nothrow) TouchScriptHandlerEntry(handler);
  if (!entry) return nullptr;
  entry->init(multiTouches, priority, swallowsTouches);
  entry->autorelease();
  return entry;
}

bool TouchScriptHandlerEntry::init(int multiTouches, int priority, int swallowsTouches) {
  multiTouches_ = multiTouches;
  priority_ = priority;
  swallowsTouches_ = swallowsTouches;
  return true;
}

}  // namespace ge
