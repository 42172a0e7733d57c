#pragma once
#include <functional>

#include "engine/2d/Node.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {
class KyNotificationData;
}
namespace rzImageSDK {
class rzImageData;
class rzViewerMulti;
}  // namespace rzImageSDK

/// The square viewport beside an oblique view: its own multi-viewer showing the volume in
/// one axial view with the cut line of the oblique plane. It draws nothing itself and only
/// relays messages: 9160 (the plane's centre) and 9161 (a point and the normal), posted to
/// it as scope by the owner, become commands 9160 + 9147 and 9161 + 9052 of the inner
/// window; the inner window's 9131 (the cut line moved), posted to it as scope, goes out to
/// everyone with the owner's key.
///
/// Main thread only.
class obliqueLocator : public ge::Node, public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static obliqueLocator* create();
  ~obliqueLocator() override;
  bool init() override;
  void cleanup() override;

  /// Shows the volume in the inner window (made on first use); the same volume again
  /// changes nothing.
  void setImageData(rzImageSDK::rzImageData* data);
  rzImageSDK::rzViewerMulti* getInnerViewer() const { return innerViewer_; }
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  /// Makes the inner window (an autoreleased multi-viewer); empty: rzViewerMulti::create.
  /// Tests give one that records its commands.
  using ViewerFactory = std::function<rzImageSDK::rzViewerMulti*()>;
  static void TEST_setViewerFactory(ViewerFactory factory);

  /// The owner's record of the main window's active view (not read here).
  int activeViewId = 0;

 protected:
  obliqueLocator() = default;

 private:
  rzImageSDK::rzViewerMulti* innerViewer_ = nullptr;  // retained, a child
};
