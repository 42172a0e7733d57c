/*
 * Implements a horizontal slider: a track, a progress bar that grows from the left, and a ball
 * whose position shows the value. Dragging turns finger movement into a change of percent_, and
 * setPercent clamps it and places the ball and the progress bar. Image and size changes mostly
 * just set dirty flags; adaptRenderers later rescales the renderers and calls setPercent again,
 * because both the ball and the bar depend on the new size. barLength_ links the two halves: it is
 * set while adapting the track and read by setPercent and the touch code, so it has to be set
 * before a drag can change the value. Listeners hear of touches through percentChangedEvent,
 * whereas a direct setPercent call notifies nobody.
 */
#include "engine/ui/Slider.h"

#include <algorithm>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Touch.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
// Pairs the type name with createInstance during static initialisation, so the object factory can
// build a slider from its name.
const ObjectFactory::TInfo s_type("Slider", &Slider::createInstance);
}  // namespace

Slider::Slider() { setTouchEnabled(true); }

Slider::~Slider() = default;

Slider* Slider::create() {
  return createAutoreleased<Slider>();
}

// Returns null if the slider itself cannot be made. An empty texture name is skipped by the
// loaders, which leaves that part without an image.
Slider* Slider::create(const std::string& barTextureName, const std::string& normalBallTextureName,
                       TextureResType resType) {
  Slider* slider = create();
  if (!slider) return nullptr;
  slider->loadBarTexture(barTextureName, resType);
  slider->loadSlidBallTextureNormal(normalBallTextureName, resType);
  return slider;
}

Ref* Slider::createInstance() { return create(); }

void Slider::initRenderer() {
  barRenderer_ = Scale9Sprite::create();
  progressBarRenderer_ = Scale9Sprite::create();
  barRenderer_->setScale9Enabled(false);
  progressBarRenderer_->setScale9Enabled(false);
  // The anchor on the left edge makes the progress bar grow to the right from x 0 when its width
  // changes.
  progressBarRenderer_->setAnchorPoint(Vec2(0, 0.5f));
  // Track and progress bar share one z-order, so the order of adding them puts the progress bar on
  // top. The ball's higher z-order of -1 places it above both.
  addProtectedChild(barRenderer_, -2, -1);
  addProtectedChild(progressBarRenderer_, -2, -1);
  slidBallNormalRenderer_ = Sprite::create();
  slidBallPressedRenderer_ = Sprite::create();
  slidBallPressedRenderer_->setVisible(false);
  slidBallDisabledRenderer_ = Sprite::create();
  slidBallDisabledRenderer_->setVisible(false);
  // A plain node carries the three ball sprites. setPercent moves only this node, while the press
  // states choose which sprite is visible, so neither needs to know about the other.
  slidBallRenderer_ = Node::create();
  slidBallRenderer_->addChild(slidBallNormalRenderer_);
  slidBallRenderer_->addChild(slidBallPressedRenderer_);
  slidBallRenderer_->addChild(slidBallDisabledRenderer_);
  // Without the cascades, the slider's colour and opacity would stop at this node and not reach
  // the ball sprites.
  slidBallRenderer_->setCascadeColorEnabled(true);
  slidBallRenderer_->setCascadeOpacityEnabled(true);
  addProtectedChild(slidBallRenderer_, -1, -1);
}

Node* Slider::getVirtualRenderer() { return barRenderer_; }
Size Slider::getVirtualRendererSize() const { return barRenderer_->getContentSize(); }

// ---- images ------------------------------------------------------------------------------

void Slider::loadBarTexture(const std::string& name, TextureResType type) {
  // An empty name is ignored altogether: the current image and the recorded resource type both
  // stay.
  if (name.empty()) return;
  barTexType_ = type;
  loadRendererImage(barRenderer_, name, type);
  setupBarTexture();
}

void Slider::loadBarTexture(SpriteFrame* frame) {
  barRenderer_->initWithSpriteFrame(frame);
  setupBarTexture();
}

