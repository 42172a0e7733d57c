#pragma once
// The base of the interaction styles: a tool per mouse button, the copy of the event being
// handled, the view's context menu and the notifier of the view's client.
#include <cstdint>
#include <vector>

#include "desktop/qPane/qPane/CWindowInteractorObject.h"

class CViewNotifier;

/// One context-menu entry; a submenu header holds its entries (menus have two levels).
struct ContextMenuItem {
  int32_t code = 0;
  bool reserved = false;
  bool separator = false;
  bool hasSubmenu = false;
  char name[128] = {};
  std::vector<ContextMenuItem> submenu;
};

/// Tools bound to buttons 0, 1 and 2 start as 1, 0, 0. Commands reach a style only while
/// it is enabled; events always.
/// Threads: the view's worker thread only.
class CInteractorStyle : public CTavoObject {
 public:
  CInteractorStyle() = default;
  virtual ~CInteractorStyle() = default;
  CInteractorStyle(const CInteractorStyle&) = delete;
  CInteractorStyle& operator=(const CInteractorStyle&) = delete;

  virtual void BuildMenu() = 0;
  /// Rebuilt on every call; valid until the next call or the style's end.
  const std::vector<ContextMenuItem>& GetMenu();
  virtual void OnCommand(int, intptr_t) {}
  /// Copies the record, then the handler of the kind (kinds outside 0..13 only copy).
  void HandleEvent(int kind, const InteractorEvent& event);
  virtual void OnSize(int, int) {}
  virtual void OnPointerUpdate() {}
  /// Stores the flag and sets every button's tool to 0.
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }

  virtual void OnMouseMove() {}
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  virtual void OnButton0Down() {}
  virtual void OnButton0Up() {}
  virtual void OnButton2Down() {}
  virtual void OnButton2Up() {}
  virtual void OnButton1Down() {}
  virtual void OnButton1Up() {}
  virtual void OnWheelForward() {}
  virtual void OnWheelBackward() {}
  virtual void OnKeyDown() {}
  virtual void OnKeyUp() {}
  virtual void OnCharacter() {}

  /// Only while enabled, buttons 0..2.
  void SetTool(int button, int tool);
  /// Buttons 0..2, enabled or not.
  void ClearTool(int button);
  int GetTool(int button) const { return button >= 0 && button < 3 ? tools_[button] : 0; }
  /// The agency's update rate: the owner's desired one, or its still one.
  void BeginInteraction();
  void EndInteraction();
  void SetOwner(CWindowInteractorObject* owner) { owner_ = owner; }
  CWindowInteractorObject* GetOwner() const { return owner_; }
  void SetType(int type) { type_ = type; }
  int GetType() const { return type_; }
  void SetNotifier(CViewNotifier* notifier) { notifier_ = notifier; }
  CViewNotifier* GetNotifier() const { return notifier_; }
  const InteractorEvent& GetEvent() const { return event_; }

 protected:
  CViewAgency* Agency() const { return owner_ ? owner_->GetAgency() : nullptr; }
  void Notify(int code, void* data);

  int type_ = 1;
  int tools_[3] = {1, 0, 0};
  CWindowInteractorObject* owner_ = nullptr;
  InteractorEvent event_;
  std::vector<ContextMenuItem> menu_;
  bool enabled_ = true;
  CViewNotifier* notifier_ = nullptr;
};
