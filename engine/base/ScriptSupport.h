#pragma once

namespace ge {

class Ref;

enum class ScriptType { NONE = 0, LUA = 1, JAVASCRIPT = 2 };

enum class ScriptEventType { NODE_EVENT = 0, SCHEDULE_EVENT = 1 };

/// What a script engine receives: kind plus a kind-specific record.
struct ScriptEvent {
  ScriptEventType type;
  void* data;
};

/// Data of a NODE_EVENT: the node and the action (enter, exit, ...).
struct NodeScriptData {
  Ref* node;
  int action;
};

/// Data of a SCHEDULE_EVENT: the handler id and the elapsed time in seconds.
struct SchedulerScriptData {
  int handler;
  float elapse;
};

/// Interface of a script engine. None is installed in this system; the engine
/// calls these hooks only when one is.
class ScriptEngineProtocol {
 public:
  virtual ~ScriptEngineProtocol() = default;
  virtual ScriptType getScriptType() const = 0;
  virtual void removeScriptObjectByObject(Ref* object) = 0;
  virtual void removeScriptHandler(int handler) = 0;
  /// @return non-zero when the engine handled the event.
  virtual int sendEvent(ScriptEvent* event) = 0;
  virtual bool handleAssert(const char* message) = 0;
  virtual bool isCalledFromScript() const = 0;
  virtual void setCalledFromScript(bool called) = 0;
  /// The director restarted (its scenes, timers and listeners are gone).
  virtual void reset() {}
};

/// Holds the installed script engine (none by default).
/// Threads: install and remove the engine on the main thread only.
class ScriptEngineManager {
 public:
  static ScriptEngineManager* getInstance();
  /// Deletes the installed engine, then the manager.
  static void destroyInstance();
  /// The installed engine without making the manager; null when none.
  static ScriptEngineProtocol* installedEngine();

  ScriptEngineManager(const ScriptEngineManager&) = delete;
  ScriptEngineManager& operator=(const ScriptEngineManager&) = delete;

  ScriptEngineProtocol* getScriptEngine() const { return engine_; }
  /// Takes ownership of engine; deletes the previous one unless it is the same.
  void setScriptEngine(ScriptEngineProtocol* engine);
  /// Deletes the installed engine.
  void removeScriptEngine();

  /// False when the current call came from a script; otherwise sends a node
  /// event and returns whether the engine answered non-zero.
  static bool sendNodeEventToJS(Ref* node, int action);
  /// As sendNodeEventToJS, also clearing the came-from-script flag.
  static bool sendNodeEventToJSExtended(Ref* node, int action);
  static bool sendNodeEventToLua(Ref* node, int action);
  /// Asks the engine to handle an assertion; false without an engine.
  static bool sendAssertToScript(const char* message);

 private:
  ScriptEngineManager() = default;
  ~ScriptEngineManager();

  ScriptEngineProtocol* engine_ = nullptr;
};

}  // namespace ge