void Slider::setupBarTexture() {
  updateChildrenDisplayedRGBA();
  // The progress bar is marked as well, since its scale and fill are computed for the same content
  // size as the track.
  barRendererAdaptDirty_ = progressBarRendererDirty_ = true;
  updateContentSizeWithTextureSize(barRenderer_->getContentSize());
  // The natural size is kept as the divisor for the stretch factors in
  // barRendererScaleChangedWithSize.
  barTextureSize_ = barRenderer_->getContentSize();
}

void Slider::loadProgressBarTexture(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  progressBarTexType_ = type;
  loadRendererImage(progressBarRenderer_, name, type);
  setupProgressBarTexture();
}

void Slider::loadProgressBarTexture(SpriteFrame* frame) {
  progressBarRenderer_->initWithSpriteFrame(frame);
  setupProgressBarTexture();
}

void Slider::setupProgressBarTexture() {
  updateChildrenDisplayedRGBA();
  // Set again after every load, so that the bar still grows from its left edge even if loading
  // reset the anchor.
  progressBarRenderer_->setAnchorPoint(Vec2(0, 0.5f));
  progressBarTextureSize_ = progressBarRenderer_->getContentSize();
  progressBarRendererDirty_ = true;
}

void Slider::loadSlidBallTextures(const std::string& normal, const std::string& pressed,
                                  const std::string& disabled, TextureResType type) {
  loadSlidBallTextureNormal(normal, type);
  loadSlidBallTexturePressed(pressed, type);
  loadSlidBallTextureDisabled(disabled, type);
}

void Slider::loadSlidBallTextureNormal(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  ballNTexType_ = type;
  loadRendererImage(slidBallNormalRenderer_, name, type);
  updateChildrenDisplayedRGBA();
}

void Slider::loadSlidBallTexturePressed(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  ballPTexType_ = type;
  loadRendererImage(slidBallPressedRenderer_, name, type);
  // From now on the pressed state swaps to this sprite instead of enlarging the normal one.
  isSliderBallPressedTextureLoaded_ = true;
  updateChildrenDisplayedRGBA();
}

void Slider::loadSlidBallTextureDisabled(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  ballDTexType_ = type;
  loadRendererImage(slidBallDisabledRenderer_, name, type);
  // From now on the disabled state shows this sprite instead of greying the normal one.
  isSliderBallDisabledTexturedLoaded_ = true;
  updateChildrenDisplayedRGBA();
}

void Slider::loadSlidBallTextureNormal(SpriteFrame* frame) {
  slidBallNormalRenderer_->setSpriteFrame(frame);
  updateChildrenDisplayedRGBA();
}

void Slider::loadSlidBallTexturePressed(SpriteFrame* frame) {
  slidBallPressedRenderer_->setSpriteFrame(frame);
  updateChildrenDisplayedRGBA();
}

void Slider::loadSlidBallTextureDisabled(SpriteFrame* frame) {
  slidBallDisabledRenderer_->setSpriteFrame(frame);
  updateChildrenDisplayedRGBA();
}

// ---- nine-slice and size -----------------------------------------------------------------

void Slider::setScale9Enabled(bool enabled) {
  // Repeating the current value does nothing, so prevIgnoreSize_ is not handed to the helper a
  // second time for the same mode.
  if (scale9Enabled_ == enabled) return;
  scale9Enabled_ = enabled;
  barRenderer_->setScale9Enabled(enabled);
  progressBarRenderer_->setScale9Enabled(enabled);
  ignoreSizeForScale9(enabled, &prevIgnoreSize_);
  // The inset setters pass insets on to the renderers only while nine-slice is on. Insets given
  // earlier were merely stored, so they are applied here after the switch.
  setCapInsetsBarRenderer(capInsetsBarRenderer_);
  setCapInsetProgressBarRenderer(capInsetsProgressBarRenderer_);
  barRendererAdaptDirty_ = progressBarRendererDirty_ = true;
}

void Slider::ignoreContentAdaptWithSize(bool ignore) {
  ignoreSizeUnlessScale9(ignore, scale9Enabled_, &prevIgnoreSize_);
}

void Slider::setCapInsets(const Rect& capInsets) {
  setCapInsetsBarRenderer(capInsets);
  setCapInsetProgressBarRenderer(capInsets);
}

