#pragma once
#include <set>
#include <string>
#include <vector>

#include "engine/math/Vec2.h"
#include "public/kyui/KyInteractorImage.h"
#include "public/kyui/KyLayout.h"

namespace ge {
class Event;
class EventListenerTouchAllAtOnce;
class Touch;
namespace ui {
class ImageView;
}
}  // namespace ge

namespace KyUI {

/// A clipping panel showing one picture fitted into its size; the mouse wheel and right
/// drags zoom it, left drags pan it, touches go to its image interactor (one finger pans,
/// two pinch). Files load in the background through the generator of its layout base. Main
/// thread only.
class KySpriteView : public KyLayout, public KyImageInteractive {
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

  float getImageScale() const override;
  void setImageScale(float scale) override;
  void moveImageBy(float dx, float dy) override;
  /// Removes the touch and mouse listeners and switches widget touch off.
  void disableInteraction();

  /// Negative amounts zoom in by 1.1, positive ones out by 0.9; false while touch is off.
  bool onMouseScroll(float x, float y, float amount) override;
  bool onMouseDown(float x, float y) override;
  bool onMouseUp(float x, float y) override;
  /// Right drag up/down zooms by 1.05/0.95 (not past 10 or 0.1), left drag pans.
  bool onMouseMove(float x, float y) override;

  virtual void onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event);
  virtual void onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event* event);

 protected:
  KySpriteView() = default;


 private:
  void removeTouchListener();
  // The touches of a view: with begin, those that start on it (remembered by id); else
  // the remembered ones.
  std::vector<ge::Touch*> ownTouches(const std::vector<ge::Touch*>& touches, bool begin);

  ge::EventListenerTouchAllAtOnce* touchesListener_ = nullptr;  // retained
  KyInteractorImage* interactor_ = nullptr;                     // retained
  std::set<int> touchIds_;
  ge::ui::ImageView* image_ = nullptr;
  int imageType_ = kImageFile;
  std::string imageName_;
};

}  // namespace KyUI
