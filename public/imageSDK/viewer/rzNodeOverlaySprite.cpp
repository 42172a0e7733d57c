/*
 * Connects a viewer's corner button to the notification centre in both directions. setup
 * subscribes it to the messages of its source, onNotification turns those into a new texture or a
 * visibility change, and onTouchBegan posts the command that belongs to the stored message id.
 * source_ must be in place before setup, because the registrations use its value at that moment.
 * setButtonSize belongs after setup, since the scale is derived from the texture height measured
 * there.
 */
#include "public/imageSDK/viewer/rzNodeOverlaySprite.h"

#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* buttonCentre() { return KyUI::KyNotificationCenter::getInstance(); }

}  // namespace

rzNodeOverlaySprite* rzNodeOverlaySprite::create() {
  auto* button = new rzNodeOverlaySprite();
  if (!button->init()) {
    // The button has not reached the autorelease pool yet, so it is deleted directly.
    delete button;
    return nullptr;
  }
  button->autorelease();
  return button;
}

bool rzNodeOverlaySprite::init() {
  if (!ge::ui::Button::init()) return false;
  buttonSize_ = 10;
  textureHeight_ = 10;
  configured_ = false;
  scaleFactor_ = 1.0f;
  messageId_ = kMsgNone;
  overlayKind_ = kButton;
  setAnchorPoint(ge::Vec2(1, 0));
  return true;
}

void rzNodeOverlaySprite::unregister() { buttonCentre()->removeObserver(this); }

void rzNodeOverlaySprite::cleanup() {
  ge::ui::Button::cleanup();
  unregister();
}

void rzNodeOverlaySprite::setup(const std::string& normalImage, const std::string& pressedImage,
                                int messageId, const std::string& disabledImage,
                                int textureType) {
  // Without this a second setup would leave the registrations of the first one active.
  unregister();
  configured_ = true;
  // The stored callback captures a bare this, so the registration must not outlive the button;
  // cleanup removes it.
  auto follow = [this](int id) {
    buttonCentre()->addObserver(
        this, source_,
        [this](ge::Ref* sender, int message, KyUI::KyNotificationData* data) {
          onNotification(sender, message, data);
        },
        id, nullptr);
  };
  switch (messageId) {
    case kMsgCineState:
      follow(kMsgCineState);
      follow(kMsgCinePlayShown);
      messageId_ = messageId;
      break;
    case kMsgCinePrevious:
      follow(kMsgCinePreviousShown);
      messageId_ = messageId;
      break;
    case kMsgCineNext:
      follow(kMsgCineNextShown);
      messageId_ = messageId;
      break;
    default:
      break;
  }
  loadTextures(normalImage, pressedImage, disabledImage,
               textureType == 1 ? TextureResType::PLIST : TextureResType::LOCAL);
  // Measured only now because the height belongs to the texture just loaded.
  textureHeight_ = static_cast<int>(getNormalTextureSize().height);
  raiseAboveSource(this);
  requestParentLayout(this);
}

// With size 20, texture height 40 and factor 1, the mobile scale is 0.5 and the other layout's
// 0.4; both report 30 x 20.
void rzNodeOverlaySprite::setButtonSize(float size) {
  buttonSize_ = static_cast<int>(size);
  // A texture that failed to load has no height; it keeps the node's scale finite.
  const float height = textureHeight_ > 0 ? static_cast<float>(textureHeight_) : 1.0f;
  float scale;
  if (KyUI::isMobileLayout()) {
    scale = size * scaleFactor_ / height;
    setHitAreaScale(1.0f, scale * 1.5f);
    reportedSize_ = ge::Size(size * 1.5f * scaleFactor_, size);
  } else {
    scale = size / height * 0.8f;
    setHitAreaScale(1.0f, scale > 0 ? 1.0f / scale : 1.0f);
    reportedSize_ = ge::Size(size * 1.5f, size);
  }
  setScale(scale);
}

// Changes the hit area only; the drawn scale takes the factor in at the next setButtonSize in the
// mobile layout.
void rzNodeOverlaySprite::setScaleFactor(float factor) {
  scaleFactor_ = factor;
  const float height = textureHeight_ > 0 ? static_cast<float>(textureHeight_) : 1.0f;
  const float scale = factor * static_cast<float>(buttonSize_) / height;
  setHitAreaScale(1.0f, scale > 0 ? 2.0f / scale : 1.0f);
}

void rzNodeOverlaySprite::onNotification(ge::Ref*, int messageId,
                                         KyUI::KyNotificationData* data) {
  // Missing data counts as 0, which selects the play image or hides the button.
  const int value = data ? data->getIntValue() : 0;
  switch (messageId) {
    case kMsgCineState: {
      const std::string image = value < 1 ? "imageSDK/play.png" : "imageSDK/pause.png";
      loadTextures(image, image, "", TextureResType::LOCAL);
      break;
    }
    case kMsgCinePlayShown:
    case kMsgCinePreviousShown:
    case kMsgCineNextShown:
      setVisible(value > 0);
      break;
    default:
      break;
  }
}

bool rzNodeOverlaySprite::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  const bool began = ge::ui::Button::onTouchBegan(touch, event);
  if (!isHit()) return began;
  int posted = 0;
  switch (messageId_) {
    // Posts a different id from the one set up, since the button itself observes kMsgCineState.
    case kMsgCineState: posted = kMsgCinePlay; break;
    case kMsgCinePrevious: posted = kMsgCinePrevious; break;
    case kMsgCineNext: posted = kMsgCineNext; break;
    default: return began;
  }
  buttonCentre()->postNotification(this, posted, nullptr, source_, true);
  return began;
}

}  // namespace rzImageSDK
