/*
 * Files listeners by listener ID and hands events to them in priority order. Sorting is lazy:
 * changes only set dirty flags, and dispatchEvent sorts the IDs it needs before it calls anyone.
 * Callbacks may add or remove listeners, so while inDispatch_ is above 0 a removal only marks its
 * slot as unregistered and an addition waits in toAddedListeners_ until updateListeners runs in
 * the outermost dispatch. The dispatcher holds a reference for each added listener, but nodes are
 * bare pointers, so a node must be taken out through removeEventListenersForTarget before it dies.
 */
#include "engine/base/EventDispatcher.h"

#include <algorithm>
#include <new>

#include "engine/base/Event.h"
#include "engine/base/EventAcceleration.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventListenerAcceleration.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventListenerFocus.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventNode.h"
#include "engine/base/EventTouch.h"

namespace ge {

namespace {

constexpr size_t kListenerReserve = 100;
constexpr size_t kToAddReserve = 50;

// Maps an event to the key its listeners are filed under. The cast relies on EventCustom's
// constructor setting the CUSTOM type. Touch events have two IDs, so callers deal with them before
// asking here.
EventListener::ListenerID listenerIdForEvent(const Event* event) {
  switch (event->getType()) {
    case Event::Type::ACCELERATION:
      return EventListenerAcceleration::LISTENER_ID;
    case Event::Type::CUSTOM:
      return static_cast<const EventCustom*>(event)->getEventName();
    case Event::Type::KEYBOARD:
      return EventListenerKeyboard::LISTENER_ID;
    case Event::Type::MOUSE:
      return EventListenerMouse::LISTENER_ID;
    case Event::Type::FOCUS:
      return EventListenerFocus::LISTENER_ID;
    default:
      return std::string();
  }
}


// Counts nested dispatches while it is in scope, so that inDispatch_ goes back down on every
// return path of dispatchEvent, and also when a callback throws.
struct DispatchGuard {
  explicit DispatchGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DispatchGuard() { --depth_; }
  int& depth_;
};

}  // namespace

// ---- EventListenerVector

EventDispatcher::EventListenerVector::EventListenerVector() = default;

EventDispatcher::EventListenerVector::~EventListenerVector() { clear(); }

size_t EventDispatcher::EventListenerVector::size() const {
  size_t n = 0;
  if (sceneGraphListeners_) n += sceneGraphListeners_->size();
  if (fixedListeners_) n += fixedListeners_->size();
  return n;
}

bool EventDispatcher::EventListenerVector::empty() const {
  return (sceneGraphListeners_ == nullptr || sceneGraphListeners_->empty()) &&
         (fixedListeners_ == nullptr || fixedListeners_->empty());
}

// Priority 0 marks a scene graph listener; other values go to the fixed list. target refers to the
// member pointer itself, so a list made on first use is stored in this object. Nothing is retained
// here, because addEventListener has already done it.
void EventDispatcher::EventListenerVector::push_back(EventListener* listener) {
  std::vector<EventListener*>*& target =
      listener->getFixedPriority() == 0 ? sceneGraphListeners_ : fixedListeners_;
  if (target == nullptr) {
    target = new std::vector<EventListener*>();
    target->reserve(kListenerReserve);
  }
  target->push_back(listener);
}

// Frees only the list. References held for listeners still in it are not released, so callers
// release and erase those first.
void EventDispatcher::EventListenerVector::clearSceneGraphListeners() {
  delete sceneGraphListeners_;
  sceneGraphListeners_ = nullptr;
}

void EventDispatcher::EventListenerVector::clearFixedListeners() {
  delete fixedListeners_;
  fixedListeners_ = nullptr;
}

void EventDispatcher::EventListenerVector::clear() {
  clearSceneGraphListeners();
  clearFixedListeners();
}

// ---- EventDispatcher

EventDispatcher::EventDispatcher() {
  toAddedListeners_.reserve(kToAddReserve);
  internalCustomListenerIDs_.insert("event_come_to_foreground");
  internalCustomListenerIDs_.insert("event_come_to_background");
  internalCustomListenerIDs_.insert("event_renderer_recreated");
}

EventDispatcher::~EventDispatcher() {
  // The internal ids survive removeAllEventListeners; they go here, so that no
  // listener outlives the tables that hold its reference.
  internalCustomListenerIDs_.clear();
  removeAllEventListeners();
  for (EventListener* l : toAddedListeners_) l->release();
  toAddedListeners_.clear();
  for (auto& entry : nodeListenersMap_) delete entry.second;
}

EventScene* EventDispatcher::runningScene() const {
  return runningScene_ ? runningScene_() : nullptr;
}

// Visits children of negative local Z, then the node, then the other children, and groups nodes
// that have listeners by global Z. Only the root call hands out numbers, once the whole tree is
// collected. Take a root at local Z 0 with children a at -1 and b at 0, all with listeners and the
// same global Z: a gets 1, the root 2 and b 3, so b is called first.
void EventDispatcher::visitTarget(EventNode* node, bool isRootNode) {
  // The two loops split the children at the first one whose local Z is 0 or more, which only works
  // on sorted children.
  node->sortAllChildren();
  const size_t count = node->getEventChildCount();
  size_t i = 0;
  for (; i < count; ++i) {
    EventNode* child = node->getEventChild(i);
    if (child == nullptr || child->getLocalZOrder() >= 0) break;
    visitTarget(child, false);
  }
  if (nodeListenersMap_.count(node) != 0)
    globalZOrderNodeMap_[node->getGlobalZOrder()].push_back(node);
  for (; i < count; ++i) {
    EventNode* child = node->getEventChild(i);
    if (child != nullptr) visitTarget(child, false);
  }

  if (isRootNode) {
    // Ascending global Z, then ascending local Z: the later a node gets its
    // number, the earlier its listeners are called.
    for (auto& bucket : globalZOrderNodeMap_) {
      std::vector<EventNode*>& nodes = bucket.second;
      // Local Z is compared across the whole bucket, whatever the parent: a node at 5 under a
      // parent at 0 comes after that parent's sibling at 3. Being stable, the sort keeps the order
      // of the walk for equal values.
      std::stable_sort(nodes.begin(), nodes.end(), [](EventNode* a, EventNode* b) {
        return a->getLocalZOrder() < b->getLocalZOrder();
      });
      for (EventNode* n : nodes) nodePriorityMap_[n] = ++nodePriorityIndex_;
    }
    globalZOrderNodeMap_.clear();
  }
}

// Numbers start at 1, so a node the last walk did not reach, such as one outside the running
// scene, gets 0 and its listeners sort last.
int EventDispatcher::nodePriority(EventNode* node) const {
  auto it = nodePriorityMap_.find(node);
  return it == nodePriorityMap_.end() ? 0 : it->second;
}

void EventDispatcher::pauseEventListenersForTarget(EventNode* target, bool recursive) {
  auto it = nodeListenersMap_.find(target);
  if (it != nodeListenersMap_.end())
    for (EventListener* l : *it->second) l->setPaused(true);
  // Listeners added during a dispatch are not in nodeListenersMap_ yet, so they are found by their
  // node here.
  for (EventListener* l : toAddedListeners_)
    if (l->getAssociatedNode() == target) l->setPaused(true);
  if (recursive) {
    for (size_t i = 0; i < target->getEventChildCount(); ++i)
      if (EventNode* child = target->getEventChild(i)) pauseEventListenersForTarget(child, true);
  }
}

void EventDispatcher::resumeEventListenersForTarget(EventNode* target, bool recursive) {
  auto it = nodeListenersMap_.find(target);
  if (it != nodeListenersMap_.end())
    for (EventListener* l : *it->second) l->setPaused(false);
  for (EventListener* l : toAddedListeners_)
    if (l->getAssociatedNode() == target) l->setPaused(false);
  // The target's own listeners are sorted again; its children's, when they are resumed too
  // (as each node is when it enters). Marking the whole subtree at every node of an
  // entering tree walked it once per node.
  if (nodeListenersMap_.count(target) != 0) dirtyNodes_.insert(target);
  if (recursive) {
    for (size_t i = 0; i < target->getEventChildCount(); ++i)
      if (EventNode* child = target->getEventChild(i)) resumeEventListenersForTarget(child, true);
  }
}

void EventDispatcher::removeEventListenersForTarget(EventNode* target, bool recursive) {
  // Both tables are keyed by the bare node pointer, so no entry may stay behind for a node that is
  // going away.
  nodePriorityMap_.erase(target);
  dirtyNodes_.erase(target);

  auto it = nodeListenersMap_.find(target);
  if (it != nodeListenersMap_.end()) {
    // removeEventListener takes each listener out of this same list and deletes the list once it
    // is empty, so the loop needs a copy.
    const std::vector<EventListener*> copy = *it->second;
    for (EventListener* l : copy) removeEventListener(l);
  }

  for (auto iter = toAddedListeners_.begin(); iter != toAddedListeners_.end();) {
    EventListener* l = *iter;
    if (l->getAssociatedNode() == target) {
      l->setAssociatedNode(nullptr);
      l->setRegistered(false);
      l->release();
      iter = toAddedListeners_.erase(iter);
    } else {
      ++iter;
    }
  }

  if (recursive) {
    for (size_t i = 0; i < target->getEventChildCount(); ++i)
      if (EventNode* child = target->getEventChild(i)) removeEventListenersForTarget(child, true);
  }
}

// Keeps the index from node to listeners that pausing, resuming, removal and dirty marking use. A
// new node's entry starts as null and gets its list here; the listener is not retained a second
// time.
void EventDispatcher::associateNodeAndEventListener(EventNode* node, EventListener* listener) {
  std::vector<EventListener*>*& listeners = nodeListenersMap_[node];
  if (listeners == nullptr) listeners = new std::vector<EventListener*>();
  listeners->push_back(listener);
}

// The list and its map entry go with the last listener, so an entry in nodeListenersMap_ means the
// node has listeners. visitTarget and setDirtyForNode rely on that.
void EventDispatcher::dissociateNodeAndEventListener(EventNode* node, EventListener* listener) {
  auto it = nodeListenersMap_.find(node);
  if (it == nodeListenersMap_.end()) return;
  std::vector<EventListener*>* listeners = it->second;
  auto pos = std::find(listeners->begin(), listeners->end(), listener);
  if (pos != listeners->end()) listeners->erase(pos);
  if (listeners->empty()) {
    delete listeners;
    nodeListenersMap_.erase(it);
  }
}

// The reference taken here is the dispatcher's, whether the listener is filed at once or has to
// wait. It waits during a dispatch because a push_back could reallocate the vector being walked.
void EventDispatcher::addEventListener(EventListener* listener) {
  listener->retain();
  if (inDispatch_ == 0)
    forceAddEventListener(listener);
  else
    toAddedListeners_.push_back(listener);
}

void EventDispatcher::forceAddEventListener(EventListener* listener) {
  const EventListener::ListenerID& id = listener->getListenerID();
  EventListenerVector* listeners = nullptr;
  auto it = listenerMap_.find(id);
  if (it == listenerMap_.end()) {
    listeners = new (std::nothrow) EventListenerVector();
    if (listeners == nullptr) {
      listener->setRegistered(false);
      listener->release();
      return;
    }
    listenerMap_.emplace(id, listeners);
  } else {
    listeners = it->second;
  }
  listeners->push_back(listener);

  if (listener->getFixedPriority() == 0) {
    setDirty(id, SCENE_GRAPH_PRIORITY);
    EventNode* node = listener->getAssociatedNode();
    associateNodeAndEventListener(node, listener);
    // Resuming clears the pause on the new listener too and marks the node for sorting. If the
    // node is not running, the listener keeps its paused state until the node is resumed.
    if (node->isRunning()) resumeEventListenersForTarget(node);
  } else {
    setDirty(id, FIXED_PRIORITY);
  }
}

// A registered listener is refused, so it cannot be filed twice. Node and priority must be set
// before addEventListener, because filing reads both: priority 0 selects the scene graph list and
// the node is the index key.
void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener,
                                                             EventNode* node) {
  if (listener == nullptr || node == nullptr || listener->isRegistered()) return;
  if (!listener->checkAvailable()) return;
  listener->setAssociatedNode(node);
  listener->setFixedPriority(0);
  listener->setRegistered(true);
  addEventListener(listener);
}

