#pragma once

#include "engine/ui/Layout.h"
#include "public/kyui/KyNotificationKey.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIHttpPhisical.h"
#include "public/kyui/UILocalConfig.h"

namespace ge {
class EventListenerMouse;
class EventMouse;
}  // namespace ge

namespace KyUI {

/// Base of the application's panels (viewers, render windows, editors): an engine layout
/// that is its own control node, HTTP owner and control generator (its background
/// pictures are dropped with it). Cleanup (removal with cleanup, and the
/// destructor) removes its touch and mouse listeners and cancels its HTTP requests, so no
/// answer reaches a panel that is gone.
///
/// Mouse: setMouseEnabled turns events inside the layout into the four hooks, with the
/// point in the layout's node space. An event counts only while the layout and all its
/// ancestors are visible, while a visiting camera's flag is in the layout's mask, and
/// when the point lies strictly inside the content size. A hook that answers true stops
/// the event from reaching further listeners.
///
/// Main thread only.
class KyLayout : public ge::ui::Layout,
                 public UIControlBase,
                 public UIControlGenerater,
                 public UIHttpPhisical,
                 public UILocalConfig,
                 public KyNotificationKey {
 public:
  enum MouseButtonFlag { kLeftButton = 1, kRightButton = 2, kMiddleButton = 4 };

  /// @return an autoreleased layout, or null on failure.
  static KyLayout* create();
  ~KyLayout() override;

  bool init() override;
  void cleanup() override;

  /// Creates the mouse listener (scene-graph priority for 0, else that fixed priority) or,
  /// with enabled false, removes it.
  virtual void setMouseEnabled(bool enabled, int priority);
  bool isMouseEnabled() const { return mouseListener_ != nullptr; }

  virtual bool onMouseScroll(float x, float y, float scrollY);
  virtual bool onMouseDown(float x, float y);
  virtual bool onMouseUp(float x, float y);
  virtual bool onMouseMove(float x, float y);

  /// The location before the current event, in node space (down, move and up set it).
  const ge::Vec2& getPreviousMouseLocation() const { return previousMouse_; }
  /// MouseButtonFlag bits of the buttons the handlers saw held.
  int getMouseButtons() const { return mouseButtons_; }

 protected:
  KyLayout() = default;

  // What the handlers recorded for the current event (see the getters).
  ge::Vec2 previousMouse_;
  int mouseButtons_ = 0;

 private:
  // Listeners off, HTTP requests cancelled.
  void releasePanel();
  // The node-space point of the event, or false when the event does not count.
  bool locate(const ge::Vec2& glPoint, ge::Vec2* local) const;
  void handleMouse(ge::EventMouse* event);
  static int buttonFlag(int button);

  ge::EventListenerMouse* mouseListener_ = nullptr;  // retained while registered
};

}  // namespace KyUI
