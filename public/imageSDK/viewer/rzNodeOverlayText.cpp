/*
 * Shows a corner text and keeps it in step with one notification id of its source. setup and
 * setValue compose the string from the stored prefix, value and suffix, while onNotification
 * formats the payload straight into the shown string and leaves value_ alone. Handled changes end
 * in a layout request to the parent, and a size change refits the dark box behind the letters.
 */
#include "public/imageSDK/viewer/rzNodeOverlayText.h"

#include <cstdio>

#include "engine/ui/Layout.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* overlayCentre() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kTextBoxZ = -100;
constexpr float kShadowOffset = 1;

// The pattern must take exactly one double; output beyond 63 characters is cut.
std::string formatNumber(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

rzNodeOverlayText* rzNodeOverlayText::create() {
  auto* text = new rzNodeOverlayText();
  if (!text->init()) {
    text->release();
    return nullptr;
  }
  text->autorelease();
  return text;
}

bool rzNodeOverlayText::init() {
  if (!KyUI::KyText::init() || !rzNodeOverlay::init()) return false;
  prefix_.clear();
  suffix_.clear();
  value_.clear();
  interactive_ = false;
  messageId_ = kMsgNone;
  setControlNode(this);
  setTextVerticalAlignment(ge::TextVAlignment::TOP);
  enableShadow(ge::Color4B(0, 0, 0, 255), ge::Size(kShadowOffset, -kShadowOffset), 0);
  // A one-point shadow alone leaves white letters unreadable on a white or grey image.
  background_ = ge::ui::Layout::create();
  if (!background_) return false;
  background_->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
  background_->setBackGroundColor(ge::Color3B(0, 0, 0));
  background_->setBackGroundColorOpacity(kBackgroundOpacity);
  addChild(background_, kTextBoxZ);
  // Size changes that came before the box existed were ignored, so it is fitted once here.
  fitBackground();
  return true;
}

void rzNodeOverlayText::onSizeChanged() {
  KyUI::KyText::onSizeChanged();
  fitBackground();
}

void rzNodeOverlayText::fitBackground() {
  // The size can change during the base init, when there is no box yet.
  if (!background_) return;
  // The shadow falls a point right of and below the letters: the box takes it in.
  const ge::Size size = getContentSize();
  background_->setPosition(ge::Vec2(0, -kShadowOffset));
  // A text of 80 x 12 gets a box of 81 x 13 starting one point lower. An empty text gets none, as
  // the added point would otherwise leave a thin dark strip.
  background_->setContentSize(
      size.width > 0 ? ge::Size(size.width + kShadowOffset, size.height + kShadowOffset)
                     : ge::Size::ZERO);
}

// messageId_ and interactive_ keep their values here; setup overwrites both right after calling
// this.
void rzNodeOverlayText::reset() {
  setTouchEnabled(false);
  prefix_.clear();
  suffix_.clear();
  value_.clear();
  overlayCentre()->removeObserver(this);
}

void rzNodeOverlayText::cleanup() {
  KyUI::KyText::cleanup();
  // The registered callback holds a bare this, so it has to be removed when the node is cleaned
  // up.
  reset();
}

void rzNodeOverlayText::setup(const std::string& value, const std::string& prefix,
                              const std::string& suffix, int messageId, bool interactive) {
  // Must come before the members are stored, because it clears the same strings and switches touch
  // off.
  reset();
  value_ = value;
  prefix_ = prefix;
  suffix_ = suffix;
  interactive_ = interactive;
  messageId_ = messageId;
  switch (messageId) {
    case kMsgProbePoint:
    case kMsgWindowLevelText:
    case kMsgSliceIndex:
    case kMsgViewName:
    case kMsgSliceLocation:
    case kMsgSlabThickness:
    case kMsgLoadingText:
      overlayCentre()->addObserver(
          this, source_,
          [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
            onNotification(sender, id, data);
          },
          messageId, nullptr);
      break;
    default:
      break;
  }
  if (interactive) {
    setTouchEnabled(true);
    raiseAboveSource(this);
  }
  show(prefix_ + value_ + suffix_);
}

void rzNodeOverlayText::setValue(const std::string& value) {
  value_ = value;
  show(prefix_ + value + suffix_);
}

void rzNodeOverlayText::show(const std::string& text) {
  setString(text);
  requestParentLayout(this);
}

void rzNodeOverlayText::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string payload = data ? data->getString() : std::string();
  switch (messageId) {
    // Coordinates missing from the payload read as 0. With x 12.34, y 5 and z -3 the middle part
    // is "x:12.3,y:5.0,z:-3.0 ".
    case kMsgProbePoint: {
      char text[128];
      std::snprintf(text, sizeof text, "x:%.1f,y:%.1f,z:%.1f ", getJsonFloat(payload, "x", 0),
                    getJsonFloat(payload, "y", 0), getJsonFloat(payload, "z", 0));
      setString(prefix_ + text + suffix_);
      break;
    }
    case kMsgWindowLevelText:
      setString(prefix_ + getJsonString(payload, "ww") + " " + getJsonString(payload, "wl") +
                " " + suffix_);
      break;
    case kMsgSliceIndex: {
      const int index = getJsonInt(payload, "index", 0);
      const int count = getJsonInt(payload, "count", 0);
      // Both conditions are needed to hide the text: index 0 with count 0 still shows "0/0 ", and
      // a later valid index makes it visible again.
      if (index < 0 && count <= 0) {
        setVisible(false);
        break;
      }
      if (!isVisible()) setVisible(true);
      setString(prefix_ + std::to_string(index) + "/" + std::to_string(count) + " " + suffix_);
      break;
    }
    // These two show the payload as it came and leave the suffix out.
    case kMsgViewName:
    case kMsgSliceLocation:
      setString(prefix_ + payload);
      break;
    case kMsgSlabThickness:
      setString(prefix_ + formatNumber("%.2f", data ? data->getFloatValue() : 0.0f));
      break;
    // Prefix and suffix are not used: 0.5 shows "(50%) ". Missing data counts as 0, and anything
    // above 0.999 is treated as finished and hides the text.
    case kMsgLoadingText: {
      const float progress = data ? data->getFloatValue() : 0.0f;
      if (progress > 0.999f) {
        setVisible(false);
        setString("");
      } else {
        // A later load shows its progress again.
        if (!isVisible()) setVisible(true);
        setString(formatNumber("(%.0f%%)", progress * 100.0) + " ");
      }
      break;
    }
    default:
      // Returns instead of breaking, so an unhandled id does not trigger a parent layout.
      return;
  }
  requestParentLayout(this);
}

bool rzNodeOverlayText::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  const bool began = KyUI::KyText::onTouchBegan(touch, event);
  // Touch is enabled only by an interactive setup, so a plain window/level text does not get here
  // through normal touch handling.
  if (isHit() && messageId_ == kMsgWindowLevelText)
    overlayCentre()->postNotification(this, kMsgEditWindowLevel, nullptr, source_, false);
  return began;
}

}  // namespace rzImageSDK
