#pragma once

#include "engine/2d/Layer.h"

namespace ge {
class EventListenerKeyboard;
class EventListenerMouse;
class EventListenerTouchOneByOne;
}  // namespace ge

namespace KyUI {

/// A modal colour layer (22, 22, 22, opacity 100) of the window size that holds an
/// editor or list window. It swallows touches, mouse events and keys, so nothing below
/// it reacts; each new window takes a local z-order 20000 above the previous one (a
/// process-wide counter), so later windows stack above earlier ones.
///
/// Touches go to the listeners of higher local z-orders first, so every child is stacked
/// above the window as it is added (its subtree's z-orders restacked on the window's):
/// the window's own listener gets only what no child takes. With closeOnTouch set, such a
/// touch that begins inside the window removes the window from its parent when it ends.
///
/// Main thread only.
class KyResponseWindow : public ge::LayerColor {
 public:
  /// @return an autoreleased window, or null on failure.
  static KyResponseWindow* create();
  ~KyResponseWindow() override;
  bool init() override;
  using ge::LayerColor::addChild;
  void addChild(ge::Node* child, int localZOrder, int tag) override;
  void addChild(ge::Node* child, int localZOrder, const std::string& name) override;

  bool closeOnTouch = false;

 protected:
  KyResponseWindow() = default;

 private:
  bool inside(const ge::Vec2& worldPoint) const;
  void stackAbove(ge::Node* child);

  ge::EventListenerTouchOneByOne* touchListener_ = nullptr;  // retained
  ge::EventListenerMouse* mouseListener_ = nullptr;          // retained
  ge::EventListenerKeyboard* keyListener_ = nullptr;         // retained
  bool touchBeganInside_ = false;
};

}  // namespace KyUI
