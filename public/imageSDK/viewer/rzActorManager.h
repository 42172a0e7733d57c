#pragma once
#include "public/imageSDK/viewer/rzObject.h"
#include "public/kyui/KyNotificationKey.h"

namespace rzImageSDK {

class rzActorCrossLine;
class rzActorFusionImage;
class rzActorOverlay;
class rzActorROI;
class rzActorVR;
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
  rzActorOverlay* getOverlayActor();
  rzActorROI* getROIActor();
  rzActorVR* getVRActor();
  /// Creates the cross-line actor unless there is one; getCrossLineActor does it first.
  void ensureCrossLineActor();
  rzActorCrossLine* getCrossLineActor();
  /// Whether the cross-line actor shows its lines; false without one.
  bool crossLinesShown() const;
  /// Shows the cross-line actor's lines (made on first use); hiding creates no actor.
  void showCrossLineNode();
  void hideCrossLineNode();
  /// True: the cross-line actor posts its view frame (9115); false: it withdraws it (9116).
  void setCrossLinesActive(bool active);
  /// Releases the actors. The volume actor's nodes stay in the window, as its viewer keeps
  /// the actor; the others' nodes leave it with them.
  void releaseActors();
  /// The overlay actor alone: its nodes leave the window, the actor is released.
  void releaseOverlayActor();

 protected:
  rzActorManager() = default;

  rzRenderWindowBase* window_ = nullptr;
  rzActorFusionImage* imageActor_ = nullptr;
  rzActorOverlay* overlayActor_ = nullptr;
  rzActorROI* roiActor_ = nullptr;
  rzActorCrossLine* crossLineActor_ = nullptr;
  rzActorVR* vrActor_ = nullptr;
};

}  // namespace rzImageSDK
