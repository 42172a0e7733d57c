#pragma once
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {
class KyLayout;
class KyNotificationData;
}  // namespace KyUI

namespace rzImageSDK {

class appManager;

/// Divides a scene's viewing area into one to three viewing windows (application managers,
/// each with its multi-viewer) by a layout string "1x1", "1x2", "2x1", "1x3" or "3x1" (any
/// other counts as "1x1"), row by row from the top left, 2 units apart, and keeps track of
/// the current window.
///
/// Observes 9162 (string: a protocol name, applied to the current window) and 9163
/// (string: a layout) scoped to itself, and 9135 (object: the window that became current)
/// without scope. Reposts 9162 to the forward scope and reports 9159 (int 1: the current
/// window's active view is a volume view) to it.
///
/// Main thread only.
class winManager : public ge::Ref, public KyUI::KyNotificationKey {
 public:
  /// One window, layout "1x1". Autoreleased; null when init fails.
  static winManager* create();
  ~winManager() override;

  virtual bool init();
  /// Releases the windows and ends the registrations.
  virtual void clear();
  /// Stores the key and gives every window (key, null).
  void setNotificationKey(int key, ge::Ref* object) override;

  void setRect(const ge::Rect& rect);
  const ge::Rect& getRect() const { return rect_; }
  /// The current window (the index clamped and stored), null without windows.
  appManager* getCurrentWindow();
  int getCurrentIndex() const { return current_; }
  void setCurrentIndex(int index) { current_ = index; }
  const std::vector<appManager*>& getWindows() const { return windows_; }
  /// Not retained.
  void setNotifyScope(KyUI::KyLayout* scope) { scope_ = scope; }
  const std::string& getLayout() const { return layout_; }
  void setLayout(const std::string& layout);
  void clearWindows();
  /// Adds or drops windows to fit the layout (the current one survives) and places them.
  void layoutWindows();
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data);

 protected:
  winManager() = default;
  appManager* newWindow();

  std::vector<appManager*> windows_;  // one reference each
  int current_ = 0;
  ge::Rect rect_;
  KyUI::KyLayout* scope_ = nullptr;
  std::string layout_ = "1x1";
};

}  // namespace rzImageSDK
