#pragma once
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzActorObject.h"

namespace rzImageSDK {

class rzNodeLine;

/// The cross lines of a multi-planar view: two lines through the cross point along the
/// plane's axes, with a 30-point hole around it, in the colours of the other two planes.
/// Rebuilt at the window's next frame after a plane (9113) or camera (9117) change while
/// shown; half a second after drawing they hide until setVisible (true) again. Also asks
/// the viewer scene for the coloured frame of the view (9115, 9116) unless muted.
///
/// Main thread only (notifications and scheduler callbacks).
class rzActorCrossLine : public rzActorObject {
 public:
  /// Autoreleased; null when init fails.
  static rzActorCrossLine* create();
  ~rzActorCrossLine() override;

  bool init() override;
  void clear() override;
  /// Follows 9113, 9117 and 9119 of the window.
  void setRenderWindow(rzRenderWindowBase* window) override;
  /// Makes the line node on first use; shows or hides it when the value changes.
  void setVisible(bool visible) override;
  bool getVisible() const { return visible_; }
  /// Posts the frame (flag 0) when the index changes.
  void setPlaneIndex(int index);
  int getPlaneIndex() const { return planeIndex_; }
  void postViewFrame(bool flag);
  void hideViewFrame();
  void setMuted() { muted_ = true; }
  bool isMuted() const { return muted_; }
  /// The cross point.
  ge::Vec3 getCenter() const;
  const ge::Mat4& getPlaneFrame() const { return planeFrame_; }
  rzNodeLine* getLineNode() const { return lineNode_; }

  static constexpr const char* kHideTimerKey = "_rz_actor_crossline";

 protected:
  rzActorCrossLine() = default;
  void onNotification(int id, const std::string& payload);
  void redraw();
  void setHideTimer();
  void stopHideTimer();
  void onHideTimer();

  rzNodeLine* lineNode_ = nullptr;
  ge::Mat4 planeFrame_;
  bool dirty_ = false;
  bool visible_ = false;
  ge::Color4F planeColors_[3];
  int planeIndex_ = 0;
  bool muted_ = false;
};

}  // namespace rzImageSDK