void Slider::setCapInsetsBarRenderer(const Rect& capInsets) {
  // The restricted rectangle is what gets stored, measured against the image size at this moment.
  // A larger image loaded later does not bring back the insets first asked for.
  capInsetsBarRenderer_ = Helper::restrictCapInsetRect(capInsets, barRenderer_->getContentSize());
  if (scale9Enabled_) barRenderer_->setCapInsets(capInsetsBarRenderer_);
}

void Slider::setCapInsetProgressBarRenderer(const Rect& capInsets) {
  capInsetsProgressBarRenderer_ =
      Helper::restrictCapInsetRect(capInsets, progressBarRenderer_->getContentSize());
  if (scale9Enabled_) progressBarRenderer_->setCapInsets(capInsetsProgressBarRenderer_);
}

void Slider::onSizeChanged() {
  Widget::onSizeChanged();
  // Only marks the work, so several size changes before the next adaptRenderers cost one
  // adjustment.
  barRendererAdaptDirty_ = progressBarRendererDirty_ = true;
}

void Slider::adaptRenderers() {
  // The track goes first because it sets barLength_, which the progress bar's own call to
  // setPercent then reads.
  if (barRendererAdaptDirty_) {
    barRendererScaleChangedWithSize();
    barRendererAdaptDirty_ = false;
  }
  if (progressBarRendererDirty_) {
    progressBarRendererScaleChangedWithSize();
    progressBarRendererDirty_ = false;
  }
}

// Fits the track to the content size in one of several ways: nine-slice and unified sizing set a
// preferred size, an ignored size keeps the image at scale 1, and otherwise the image is
// stretched. A 100 x 10 texture in a 200 x 20 slider gets scales of 2 and 2. Every branch sets
// barLength_ to the content width.
void Slider::barRendererScaleChangedWithSize() {
  const Size& c = contentSize_;
  if (unifySize_) {
    barLength_ = c.width;
    barRenderer_->setPreferredSize(c);
  } else if (ignoreSize_) {
    barRenderer_->setScale(1.0f);
    barLength_ = c.width;
  } else {
    barLength_ = c.width;
    if (scale9Enabled_) {
      barRenderer_->setPreferredSize(c);
      barRenderer_->setScale(1.0f);
    } else if (barTextureSize_.width <= 0 || barTextureSize_.height <= 0) {
      barRenderer_->setScale(1.0f);
    } else {
      barRenderer_->setScaleX(c.width / barTextureSize_.width);
      barRenderer_->setScaleY(c.height / barTextureSize_.height);
    }
  }
  barRenderer_->setPosition(c.width * 0.5f, c.height * 0.5f);
  // The value has not changed, but the ball's position and the progress bar's width depend on the
  // new length and height.
  setPercent(percent_);
}

void Slider::progressBarRendererScaleChangedWithSize() {
  const Size& c = contentSize_;
  const Size& t = progressBarTextureSize_;
  const bool noTexture = t.width <= 0 || t.height <= 0;
  if (unifySize_) {
    progressBarRenderer_->setPreferredSize(c);
  } else if (ignoreSize_) {
    // With an ignored size the progress image is still stretched to the content size, so that it
    // covers the track. In nine-slice mode the width comes from setPercent instead.
    if (!scale9Enabled_) {
      if (noTexture) {
        progressBarRenderer_->setScale(1.0f);
      } else {
        progressBarRenderer_->setScaleX(c.width / t.width);
        progressBarRenderer_->setScaleY(c.height / t.height);
      }
    }
  } else if (scale9Enabled_) {
    progressBarRenderer_->setPreferredSize(c);
    progressBarRenderer_->setScale(1.0f);
  } else {
    if (noTexture) {
      progressBarRenderer_->setScale(1.0f);
      return;
    }
    progressBarRenderer_->setScaleX(c.width / t.width);
    progressBarRenderer_->setScaleY(c.height / t.height);
  }
  progressBarRenderer_->setPosition(0, c.height * 0.5f);
  setPercent(percent_);
}

// ---- value -------------------------------------------------------------------------------