// Priority 0 is refused because it stands for scene graph order. Negative priorities are called
// before the scene graph listeners, positive ones after them. With no node to resume it, the
// listener is unpaused here.
void EventDispatcher::addEventListenerWithFixedPriority(EventListener* listener,
                                                        int fixedPriority) {
  if (listener == nullptr || fixedPriority == 0 || listener->isRegistered()) return;
  if (!listener->checkAvailable()) return;
  listener->setAssociatedNode(nullptr);
  listener->setFixedPriority(fixedPriority);
  listener->setRegistered(true);
  listener->setPaused(false);
  addEventListener(listener);
}

// Files the callback at fixed priority 1, so it runs after the scene graph listeners. The result
// is what removeEventListener needs later; it is null when no listener could be made.
EventListenerCustom* EventDispatcher::addCustomEventListener(
    const std::string& eventName, const std::function<void(EventCustom*)>& callback) {
  EventListenerCustom* listener = EventListenerCustom::create(eventName, callback);
  if (listener != nullptr) addEventListenerWithFixedPriority(listener, 1);
  return listener;
}

// Searches the table first, then the waiting listeners. Outside a dispatch the slot is erased at
// once. During one it stays, unregistered and still holding its reference, so vectors being walked
// keep their length and their pointers stay valid until updateListeners sweeps them.
void EventDispatcher::removeEventListener(EventListener* listener) {
  if (listener == nullptr) return;

  // A slot whose listener is unregistered was removed during a dispatch and
  // only waits for the cleanup; it does not count as found.
  auto removeFrom = [&](std::vector<EventListener*>* listeners) -> bool {
    if (listeners == nullptr) return false;
    auto pos = std::find(listeners->begin(), listeners->end(), listener);
    if (pos == listeners->end() || !listener->isRegistered() || isPendingAdd(listener))
      return false;
    // Keeps the listener alive through the steps below. Counting the dispatcher's references
    // outside a dispatch: this makes 2, erasing the slot leaves 1, and the release after the
    // search leaves 0. During a dispatch only this extra one is dropped.
    listener->retain();
    listener->setRegistered(false);
    if (EventNode* node = listener->getAssociatedNode()) {
      dissociateNodeAndEventListener(node, listener);
      listener->setAssociatedNode(nullptr);
    }
    if (inDispatch_ == 0) {
      listeners->erase(pos);
      listener->release();
    }
    return true;
  };

  bool found = false;
  for (auto it = listenerMap_.begin(); it != listenerMap_.end(); ++it) {
    EventListenerVector* listeners = it->second;
    const bool inSceneGraph = removeFrom(listeners->getSceneGraphPriorityListeners());
    const bool inFixed = !inSceneGraph && removeFrom(listeners->getFixedPriorityListeners());
    if (!inSceneGraph && !inFixed) continue;
    // The others keep their order, but the number of negative fixed priorities may have changed;
    // the next sort counts it again.
    setDirty(it->first, inSceneGraph ? SCENE_GRAPH_PRIORITY : FIXED_PRIORITY);
    if (listeners->empty()) {
      priorityDirtyFlagMap_.erase(it->first);
      delete listeners;
      listenerMap_.erase(it);
    }
    found = true;
    break;
  }

  if (found) {
    listener->release();
    return;
  }
  auto pos = std::find(toAddedListeners_.begin(), toAddedListeners_.end(), listener);
  if (pos != toAddedListeners_.end()) {
    toAddedListeners_.erase(pos);
    listener->setRegistered(false);
    listener->release();
  }
}

