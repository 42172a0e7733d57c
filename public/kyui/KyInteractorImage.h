#pragma once
#include <map>
#include <vector>

#include "engine/math/Vec2.h"
#include "public/kyui/KyObject.h"

namespace ge {
class Event;
class Touch;
}  // namespace ge

namespace KyUI {

/// A view that shows a picture at a scale and an offset (the sprite view).
class KyImageInteractive {
 public:
  virtual ~KyImageInteractive() = default;
  virtual float getImageScale() const = 0;
  virtual void setImageScale(float scale) = 0;
  virtual void moveImageBy(float dx, float dy) = 0;
};

/// Turns touch gestures into zoom and pan of the attached view: one finger drags the
/// picture by its movement; two fingers scale it by the change of their distance and
/// drag it by the movement of their midpoint (further fingers are ignored). Points are GL
/// points. Main thread only.
class KyInteractorImage : public KyObject {
 public:
  /// @return an autoreleased interactor.
  static KyInteractorImage* create();

  /// The view to move (not retained; null detaches). Touches under way are forgotten.
  virtual void attach(KyImageInteractive* view);

  void onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  void onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);

 protected:
  KyInteractorImage() = default;

 private:
  void lift(const std::vector<ge::Touch*>& touches);

  KyImageInteractive* view_ = nullptr;
  std::map<int, ge::Vec2> points_;  // touch id -> last GL point
};

}  // namespace KyUI
