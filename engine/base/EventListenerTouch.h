#pragma once

#include <functional>
#include <vector>

#include "engine/base/EventListener.h"

namespace ge {

class Touch;

/// Touches one at a time: a listener claims a touch by returning true from
/// onTouchBegan and then gets its moves and its end; a swallowing listener
/// keeps a claimed touch from every listener after it.
class EventListenerTouchOneByOne : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_touch_one_by_one"

  static EventListenerTouchOneByOne* create();
  ~EventListenerTouchOneByOne() override;

  void setSwallowTouches(bool needSwallow) { needSwallow_ = needSwallow; }
  bool isSwallowTouches() const { return needSwallow_; }

  /// True when onTouchBegan is set.
  bool checkAvailable() override;
  EventListenerTouchOneByOne* clone() override;

  std::function<bool(Touch*, Event*)> onTouchBegan;
  std::function<void(Touch*, Event*)> onTouchMoved;
  std::function<void(Touch*, Event*)> onTouchEnded;
  std::function<void(Touch*, Event*)> onTouchCancelled;

  /// Touches this listener claimed and that have not ended; not owned.
  const std::vector<Touch*>& getClaimedTouches() const { return claimedTouches_; }

  bool init();

 private:
  friend class EventDispatcher;
  EventListenerTouchOneByOne();

  std::vector<Touch*> claimedTouches_;
  bool needSwallow_ = false;
};

/// Every touch of an event together.
class EventListenerTouchAllAtOnce : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_touch_all_at_once"

  static EventListenerTouchAllAtOnce* create();
  ~EventListenerTouchAllAtOnce() override;

  /// True when any of the four callbacks is set.
  bool checkAvailable() override;
  EventListenerTouchAllAtOnce* clone() override;

  using TouchesCallback = std::function<void(const std::vector<Touch*>&, Event*)>;
  TouchesCallback onTouchesBegan;
  TouchesCallback onTouchesMoved;
  TouchesCallback onTouchesEnded;
  TouchesCallback onTouchesCancelled;

  bool init();

 private:
  EventListenerTouchAllAtOnce();
};

}  // namespace ge
