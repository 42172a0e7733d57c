#pragma once
#include <string>
#include <vector>

#include "engine/math/Vec2.h"
#include "engine/ui/Layout.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIControlGenerater.h"

namespace ge {
class Event;
class EventListenerMouse;
class EventListenerTouchAllAtOnce;
class EventMouse;
class Touch;
namespace ui {
class ImageView;
}
}  // namespace ge

namespace KyUI {

/// A clipping panel showing one picture fitted into its size; the mouse wheel and right
/// drags zoom it, left drags pan it. Files load in the background through the view's own
/// generator. Main thread only.
///
/// The panel base (ge::ui::Layout with the control base, the generator and the mouse
/// hooks below) stands in for KyLayout until that class exists.
class KySpriteView : public ge::ui::Layout, public UIControlBase, public UIControlGenerater {
 public:
  enum ImageType { kImageFile = 0, kImageFrame = 1 };
  static constexpr const char* kNoPictureFrame = "uitoolres/noPicture.png";
  static constexpr const char* kNoPictureFile = "UIRes/noPicture.png";

  /// Autoreleased; null on failure.
  static KySpriteView* create();
  ~KySpriteView() override;

  bool init() override;
  void cleanup() override;
  /// The flag only: the panel never takes widget touches.
  void setTouchEnabled(bool enabled) override;

  /// Called by users after sizing a new view; does nothing.
  void prepareView() {}
  /// Shows the picture centred: a frame fitted at once, a file fitted when it loads, the
  /// "no picture" placeholder at scale 1 for a missing file.
  void setImage(const std::string& name, int type);
  const std::string& getImageName() const { return imageName_; }
  int getImageType() const { return imageType_; }
  ge::ui::ImageView* getImageView() const { return image_; }

  float getImageScale() const;
  void setImageScale(float scale);
  void moveImageBy(float dx, float dy);
  /// Removes the touch and mouse listeners and switches widget touch off.
  void disableInteraction();

  /// Mouse listener of the panel at a fixed priority, or none. Each event inside the
  /// panel's box while it and its ancestors are visible goes to one hook below, with the
  /// location in the panel's space; a true result takes the event.
  virtual void setMouseEnabled(bool enabled, int priority);
  /// Negative amounts zoom in by 1.1, positive ones out by 0.9; false while touch is off.
  virtual bool onMouseScroll(float x, float y, float amount);
  virtual bool onMouseDown(float x, float y);
  virtual bool onMouseUp(float x, float y);
  /// Right drag up/down zooms by 1.05/0.95 (not past 10 or 0.1), left drag pans.
  virtual bool onMouseMove(float x, float y);

  virtual void onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);

 protected:
  KySpriteView() = default;

  // Recorded for onMouseDown and onMouseMove: the previous location (panel space) and
  // the button held.
  ge::Vec2 previousMouse_;
  bool leftHeld_ = false;
  bool rightHeld_ = false;
  bool middleHeld_ = false;

 private:
  void onMouseEvent(ge::EventMouse* event);
  bool showsOnScreen() const;
  void removeTouchListener();
  void removeMouseListener();

  ge::EventListenerTouchAllAtOnce* touchesListener_ = nullptr;
  ge::EventListenerMouse* mouseListener_ = nullptr;  // retained
  ge::ui::ImageView* image_ = nullptr;
  int imageType_ = kImageFile;
  std::string imageName_;
};

}  // namespace KyUI
