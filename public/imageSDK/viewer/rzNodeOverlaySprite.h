#pragma once
#include <string>

#include "engine/math/Size.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/rzNodeOverlay.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

/// A corner button of a viewer (cine play/pause, previous, next). Set up with 9062 it
/// follows the play state (9062) and its shown flag (9065); 9063 follows 9066 and 9064
/// follows 9067; a press posts 9061, 9063 or 9064 to the source. Its content size is the
/// size the overlay layout reserves: 1.5 times the button height as width.
///
/// Main thread only.
class rzNodeOverlaySprite : public ge::ui::Button, public rzNodeOverlay {
 public:
  /// Autoreleased; null when init fails.
  static rzNodeOverlaySprite* create();

  bool init() override;
  void cleanup() override;
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;
  const ge::Size& getContentSize() const override { return reportedSize_; }

  /// textureType: 0 image files, 1 sprite frames.
  void setup(const std::string& normalImage, const std::string& pressedImage, int messageId,
             const std::string& disabledImage, int textureType);
  void setButtonSize(float size);
  float getButtonSize() const { return static_cast<float>(buttonSize_); }
  void setScaleFactor(float factor);
  bool isConfigured() const { return configured_; }
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

 protected:
  rzNodeOverlaySprite() = default;
  void unregister();

  bool configured_ = false;
  int buttonSize_ = 10;
  int textureHeight_ = 10;
  ge::Size reportedSize_;
  float scaleFactor_ = 1.0f;
};

}  // namespace rzImageSDK
