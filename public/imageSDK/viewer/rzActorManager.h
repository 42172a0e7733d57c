#pragma once
#include "public/imageSDK/viewer/rzObject.h"
#include "public/kyui/KyNotificationKey.h"

namespace rzImageSDK {

class rzActorCrossLine;
class rzActorFusionImage;
class rzActorROI;
class rzRenderWindowBase;

/// The per-window factory of the standard actors: each is created on first use, attached to
/// the window and kept until releaseActors. Does nothing while no window is set.
///
/// Main thread only.
class rzActorManager : public rzObject, public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static rzActorManager* create();
  ~rzActorManager() override;

  void clear() override;
  /// Starts from no actors: the old ones leave the old window.
  void setRenderWindow(rzRenderWindowBase* window);
  rzRenderWindowBase* getRenderWindow() const { return window_; }
  /// Created on first use with the manager's notification key and slice index 0.
  rzActorFusionImage* getImageActor();
  /// Created on first use and attached to the window.
  rzActorROI* getROIActor();
  rzActorCrossLine* getCrossLineActor();
  /// Takes the actors' nodes out of the window and releases the actors.
  void releaseActors();

 protected:
  rzActorManager() = default;

  rzRenderWindowBase* window_ = nullptr;
  rzActorFusionImage* imageActor_ = nullptr;
  rzActorROI* roiActor_ = nullptr;
  rzActorCrossLine* crossLineActor_ = nullptr;
};

}  // namespace rzImageSDK
