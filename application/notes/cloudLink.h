#pragma once
#include <string>

#include "engine/2d/Node.h"

namespace KyUI {
class KyNotificationData;
class KyTextField;
}  // namespace KyUI

/// The share-link window of the cloud scenes, in a modal response window over the running
/// scene. Share mode (1) shows a link the scene made; "btnClipboard" copies it. Download
/// mode (0) takes a link from the clipboard with "btnClipboard"; "btnCmd" checks that it is
/// a link of the web service and posts 2049 with it to the target.
///
/// The link reaches the clipboard only when the user presses "btnClipboard": it is a
/// capability that any program may read there.
///
/// Main thread only.
class cloudLink : public ge::Node {
 public:
  static constexpr int kPastedLinkMessage = 2049;

  /// Opens the window over the running scene; the panel in it, or null without a scene.
  static cloudLink* create(ge::Node* target);
  bool init() override;
  void cleanup() override;
  /// Closes the window (also Escape).
  bool close() override;

  /// Sets mode and link, shows the link and titles the buttons.
  void setLink(int mode, const std::string& link);
  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  const std::string& getLink() const { return link_; }
  int getMode() const { return mode_; }
  KyUI::KyTextField* getTextField() const { return textField_; }
  int getTailLength() const { return tailLength_; }

 protected:
  cloudLink() = default;

 private:
  void showLink();

  ge::Node* target_ = nullptr;  // not retained: the scene outlives its window
  KyUI::KyTextField* textField_ = nullptr;
  std::string link_;
  int mode_ = 1;
  int tailLength_ = 25;
};