void Slider::setPercent(float percent) {
  // The value is limited to 0 up to maxPercent_ before anything is drawn. With a maximum of 100, a
  // track of 200 and a value of 25, the ratio is 0.25 and the ball's centre lands at x 50. No
  // listener is told.
  percent_ = std::max(0.0f, std::min(maxPercent_, percent));
  // A maximum of 0 or below would divide by zero: the ball then stays at the left end.
  const float r = maxPercent_ > 0 ? percent_ / maxPercent_ : 0;
  const float d = barLength_ * r;
  slidBallRenderer_->setPosition(d, contentSize_.height * 0.5f);
  if (scale9Enabled_) {
    // Nine-slice mode resizes the bar, so its end caps keep their shape at every value.
    progressBarRenderer_->setPreferredSize(Size(d, contentSize_.height));
  } else if (Sprite* sprite = progressBarRenderer_->getSprite()) {
    // Without nine-slice the image is cropped rather than squeezed. An 80 wide texture at ratio
    // 0.25 shows its left 20 units, and the scale of 200 / 80 = 2.5 draws them 50 wide, ending
    // under the ball's centre.
    Rect rect = sprite->getTextureRect();
    rect.size.width = progressBarTextureSize_.width * r;
    sprite->setTextureRect(rect, sprite->isTextureRectRotated(), rect.size);
  }
}

// Converts a world point to a value by its place along the track: local x 50 on a track of 200
// with a maximum of 100 gives 25. The result is not clamped, so points beyond the ends give values
// below 0 or above the maximum.
float Slider::getPercentWithBallPos(const Vec2& worldPoint) const {
  if (barLength_ <= 0) return 0;
  return convertToNodeSpace(worldPoint).x / barLength_ * maxPercent_;
}

// ---- touches -----------------------------------------------------------------------------

bool Slider::onTouchBegan(Touch* touch, Event* event) {
  const bool claimed = Widget::onTouchBegan(touch, event);
  // The base class decides whether the touch hit the slider. Touching down reports the event but
  // leaves the value alone, so the ball does not jump to the finger.
  if (hitted_) percentChangedEvent(EventType::BALL_DOWN);
  return claimed;
}

void Slider::onTouchMoved(Touch* touch, Event*) {
  if (!hitted_) return;
  touchMovePosition_ = touch->getLocation();
  // Before the first stretch the track has no length; the value then stays.
  if (barLength_ > 0) {
    const Vec2 a = convertToNodeSpace(touchBeganPosition_);
    const Vec2 b = convertToNodeSpace(touchMovePosition_);
    // The drag is relative: the distance moved is added to the current value, wherever the slider
    // was grabbed. On a track of 200 with a maximum of 100, moving from local x 60 to 80 adds 40 -
    // 30 = 10, so 25 becomes 35.
    setPercent(b.x / barLength_ * maxPercent_ + percent_ - a.x / barLength_ * maxPercent_);
  }
  // The next move is measured from here; otherwise each move would add the whole distance since
  // the start again. As setPercent clamps at every step, a finger that overshoots an end moves the
  // ball as soon as it turns back.
  touchBeganPosition_ = touchMovePosition_;
  // Sent for every move of a hit touch, even if clamping left the value as it was.
  percentChangedEvent(EventType::PERCENT_CHANGED);
}

void Slider::onTouchEnded(Touch* touch, Event* event) {
  if (!hitted_) return;
  Widget::onTouchEnded(touch, event);
  percentChangedEvent(EventType::BALL_UP);
}

void Slider::onTouchCancelled(Touch* touch, Event* event) {
  if (!hitted_) return;
  Widget::onTouchCancelled(touch, event);
  if (hitted_) percentChangedEvent(EventType::BALL_CANCELED);
}

void Slider::percentChangedEvent(EventType event) {
  // A callback may drop the last outside reference to the slider. The extra one keeps this valid
  // for the callbacks that follow and is given up at the end.
  retain();
  if (sliderEventListener_ && sliderEventSelector_)
    (sliderEventListener_->*sliderEventSelector_)(this, 0);
  // Only this callback learns which event happened; the other two receive a constant 0.
  if (eventCallback_) eventCallback_(this, event);
  if (ccEventCallback_) ccEventCallback_(this, 0);
  release();
}