// Finds only listeners filed in a fixed list; scene graph and waiting ones stay as they are. The
// new order takes effect when this ID is next sorted, not in a walk already under way.
void EventDispatcher::setPriority(EventListener* listener, int fixedPriority) {
  if (listener == nullptr || fixedPriority == 0) return;
  for (auto& entry : listenerMap_) {
    std::vector<EventListener*>* fixed = entry.second->getFixedPriorityListeners();
    if (fixed == nullptr) continue;
    if (std::find(fixed->begin(), fixed->end(), listener) == fixed->end()) continue;
    if (listener->getFixedPriority() != fixedPriority) {
      listener->setFixedPriority(fixedPriority);
      setDirty(entry.first, FIXED_PRIORITY);
    }
    return;
  }
}

bool EventDispatcher::visible(const EventListener* l) { return l->isNodeVisible(); }

// The user's switch, the dispatcher's pause, still filed, and not a slot left
// behind by a listener that was removed and added again during this dispatch.
bool EventDispatcher::usable(EventListener* l) const {
  return l->isEnabled() && !l->isPaused() && l->isRegistered() && !isPendingAdd(l);
}

// Calls the negative fixed priorities, the scene graph listeners and then the remaining fixed
// ones, until onEvent returns true. With fixed priorities -2, -1, 1 and 3 the index is 2: i covers
// slots 0 and 1, and carries on from 2 after the scene graph.
void EventDispatcher::dispatchEventToListeners(
    EventListenerVector* listeners, const std::function<bool(EventListener*)>& onEvent) {
  // Vectors neither grow nor shrink during a dispatch, so indexes stay valid.
  std::vector<EventListener*>* fixed = listeners->getFixedPriorityListeners();
  std::vector<EventListener*>* sceneGraph = listeners->getSceneGraphPriorityListeners();
  size_t i = 0;
  if (fixed != nullptr) {
    const size_t negatives = static_cast<size_t>(std::max<ssize_t>(0, listeners->getGt0Index()));
    for (; i < negatives && i < fixed->size(); ++i)
      if (usable((*fixed)[i]) && onEvent((*fixed)[i])) return;
  }
  if (sceneGraph != nullptr) {
    for (size_t j = 0; j < sceneGraph->size(); ++j)
      if (usable((*sceneGraph)[j]) && onEvent((*sceneGraph)[j])) return;
  }
  if (fixed != nullptr) {
    for (; i < fixed->size(); ++i)
      if (usable((*fixed)[i]) && onEvent((*fixed)[i])) return;
  }
}

