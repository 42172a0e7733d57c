#pragma once
#include <vector>

#include "engine/2d/Node.h"
#include "public/kyui/KyNotificationKey.h"

namespace ge {
namespace ui {
class Button;
}
}  // namespace ge
namespace KyUI {
class KyNotificationData;
}

/// The row of small buttons over the lower right corner of the active view of a viewer
/// scene: maximise, favourite, capture, DICOM information and link. Each button posts one
/// notification (9140, 9143, 2032, 2031, 9142) with the owner's key and, where the receiver
/// needs it, the view's object id; the owner and the views do the work. Observes 9141 to
/// show the maximised state.
///
/// Main thread only.
class quickTool : public ge::Node, public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static quickTool* create();
  ~quickTool() override;
  bool init() override;
  void cleanup() override;

  /// Builds the buttons of a mode (1 two-dimensional views, 2 volume and projection
  /// views); the current mode keeps its buttons.
  void setMode(int mode);
  int getMode() const { return mode_; }
  /// The rectangle of the current viewing window, sent with 9140.
  void setWindowRect(float x, float y, float width, float height);
  /// Attaches to the view (retained until the bar hides for it or attaches to another),
  /// places the buttons and shows the bar.
  void attachToView(ge::Node* view, bool linked);
  /// attachToView when the view is the current one.
  void relayoutForView(ge::Node* view, bool linked);
  /// Hides the bar and forgets the view when it is the current one.
  void hideForView(int objectId);
  ge::Node* getCurrentView() const { return currentView_; }
  const std::vector<ge::ui::Button*>& getButtons() const { return buttons_; }

  void onButton(ge::Ref* sender);
  void onMaximizeState(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

 protected:
  quickTool() = default;

 private:
  void setCurrentView(ge::Node* view);

  std::vector<ge::ui::Button*> buttons_;  // children, not retained
  int mode_ = 0;
  ge::Node* currentView_ = nullptr;  // retained
  float windowRect_[4] = {0, 0, 0, 0};
};