// ---- looks -------------------------------------------------------------------------------

void Slider::onPressStateChangedToNormal() {
  slidBallNormalRenderer_->setVisible(true);
  slidBallPressedRenderer_->setVisible(false);
  slidBallDisabledRenderer_->setVisible(false);
  // Program and scale are both restored, which undoes the greying of the disabled state and the
  // enlargement of the pressed one.
  slidBallNormalRenderer_->setGLProgramState(getNormalGLProgramState());
  slidBallNormalRenderer_->setScale(sliderBallNormalTextureScaleX_, sliderBallNormalTextureScaleY_);
}

void Slider::onPressStateChangedToPressed() {
  slidBallNormalRenderer_->setGLProgramState(getNormalGLProgramState());
  if (isSliderBallPressedTextureLoaded_) {
    slidBallNormalRenderer_->setVisible(false);
    slidBallPressedRenderer_->setVisible(true);
    slidBallDisabledRenderer_->setVisible(false);
    return;
  }
  // Without a pressed image the normal ball grows instead. The zoom is added, not multiplied: a
  // scale of 1 with a zoom of 0.1 becomes 1.1.
  slidBallNormalRenderer_->setScale(sliderBallNormalTextureScaleX_ + zoomScale_,
                                    sliderBallNormalTextureScaleY_ + zoomScale_);
}

void Slider::onPressStateChangedToDisabled() {
  if (isSliderBallDisabledTexturedLoaded_) {
    slidBallNormalRenderer_->setVisible(false);
    slidBallDisabledRenderer_->setVisible(true);
  } else {
    // Without a disabled image the normal sprite stands in, drawn with the grey program until
    // another state puts the normal one back.
    slidBallNormalRenderer_->setGLProgramState(getGrayGLProgramState());
    slidBallNormalRenderer_->setVisible(true);
  }
  slidBallNormalRenderer_->setScale(sliderBallNormalTextureScaleX_, sliderBallNormalTextureScaleY_);
  slidBallPressedRenderer_->setVisible(false);
}

// ---- cloning -----------------------------------------------------------------------------

Widget* Slider::createCloneInstance() { return Slider::create(); }

// Copies the slider's own state from the model and does nothing if the widget is of another type.
// Images travel as sprite frames, so a clone needs no file names.
void Slider::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<Slider*>(widget);
  if (!model) return;
  prevIgnoreSize_ = model->prevIgnoreSize_;
  setScale9Enabled(model->scale9Enabled_);
  // The track may have no sprite yet, in which case there is no frame to copy.
  if (Sprite* s = model->barRenderer_->getSprite()) {
    barRenderer_->initWithSpriteFrame(s->getSpriteFrame());
    setupBarTexture();
  }
  if (Sprite* s = model->progressBarRenderer_->getSprite()) {
    progressBarRenderer_->initWithSpriteFrame(s->getSpriteFrame());
    setupProgressBarTexture();
  }
  loadSlidBallTextureNormal(model->slidBallNormalRenderer_->getSpriteFrame());
  loadSlidBallTexturePressed(model->slidBallPressedRenderer_->getSpriteFrame());
  loadSlidBallTextureDisabled(model->slidBallDisabledRenderer_->getSpriteFrame());
  setPercent(model->percent_);
  maxPercent_ = model->maxPercent_;
  // The sprite frame loaders used above do not set these flags, so they are taken from the model;
  // the clone then reacts to presses and disabling as the model does.
  isSliderBallPressedTextureLoaded_ = model->isSliderBallPressedTextureLoaded_;
  isSliderBallDisabledTexturedLoaded_ = model->isSliderBallDisabledTexturedLoaded_;
  // The clone reports to the same listeners as the model, which can tell the two apart by the
  // sender argument.
  sliderEventListener_ = model->sliderEventListener_;
  sliderEventSelector_ = model->sliderEventSelector_;
  eventCallback_ = model->eventCallback_;
  ccEventCallback_ = model->ccEventCallback_;
}

}  // namespace ui
}  // namespace ge