// Keeps the order of dispatchEventToListeners, but walks the scene graph listeners once per
// visible camera, leaves out those whose node is invisible, and skips them when no scene runs. A
// listener that does not stop the walk is asked again for the next camera.
void EventDispatcher::dispatchTouchEventToListeners(
    EventListenerVector* listeners, const std::function<bool(EventListener*)>& onEvent) {
  std::vector<EventListener*>* fixed = listeners->getFixedPriorityListeners();
  std::vector<EventListener*>* sceneGraph = listeners->getSceneGraphPriorityListeners();
  size_t i = 0;
  if (fixed != nullptr) {
    const size_t negatives = static_cast<size_t>(std::max<ssize_t>(0, listeners->getGt0Index()));
    for (; i < negatives && i < fixed->size(); ++i)
      if (usable((*fixed)[i]) && onEvent((*fixed)[i])) return;
  }

  EventScene* scene = runningScene();
  if (sceneGraph != nullptr && scene != nullptr) {
    // Filtered once for all cameras. The pointers stay valid even if a callback removes a
    // listener, because its slot keeps a reference until the sweep.
    std::vector<EventListener*> sceneListeners;
    sceneListeners.reserve(sceneGraph->size());
    for (EventListener* l : *sceneGraph)
      if (visible(l) && usable(l)) sceneListeners.push_back(l);

    std::vector<EventNode*> cameras;
    scene->getEventCameras(&cameras);
    bool stopped = false;
    for (EventNode* camera : cameras) {
      if (camera == nullptr || !camera->isVisible()) continue;
      // The scene names the current camera while its listeners are called; it is set back to null
      // afterwards, whether or not one of them stopped the walk.
      scene->setVisitingCamera(camera);
      for (EventListener* l : sceneListeners) {
        // An earlier listener of this walk may have removed it, or taken its node out of
        // the tree (which pauses it): such a node no longer answers for the point.
        if (!usable(l)) continue;
        if (onEvent(l)) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
    }
    scene->setVisitingCamera(nullptr);
    if (stopped) return;
  }

  if (fixed != nullptr) {
    for (; i < fixed->size(); ++i)
      if (usable((*fixed)[i]) && onEvent((*fixed)[i])) return;
  }
}

// Sorts what is dirty, calls the listeners, then settles additions and removals. Callbacks may
// dispatch further events; each nested call raises inDispatch_, and only the outermost one
// settles.
void EventDispatcher::dispatchEvent(Event* event) {
  if (!isEnabled_ || event == nullptr) return;

  // Must come before sortEventListeners, which sees only flags per ID: this turns marked nodes
  // into such flags.
  updateDirtyFlagForSceneGraph();
  DispatchGuard guard(inDispatch_);

  // Custom events still get through while input is off. A touch that ends in that time is reported
  // as cancelled to the listeners that claimed it, so the claim does not linger.
  if (!inputEnabled_ && event->getType() != Event::Type::CUSTOM) {
    if (event->getType() == Event::Type::TOUCH)
      cancelClaimedTouches(static_cast<EventTouch*>(event));
    return;
  }

  if (event->getType() == Event::Type::TOUCH) {
    auto* touchEvent = static_cast<EventTouch*>(event);
    if (touchDispatchEnabled_)
      dispatchTouchEvent(touchEvent);
    else
      cancelClaimedTouches(touchEvent);
    return;
  }

  const EventListener::ListenerID id = listenerIdForEvent(event);
  sortEventListeners(id);
  auto it = listenerMap_.find(id);
  if (it != listenerMap_.end()) {
    auto onEvent = [event](EventListener* l) -> bool {
      event->setCurrentTarget(l->getAssociatedNode());
      if (l->getCallback()) l->getCallback()(event);
      return event->isStopped();
    };
    if (event->getType() == Event::Type::MOUSE)
      dispatchTouchEventToListeners(it->second, onEvent);
    else
      dispatchEventToListeners(it->second, onEvent);
  }
  updateListeners(event);
}

void EventDispatcher::dispatchCustomEvent(const std::string& eventName, void* optionalUserData) {
  EventCustom event(eventName);
  event.setUserData(optionalUserData);
  dispatchEvent(&event);
}

bool EventDispatcher::hasEventListener(const EventListener::ListenerID& listenerID) const {
  return getListeners(listenerID) != nullptr;
}

// Offers each touch singly to the one-by-one listeners, then hands the touches that were not
// swallowed to the all-at-once listeners as one set. Returning true from onTouchBegan claims a
// touch, and its later moves, end or cancel go only to one-by-one listeners holding a claim.
void EventDispatcher::dispatchTouchEvent(EventTouch* event) {
  sortEventListeners(EventListenerTouchOneByOne::LISTENER_ID);
  sortEventListeners(EventListenerTouchAllAtOnce::LISTENER_ID);
  EventListenerVector* oneByOne = getListeners(EventListenerTouchOneByOne::LISTENER_ID);
  EventListenerVector* allAtOnce = getListeners(EventListenerTouchAllAtOnce::LISTENER_ID);
  if (oneByOne == nullptr && allAtOnce == nullptr) return;

  const bool needsMutableSet = oneByOne != nullptr && allAtOnce != nullptr;
  const std::vector<Touch*> originalTouches = event->getTouches();
  std::vector<Touch*> mutableTouches = originalTouches;
  // Position in mutableTouches of the touch being offered. With touches A, B and C, where B is
  // swallowed: A moves it to 1, erasing B puts C at 1 and the position stays, which leaves A and
  // C.
  size_t mutablePos = 0;

  if (oneByOne != nullptr) {
    for (Touch* touch : originalTouches) {
      bool swallowed = false;
      auto onTouch = [&](EventListener* l) -> bool {
        auto* listener = static_cast<EventListenerTouchOneByOne*>(l);
        if (!listener->isRegistered()) return false;
        event->setCurrentTarget(listener->getAssociatedNode());

        bool claimed = false;
        std::vector<Touch*>& claimedTouches = listener->claimedTouches_;
        const EventTouch::EventCode code = event->getEventCode();
        if (code == EventTouch::EventCode::BEGAN) {
          if (listener->onTouchBegan) {
            claimed = listener->onTouchBegan(touch, event);
            if (claimed && listener->isRegistered()) claimedTouches.push_back(touch);
          }
        } else if (!claimedTouches.empty()) {
          // A touch this listener did not claim at BEGAN is passed over, and claimed stays false,
          // so it cannot be swallowed here either.
          auto pos = std::find(claimedTouches.begin(), claimedTouches.end(), touch);
          if (pos != claimedTouches.end()) {
            claimed = true;
            switch (code) {
              case EventTouch::EventCode::MOVED:
                if (listener->onTouchMoved) listener->onTouchMoved(touch, event);
                break;
              case EventTouch::EventCode::ENDED:
                if (listener->onTouchEnded) listener->onTouchEnded(touch, event);
                break;
              case EventTouch::EventCode::CANCELLED:
                if (listener->onTouchCancelled) listener->onTouchCancelled(touch, event);
                break;
              default:
                break;
            }
            if (code != EventTouch::EventCode::MOVED && listener->isRegistered()) {
              // The callback may have changed the list; look the touch up again.
              auto again = std::find(claimedTouches.begin(), claimedTouches.end(), touch);
              if (again != claimedTouches.end()) claimedTouches.erase(again);
            }
          }
        }

        // updateListeners may delete the list being walked. Returning true ends the walk without
        // touching it again, and the loop over the touches returns as well.
        if (event->isStopped()) {
          updateListeners(event);
          return true;
        }
        // Swallowing ends the walk for this touch only; the next touch starts again from the first
        // listener.
        if (claimed && listener->isRegistered() && listener->needSwallow_) {
          if (needsMutableSet && mutablePos < mutableTouches.size())
            mutableTouches.erase(mutableTouches.begin() + static_cast<ssize_t>(mutablePos));
          swallowed = true;
          return true;
        }
        return false;
      };
      dispatchTouchEventToListeners(oneByOne, onTouch);
      if (event->isStopped()) return;
      if (!swallowed) ++mutablePos;
    }
  }

  // When every touch was swallowed, these listeners are not called at all.
  if (allAtOnce != nullptr && !mutableTouches.empty()) {
    auto onTouches = [&](EventListener* l) -> bool {
      auto* listener = static_cast<EventListenerTouchAllAtOnce*>(l);
      if (!listener->isRegistered()) return false;
      event->setCurrentTarget(listener->getAssociatedNode());
      switch (event->getEventCode()) {
        case EventTouch::EventCode::BEGAN:
          if (listener->onTouchesBegan) listener->onTouchesBegan(mutableTouches, event);
          break;
        case EventTouch::EventCode::MOVED:
          if (listener->onTouchesMoved) listener->onTouchesMoved(mutableTouches, event);
          break;
        case EventTouch::EventCode::ENDED:
          if (listener->onTouchesEnded) listener->onTouchesEnded(mutableTouches, event);
          break;
        case EventTouch::EventCode::CANCELLED:
          if (listener->onTouchesCancelled) listener->onTouchesCancelled(mutableTouches, event);
          break;
      }
      if (event->isStopped()) {
        updateListeners(event);
        return true;
      }
      return false;
    };
    dispatchTouchEventToListeners(allAtOnce, onTouches);
    if (event->isStopped()) return;
  }

  updateListeners(event);
}

// Takes the place of dispatchTouchEvent while touches or input are off. Only events that finish a
// touch count: for ENDED as well as CANCELLED, each claim is dropped and its listener gets
// onTouchCancelled. All-at-once listeners are not told, as they hold no claims.
void EventDispatcher::cancelClaimedTouches(EventTouch* event) {
  const EventTouch::EventCode code = event->getEventCode();
  if (code != EventTouch::EventCode::ENDED && code != EventTouch::EventCode::CANCELLED) return;
  EventListenerVector* listeners = getListeners(EventListenerTouchOneByOne::LISTENER_ID);
  if (listeners == nullptr) return;

  EventTouch cancelled;
  cancelled.setEventCode(EventTouch::EventCode::CANCELLED);
  cancelled.setTouches(event->getTouches());
  auto cancel = [&](std::vector<EventListener*>* vector) {
    if (vector == nullptr) return;
    for (size_t i = 0; i < vector->size(); ++i) {
      auto* listener = static_cast<EventListenerTouchOneByOne*>((*vector)[i]);
      for (Touch* touch : event->getTouches()) {
        std::vector<Touch*>& claimed = listener->claimedTouches_;
        auto pos = std::find(claimed.begin(), claimed.end(), touch);
        if (pos == claimed.end()) continue;
        // Dropped before the callback, so that a dispatch nested in it does not find the same
        // claim again.
        claimed.erase(pos);
        if (listener->isRegistered() && listener->onTouchCancelled) {
          cancelled.setCurrentTarget(listener->getAssociatedNode());
          listener->onTouchCancelled(touch, &cancelled);
        }
      }
    }
  };
  cancel(listeners->getFixedPriorityListeners());
  cancel(listeners->getSceneGraphPriorityListeners());
  updateListeners(&cancelled);
}

// A listener removed and added again within one dispatch counts as registered, so only this list
// tells its old slot from a live one.
bool EventDispatcher::isPendingAdd(EventListener* listener) const {
  return !toAddedListeners_.empty() &&
         std::find(toAddedListeners_.begin(), toAddedListeners_.end(), listener) !=
             toAddedListeners_.end();
}

// Settles what callbacks changed. A nested dispatch returns at once, because an outer walk may
// still be indexing these vectors; the outermost one gets here with the depth still at 1. Slots of
// the event's own IDs are swept first, then empty vectors are dropped, and the waiting listeners
// are filed last.
void EventDispatcher::updateListeners(Event* event) {
  if (inDispatch_ > 1) return;

  auto onUpdate = [this](const EventListener::ListenerID& id) {
    auto it = listenerMap_.find(id);
    if (it == listenerMap_.end()) return;
    EventListenerVector* listeners = it->second;
    // A listener removed and added again during the dispatch waits in the
    // to-add list; its old slot goes here.
    auto sweep = [this](std::vector<EventListener*>* vector) {
      for (auto iter = vector->begin(); iter != vector->end();) {
        EventListener* l = *iter;
        // The slot's reference goes with it. A listener waiting to be added again has a separate
        // one from its second addEventListener.
        if (!l->isRegistered() || isPendingAdd(l)) {
          iter = vector->erase(iter);
          l->release();
        } else {
          ++iter;
        }
      }
    };
    if (std::vector<EventListener*>* sg = listeners->getSceneGraphPriorityListeners()) {
      sweep(sg);
      if (sg->empty()) listeners->clearSceneGraphListeners();
    }
    if (std::vector<EventListener*>* fixed = listeners->getFixedPriorityListeners()) {
      sweep(fixed);
      if (fixed->empty()) listeners->clearFixedListeners();
    }
  };

  if (event->getType() == Event::Type::TOUCH) {
    onUpdate(EventListenerTouchOneByOne::LISTENER_ID);
    onUpdate(EventListenerTouchAllAtOnce::LISTENER_ID);
  } else {
    onUpdate(listenerIdForEvent(event));
  }

  for (auto it = listenerMap_.begin(); it != listenerMap_.end();) {
    if (it->second->empty()) {
      priorityDirtyFlagMap_.erase(it->first);
      delete it->second;
      it = listenerMap_.erase(it);
    } else {
      ++it;
    }
  }

  if (!toAddedListeners_.empty()) {
    std::vector<EventListener*> toAdd;
    // Emptied before filing, so that a listener being filed no longer counts as waiting in
    // isPendingAdd. The swap gives away the reserved capacity, which is restored below.
    toAdd.swap(toAddedListeners_);
    for (EventListener* l : toAdd) forceAddEventListener(l);
    toAddedListeners_.reserve(kToAddReserve);
  }
}

// Turns the nodes marked since the last dispatch into scene graph flags on their listeners' IDs. A
// node whose listeners have gone by now is skipped.
void EventDispatcher::updateDirtyFlagForSceneGraph() {
  if (dirtyNodes_.empty()) return;
  for (EventNode* node : dirtyNodes_) {
    auto it = nodeListenersMap_.find(node);
    if (it == nodeListenersMap_.end()) continue;
    for (EventListener* l : *it->second) setDirty(l->getListenerID(), SCENE_GRAPH_PRIORITY);
  }
  dirtyNodes_.clear();
}

// Sorts one ID's lists if a change has marked them. The flag is cleared first, so that the scene
// graph part can be set again below when there is no scene to sort by.
void EventDispatcher::sortEventListeners(const EventListener::ListenerID& listenerID) {
  auto it = priorityDirtyFlagMap_.find(listenerID);
  if (it == priorityDirtyFlagMap_.end() || it->second == NONE) return;
  const int flag = it->second;
  it->second = NONE;
  if (flag & FIXED_PRIORITY) sortEventListenersOfFixedPriority(listenerID);
  if (flag & SCENE_GRAPH_PRIORITY) {
    EventScene* scene = runningScene();
    EventNode* root = scene != nullptr ? scene->getSceneNode() : nullptr;
    if (root != nullptr)
      sortEventListenersOfSceneGraphPriority(listenerID, root);
    else
      priorityDirtyFlagMap_[listenerID] = SCENE_GRAPH_PRIORITY;  // sort once a scene runs
  }
}

// Numbers the tree afresh from rootNode, then orders this ID's listeners by falling node number.
// The stable sort keeps listeners of the same node in the order they were added.
void EventDispatcher::sortEventListenersOfSceneGraphPriority(
    const EventListener::ListenerID& listenerID, EventNode* rootNode) {
  EventListenerVector* listeners = getListeners(listenerID);
  if (listeners == nullptr) return;
  std::vector<EventListener*>* sceneGraph = listeners->getSceneGraphPriorityListeners();
  if (sceneGraph == nullptr) return;

  nodePriorityIndex_ = 0;
  nodePriorityMap_.clear();
  visitTarget(rootNode, true);
  std::stable_sort(sceneGraph->begin(), sceneGraph->end(),
                   [this](EventListener* a, EventListener* b) {
                     return nodePriority(a->getAssociatedNode()) >
                            nodePriority(b->getAssociatedNode());
                   });
}

// Sorts ascending and records how many priorities are negative, which is where the walks switch to
// the scene graph. Priorities 3, -1 and 1 become -1, 1 and 3, with index 1.
void EventDispatcher::sortEventListenersOfFixedPriority(
    const EventListener::ListenerID& listenerID) {
  EventListenerVector* listeners = getListeners(listenerID);
  if (listeners == nullptr) return;
  std::vector<EventListener*>* fixed = listeners->getFixedPriorityListeners();
  if (fixed == nullptr) return;
  std::stable_sort(fixed->begin(), fixed->end(), [](EventListener* a, EventListener* b) {
    return a->getFixedPriority() < b->getFixedPriority();
  });
  ssize_t index = 0;
  for (EventListener* l : *fixed) {
    if (l->getFixedPriority() >= 0) break;
    ++index;
  }
  listeners->setGt0Index(index);
}

EventDispatcher::EventListenerVector* EventDispatcher::getListeners(
    const EventListener::ListenerID& listenerID) const {
  auto it = listenerMap_.find(listenerID);
  return it == listenerMap_.end() ? nullptr : it->second;
}

// Removes the listeners filed under the ID and those waiting for it. As in removeEventListener,
// slots stay behind unregistered during a dispatch; the vector and its map entry then stay too,
// since a walk may be using them.
void EventDispatcher::removeEventListenersForListenerID(
    const EventListener::ListenerID& listenerID) {
  auto it = listenerMap_.find(listenerID);
  if (it != listenerMap_.end()) {
    EventListenerVector* listeners = it->second;
    auto removeAll = [this](std::vector<EventListener*>* vector) {
      if (vector == nullptr) return;
      for (auto iter = vector->begin(); iter != vector->end();) {
        EventListener* l = *iter;
        l->setRegistered(false);
        if (EventNode* node = l->getAssociatedNode()) {
          dissociateNodeAndEventListener(node, l);
          l->setAssociatedNode(nullptr);
        }
        if (inDispatch_ == 0) {
          iter = vector->erase(iter);
          l->release();
        } else {
          ++iter;
        }
      }
    };
    removeAll(listeners->getSceneGraphPriorityListeners());
    removeAll(listeners->getFixedPriorityListeners());
    priorityDirtyFlagMap_.erase(listenerID);
    if (inDispatch_ == 0) {
      delete listeners;
      listenerMap_.erase(it);
    }
  }

  for (auto iter = toAddedListeners_.begin(); iter != toAddedListeners_.end();) {
    EventListener* l = *iter;
    if (l->getListenerID() == listenerID) {
      l->setRegistered(false);
      l->release();
      iter = toAddedListeners_.erase(iter);
    } else {
      ++iter;
    }
  }
}

// Types without a case are ignored; custom listeners share no common ID and are removed by event
// name instead.
void EventDispatcher::removeEventListenersForType(EventListener::Type listenerType) {
  switch (listenerType) {
    case EventListener::Type::TOUCH_ONE_BY_ONE:
      removeEventListenersForListenerID(EventListenerTouchOneByOne::LISTENER_ID);
      break;
    case EventListener::Type::TOUCH_ALL_AT_ONCE:
      removeEventListenersForListenerID(EventListenerTouchAllAtOnce::LISTENER_ID);
      break;
    case EventListener::Type::KEYBOARD:
      removeEventListenersForListenerID(EventListenerKeyboard::LISTENER_ID);
      break;
    case EventListener::Type::MOUSE:
      removeEventListenersForListenerID(EventListenerMouse::LISTENER_ID);
      break;
    case EventListener::Type::ACCELERATION:
      removeEventListenersForListenerID(EventListenerAcceleration::LISTENER_ID);
      break;
    default:
      break;
  }
}

void EventDispatcher::removeCustomEventListeners(const std::string& customEventName) {
  removeEventListenersForListenerID(customEventName);
}

void EventDispatcher::removeAllEventListeners() {
  bool cleanMap = true;
  // Collected first, because each removal can erase a map entry, which would break a loop over the
  // map and destroy the key passed by reference.
  std::vector<EventListener::ListenerID> types;
  types.reserve(listenerMap_.size());
  for (const auto& entry : listenerMap_) {
    if (internalCustomListenerIDs_.count(entry.first) != 0)
      cleanMap = false;
    else
      types.push_back(entry.first);
  }
  for (const auto& type : types) removeEventListenersForListenerID(type);
  if (inDispatch_ == 0 && cleanMap) listenerMap_.clear();
}

// Marks every node with listeners in the subtree. The marks are read at the next dispatch, so many
// changes between two events lead to a single sort per ID.
void EventDispatcher::setDirtyForNode(EventNode* node) {
  if (node == nullptr) return;
  if (nodeListenersMap_.count(node) != 0) dirtyNodes_.insert(node);
  for (size_t i = 0; i < node->getEventChildCount(); ++i)
    if (EventNode* child = node->getEventChild(i)) setDirtyForNode(child);
}

// Adds to the flags already set, so a pending fixed sort is not lost when the scene graph order
// becomes dirty, or the other way round.
void EventDispatcher::setDirty(const EventListener::ListenerID& listenerID, int flag) {
  priorityDirtyFlagMap_[listenerID] |= flag;
}

}  // namespace ge
