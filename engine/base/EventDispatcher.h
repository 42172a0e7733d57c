#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/EventListener.h"
#include "engine/base/Ref.h"

namespace ge {

class Event;
class EventCustom;
class EventListenerCustom;
class EventNode;
class EventScene;
class EventTouch;

/// Delivers events to the listeners registered for their id, in priority
/// order: negative fixed priorities (lowest first), then scene-graph listeners
/// by their node's drawing order (front first), then positive fixed ones.
/// Touch and mouse events visit scene-graph listeners once per visible camera
/// and skip those whose node is invisible. Touches are claimed one by one and
/// may be swallowed.
///
/// Listeners may add, remove, pause and reorder listeners and dispatch further
/// events from inside a callback: additions wait until the outermost dispatch
/// ends, removals take effect at once. The dispatcher holds one reference to
/// each listener it has filed or waits to add; it holds none to nodes.
/// Main thread only.
class EventDispatcher : public Ref {
 public:
  /// Per-id record of the filed listeners.
  class EventListenerVector {
   public:
    EventListenerVector();
    ~EventListenerVector();  // deletes the vectors, not the listeners
    EventListenerVector(const EventListenerVector&) = delete;
    EventListenerVector& operator=(const EventListenerVector&) = delete;

    size_t size() const;
    bool empty() const;
    /// Fixed priority 0 goes to the scene-graph vector, any other to the fixed one.
    void push_back(EventListener* listener);
    void clearSceneGraphListeners();
    void clearFixedListeners();
    void clear();

    std::vector<EventListener*>* getFixedPriorityListeners() const { return fixedListeners_; }
    std::vector<EventListener*>* getSceneGraphPriorityListeners() const {
      return sceneGraphListeners_;
    }
    ssize_t getGt0Index() const { return gt0Index_; }
    void setGt0Index(ssize_t index) { gt0Index_ = index; }

   private:
    std::vector<EventListener*>* fixedListeners_ = nullptr;
    std::vector<EventListener*>* sceneGraphListeners_ = nullptr;
    ssize_t gt0Index_ = 0;
  };

  EventDispatcher();
  ~EventDispatcher() override;

  /// Priority follows the node's drawing order; the listener stays paused until
  /// its node is running. Refused: an unavailable listener, a null node, a
  /// listener already registered.
  void addEventListenerWithSceneGraphPriority(EventListener* listener, EventNode* node);
  /// Lower values first; negative before every scene-graph listener, positive
  /// after. Refused: an unavailable or registered listener, priority 0.
  void addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority);
  /// Creates a custom listener on eventName and files it with fixed priority 1
  /// when it is available (an empty callback is not). Returns the listener, or
  /// null when memory runs out.
  EventListenerCustom* addCustomEventListener(const std::string& eventName,
                                              const std::function<void(EventCustom*)>& callback);

  void removeEventListener(EventListener* listener);
  /// Touch, keyboard, mouse and acceleration kinds; other types remove nothing.
  void removeEventListenersForType(EventListener::Type listenerType);
  void removeEventListenersForTarget(EventNode* target, bool recursive = false);
  void removeCustomEventListeners(const std::string& customEventName);
  /// Keeps the listeners of the internal custom ids.
  void removeAllEventListeners();
  void removeEventListenersForListenerID(const EventListener::ListenerID& listenerID);

  void pauseEventListenersForTarget(EventNode* target, bool recursive = false);
  void resumeEventListenersForTarget(EventNode* target, bool recursive = false);

  /// Changes a filed fixed-priority listener's priority (not 0).
  void setPriority(EventListener* listener, int fixedPriority);

  /// While disabled every event is dropped.
  void setEnabled(bool isEnabled) { isEnabled_ = isEnabled; }
  bool isEnabled() const { return isEnabled_; }
  /// While off, touch, mouse, keyboard, acceleration, focus and controller events are
  /// dropped (touches claimed before are reported as cancelled); custom events still go.
  void setInputEnabled(bool enabled) { inputEnabled_ = enabled; }
  bool isInputEnabled() const { return inputEnabled_; }

  /// While off, touch events are not delivered; a touch that ends meanwhile is
  /// reported to the listeners that claimed it as cancelled, so none is left
  /// holding a touch that the view frees.
  void setTouchDispatchEnabled(bool enabled) { touchDispatchEnabled_ = enabled; }
  bool isTouchDispatchEnabled() const { return touchDispatchEnabled_; }

  void dispatchEvent(Event* event);
  void dispatchCustomEvent(const std::string& eventName, void* optionalUserData = nullptr);

  bool hasEventListener(const EventListener::ListenerID& listenerID) const;
  /// The node's local or global Z changed (the node and its subtree).
  void setDirtyForNode(EventNode* node);
  /// The id's record, or null.
  EventListenerVector* getListeners(const EventListener::ListenerID& listenerID) const;

  /// Supplies the running scene (null when none). The director installs it;
  /// without it no scene-graph sort happens and touch and mouse events skip
  /// scene-graph listeners.
  void setRunningSceneSource(const std::function<EventScene*()>& source) {
    runningScene_ = source;
  }

 private:
  enum DirtyFlag { NONE = 0, FIXED_PRIORITY = 1, SCENE_GRAPH_PRIORITY = 2, ALL = 3 };

  EventScene* runningScene() const;
  void addEventListener(EventListener* listener);
  void forceAddEventListener(EventListener* listener);
  void associateNodeAndEventListener(EventNode* node, EventListener* listener);
  void dissociateNodeAndEventListener(EventNode* node, EventListener* listener);
  void setDirty(const EventListener::ListenerID& listenerID, int flag);
  void updateDirtyFlagForSceneGraph();
  void sortEventListeners(const EventListener::ListenerID& listenerID);
  void sortEventListenersOfFixedPriority(const EventListener::ListenerID& listenerID);
  void sortEventListenersOfSceneGraphPriority(const EventListener::ListenerID& listenerID,
                                              EventNode* rootNode);
  void visitTarget(EventNode* node, bool isRootNode);
  int nodePriority(EventNode* node) const;

  static bool visible(const EventListener* l);
  bool usable(EventListener* l) const;
  void dispatchEventToListeners(EventListenerVector* listeners,
                                const std::function<bool(EventListener*)>& onEvent);
  void dispatchTouchEventToListeners(EventListenerVector* listeners,
                                     const std::function<bool(EventListener*)>& onEvent);
  void dispatchTouchEvent(EventTouch* event);
  void cancelClaimedTouches(EventTouch* event);
  void updateListeners(Event* event);
  bool isPendingAdd(EventListener* listener) const;

  std::unordered_map<EventListener::ListenerID, EventListenerVector*> listenerMap_;
  std::unordered_map<EventListener::ListenerID, int> priorityDirtyFlagMap_;
  std::unordered_map<EventNode*, std::vector<EventListener*>*> nodeListenersMap_;
  std::unordered_map<EventNode*, int> nodePriorityMap_;
  std::map<float, std::vector<EventNode*>> globalZOrderNodeMap_;  // scratch of the sort
  std::vector<EventListener*> toAddedListeners_;
  std::set<EventNode*> dirtyNodes_;
  int inDispatch_ = 0;
  bool isEnabled_ = false;
  bool inputEnabled_ = true;
  bool touchDispatchEnabled_ = true;
  int nodePriorityIndex_ = 0;
  std::set<std::string> internalCustomListenerIDs_;
  std::function<EventScene*()> runningScene_;
};

}  // namespace ge
