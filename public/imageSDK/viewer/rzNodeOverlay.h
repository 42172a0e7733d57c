#pragma once
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/kyui/UIJson.h"

namespace ge {
class Node;
}

namespace rzImageSDK {

/// The mix-in of a viewer's corner widgets: the notification the widget follows or sends
/// (9167: none) and its kind, which the overlay actor sizes by (1 text, 2 button).
class rzNodeOverlay : public rzNodeObject, public KyUI::UIJson {
 public:
  enum Kind { kText = 1, kButton = 2 };

  virtual void cleanup() {}
  virtual bool init() {
    overlayKind_ = kText;
    return true;
  }
  int getMessageId() const { return messageId_; }
  int getOverlayKind() const { return overlayKind_; }
  /// The viewer that scopes the followed and the posted notifications; not retained.
  void setSource(ge::Node* source) { source_ = source; }
  ge::Node* getSource() const { return source_; }

 protected:
  /// The widget (this object's node) above its source by 5000.
  void raiseAboveSource(ge::Node* self) const;
  /// Asks the parent layout of the widget for a new layout pass.
  static void requestParentLayout(ge::Node* self);

  int messageId_ = 9167;
  int overlayKind_ = kText;
  ge::Node* source_ = nullptr;
};

}  // namespace rzImageSDK
