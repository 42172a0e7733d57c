/*
 * Keeps at most one busy overlay alive for the process through s_activity, which show() sets and
 * hide() clears. show() builds the panel with its text and attaches it to the caller's layout; the
 * setters and the cancel button then work on that instance. A click on the button only posts
 * kCancelMessage and leaves the overlay up, so whoever observes it decides when to call hide().
 */
#include "public/kyui/KyActivity.h"

#include "engine/2d/Label.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyNotificationCenter.h"

namespace KyUI {
namespace {

KyActivity* s_activity = nullptr;  // retained while shown; main thread
// Above the layout's content; the button above the overlay, which touches reach first.
constexpr int kOverlayZOrder = 100000;

}  // namespace

bool KyActivity::init() {
  if (!ge::ui::Layout::init()) return false;
  setBackGroundColorType(BackGroundColorType::SOLID);
  setBackGroundColor(ge::Color3B(0, 0, 0));
  setBackGroundColorOpacity(150);
  setTouchEnabled(true);
  setSwallowTouches(true);
  text_ = ge::ui::Text::create("", "", 20);
  if (text_ == nullptr) return false;
  text_->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  text_->setTextColor(ge::Color4B(255, 255, 255, 255));
  addChild(text_, kOverlayZOrder + 1);
  return true;
}

KyActivity* KyActivity::show(ge::Node* layout) {
  // Tested before the layout, so while an overlay is up even a null layout returns it, and it
  // stays on the layout it was first shown over.
  if (s_activity != nullptr) return s_activity;
  if (layout == nullptr) return nullptr;
  auto* activity = new KyActivity();
  if (!activity->init()) {
    delete activity;
    return nullptr;
  }
  ge::Size size = layout->getContentSize();
  if (size.width <= 0 || size.height <= 0) size = ge::Director::getInstance()->getWinSize();
  activity->setContentSize(size);
  activity->text_->setPosition(ge::Vec2(size.width * 0.5f, size.height * 0.5f));
  // The layout takes its own reference here; the one from new stays with s_activity until hide().
  layout->addChild(activity, kOverlayZOrder);
  s_activity = activity;
  return activity;
}

void KyActivity::hide() {
  KyActivity* activity = s_activity;
  if (activity == nullptr) return;
  // Cleared before the removal, so code that runs during it finds no current overlay. The
  // reference from new keeps the object valid until the release below.
  s_activity = nullptr;
  KyNotificationCenter::getInstance()->removeObserver(activity);
  activity->removeFromParent();
  activity->release();
}

KyActivity* KyActivity::current() { return s_activity; }

void KyActivity::setText(const std::string& text) { text_->setString(text); }

void KyActivity::setTextColor(const ge::Color4B& color) { text_->setTextColor(color); }

void KyActivity::showCancelButton(const std::string& title, const ge::Color3B& color,
                                  int fontSize) {
  // Later calls reuse the button and its one listener, updating only position, title, colour and
  // size.
  if (cancel_ == nullptr) {
    cancel_ = ge::ui::Button::create();
    if (cancel_ == nullptr) return;
    cancel_->addClickEventListener([this](ge::Ref*) {
      KyNotificationCenter::getInstance()->postNotification(this, kCancelMessage, nullptr,
                                                            nullptr, true);
    });
    addChild(cancel_, kOverlayZOrder + 1);
  }
  const ge::Size& size = getContentSize();
  cancel_->setPosition(ge::Vec2(size.width * 0.5f, size.height * 0.5f - 150));
  cancel_->setTitleText(title);
  cancel_->setTitleColor(color);
  cancel_->setTitleFontSize(static_cast<float>(fontSize));
  // No images: the button's area is its title's, with a margin.
  cancel_->ignoreContentAdaptWithSize(false);
  const ge::Size titleSize = cancel_->getTitleRenderer() != nullptr
                                 ? cancel_->getTitleRenderer()->getContentSize()
                                 : ge::Size(0, 0);
  // A title of 60 x 24 gives a button of 100 x 44.
  cancel_->setContentSize(ge::Size(titleSize.width + 40, titleSize.height + 20));
}

}  // namespace KyUI
