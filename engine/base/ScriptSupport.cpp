/*
 * Holds the process-wide script engine manager and sends node events and assert messages through
 * the engine it owns. The manager is created on first getInstance, while the senders go through
 * installedEngine, which creates nothing, and report false without an engine.
 */
#include "engine/base/ScriptSupport.h"

#include <atomic>
#include <new>

namespace ge {

namespace {
std::atomic<ScriptEngineManager*> s_manager{nullptr};

int sendNodeEvent(ScriptEngineProtocol* engine, Ref* node, int action) {
  // Both structs live on this stack frame, so the engine can use them only until sendEvent
  // returns.
  NodeScriptData data{node, action};
  ScriptEvent event{ScriptEventType::NODE_EVENT, &data};
  return engine->sendEvent(&event);
}
}  // namespace

ScriptEngineManager* ScriptEngineManager::getInstance() {
  ScriptEngineManager* manager = s_manager.load(std::memory_order_acquire);
  if (!manager) {
    manager = new (std::nothrow) ScriptEngineManager();
    ScriptEngineManager* expected = nullptr;
    // If two threads get here together, one exchange succeeds. The loser finds the winner in
    // expected, deletes its own manager and returns the winner's.
    if (!s_manager.compare_exchange_strong(expected, manager)) {
      delete manager;
      manager = expected;
    }
  }
  return manager;
}

void ScriptEngineManager::destroyInstance() {
  // The pointer is cleared before the delete, so installedEngine already returns null while the
  // engine is being destroyed.
  delete s_manager.exchange(nullptr);
}

ScriptEngineProtocol* ScriptEngineManager::installedEngine() {
  ScriptEngineManager* manager = s_manager.load(std::memory_order_acquire);
  return manager ? manager->engine_ : nullptr;
}

ScriptEngineManager::~ScriptEngineManager() { removeScriptEngine(); }

void ScriptEngineManager::setScriptEngine(ScriptEngineProtocol* engine) {
  // Without this test, installing the same engine again would delete it and keep a dangling
  // pointer.
  if (engine_ == engine) return;
  removeScriptEngine();
  engine_ = engine;
}

void ScriptEngineManager::removeScriptEngine() {
  delete engine_;
  engine_ = nullptr;
}

bool ScriptEngineManager::sendNodeEventToJS(Ref* node, int action) {
  ScriptEngineProtocol* engine = installedEngine();
  if (!engine || engine->isCalledFromScript()) return false;
  return sendNodeEvent(engine, node, action) != 0;
}

bool ScriptEngineManager::sendNodeEventToJSExtended(Ref* node, int action) {
  ScriptEngineProtocol* engine = installedEngine();
  if (!engine) return false;
  if (engine->isCalledFromScript()) {
    // Clearing the flag drops just this event; sendNodeEventToJS leaves the flag set.
    engine->setCalledFromScript(false);
    return false;
  }
  return sendNodeEvent(engine, node, action) != 0;
}

bool ScriptEngineManager::sendNodeEventToLua(Ref* node, int action) {
  ScriptEngineProtocol* engine = installedEngine();
  return engine && sendNodeEvent(engine, node, action) != 0;
}

bool ScriptEngineManager::sendAssertToScript(const char* message) {
  ScriptEngineProtocol* engine = installedEngine();
  return engine && engine->handleAssert(message);
}

}  // namespace ge
