/*
 * Draws a two-state button by showing, hiding and scaling five sprites. Loading an image or
 * changing the widget's size sets dirty flags, and adaptRenderers later stretches the marked
 * sprites and clears the flags. The scale worked out for the box is stored and shared: the
 * press-state methods set both the box and the check mark from it, with the zoom added while
 * pressed. The sprites must exist before an image is loaded or the selection changes, since those
 * methods use them directly.
 */
#include "engine/ui/AbstractCheckButton.h"

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

AbstractCheckButton::AbstractCheckButton() { setTouchEnabled(true); }

AbstractCheckButton::~AbstractCheckButton() = default;

bool AbstractCheckButton::init() {
  if (!Widget::init()) return false;
  // isSelected_ starts as true, so this call gets past the equality test in setSelected and really
  // hides the check mark.
  setSelected(false);
  return true;
}

bool AbstractCheckButton::init(const std::string& backGround, const std::string& backGroundSelected,
                               const std::string& cross, const std::string& backGroundDisabled,
                               const std::string& frontCrossDisabled, TextureResType texType) {
  if (!Widget::init()) return false;
  setSelected(false);
  // An empty name leaves its sprite without an image and its loaded flag false, which later picks
  // the fallback looks.
  loadTextures(backGround, backGroundSelected, cross, backGroundDisabled, frontCrossDisabled,
               texType);
  return true;
}

void AbstractCheckButton::initRenderer() {
  // All five share one z order and are added from the box to the disabled check mark, so each mark
  // comes after its box.
  for (Sprite** s : {&backGroundBoxRenderer_, &backGroundSelectedBoxRenderer_, &frontCrossRenderer_,
                     &backGroundBoxDisabledRenderer_, &frontCrossDisabledRenderer_}) {
    *s = Sprite::create();
    addProtectedChild(*s, -1, -1);
  }
}

Node* AbstractCheckButton::getVirtualRenderer() { return backGroundBoxRenderer_; }

Size AbstractCheckButton::getVirtualRendererSize() const {
  return backGroundBoxRenderer_->getContentSize();
}

// ---- images ------------------------------------------------------------------------------

void AbstractCheckButton::loadTextures(const std::string& backGround,
                                       const std::string& backGroundSelected,
                                       const std::string& cross,
                                       const std::string& backGroundDisabled,
                                       const std::string& frontCrossDisabled,
                                       TextureResType texType) {
  loadTextureBackGround(backGround, texType);
  loadTextureBackGroundSelected(backGroundSelected, texType);
  loadTextureFrontCross(cross, texType);
  loadTextureBackGroundDisabled(backGroundDisabled, texType);
  loadTextureFrontCrossDisabled(frontCrossDisabled, texType);
}

// Only the box passes its size on to the widget; the other images are fitted to whatever size
// results. The flag is set even when the widget keeps its size, because the new image may have
// another size of its own and so need another scale.
void AbstractCheckButton::loadInto(Sprite* sprite, const std::string& name, TextureResType type,
                                   bool* dirty) {
  loadRendererImage(sprite, name, type);
  updateChildrenDisplayedRGBA();
  if (sprite == backGroundBoxRenderer_)
    updateContentSizeWithTextureSize(backGroundBoxRenderer_->getContentSize());
  *dirty = true;
}

// Takes the same steps as loadInto for a frame; no resource type or loaded flag is recorded on
// this path.
void AbstractCheckButton::loadFrameInto(Sprite* sprite, SpriteFrame* frame, bool* dirty) {
  sprite->setSpriteFrame(frame);
  updateChildrenDisplayedRGBA();
  if (sprite == backGroundBoxRenderer_)
    updateContentSizeWithTextureSize(backGroundBoxRenderer_->getContentSize());
  *dirty = true;
}

void AbstractCheckButton::loadTextureBackGround(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  backGroundTexType_ = type;
  loadInto(backGroundBoxRenderer_, name, type, &backGroundBoxRendererAdaptDirty_);
}

void AbstractCheckButton::loadTextureBackGroundSelected(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  backGroundSelectedTexType_ = type;
  // onPressStateChangedToPressed switches sprites only once this is set; until then it zooms the
  // box instead.
  isBackgroundSelectedTextureLoaded_ = true;
  loadInto(backGroundSelectedBoxRenderer_, name, type, &backGroundSelectedBoxRendererAdaptDirty_);
}

void AbstractCheckButton::loadTextureFrontCross(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  frontCrossTexType_ = type;
  loadInto(frontCrossRenderer_, name, type, &frontCrossRendererAdaptDirty_);
}

void AbstractCheckButton::loadTextureBackGroundDisabled(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  backGroundDisabledTexType_ = type;
  isBackgroundDisabledTextureLoaded_ = true;
  loadInto(backGroundBoxDisabledRenderer_, name, type, &backGroundBoxDisabledRendererAdaptDirty_);
}

void AbstractCheckButton::loadTextureFrontCrossDisabled(const std::string& name, TextureResType type) {
  if (name.empty()) return;
  frontCrossDisabledTexType_ = type;
  isFrontCrossDisabledTextureLoaded_ = true;
  loadInto(frontCrossDisabledRenderer_, name, type, &frontCrossDisabledRendererAdaptDirty_);
}

void AbstractCheckButton::loadTextureBackGround(SpriteFrame* frame) {
  loadFrameInto(backGroundBoxRenderer_, frame, &backGroundBoxRendererAdaptDirty_);
}
void AbstractCheckButton::loadTextureBackGroundSelected(SpriteFrame* frame) {
  loadFrameInto(backGroundSelectedBoxRenderer_, frame, &backGroundSelectedBoxRendererAdaptDirty_);
}
void AbstractCheckButton::loadTextureFrontCross(SpriteFrame* frame) {
  loadFrameInto(frontCrossRenderer_, frame, &frontCrossRendererAdaptDirty_);
}
void AbstractCheckButton::loadTextureBackGroundDisabled(SpriteFrame* frame) {
  loadFrameInto(backGroundBoxDisabledRenderer_, frame, &backGroundBoxDisabledRendererAdaptDirty_);
}
void AbstractCheckButton::loadTextureFrontCrossDisabled(SpriteFrame* frame) {
  loadFrameInto(frontCrossDisabledRenderer_, frame, &frontCrossDisabledRendererAdaptDirty_);
}

void AbstractCheckButton::setSelected(bool selected) {
  // A repeated value returns before touching visibility, so a look set by the press-state methods
  // stays.
  if (selected == isSelected_) return;
  isSelected_ = selected;
  frontCrossRenderer_->setVisible(isSelected_);
}

// ---- looks -------------------------------------------------------------------------------

void AbstractCheckButton::onPressStateChangedToNormal() {
  backGroundBoxRenderer_->setVisible(true);
  backGroundSelectedBoxRenderer_->setVisible(false);
  backGroundBoxDisabledRenderer_->setVisible(false);
  frontCrossDisabledRenderer_->setVisible(false);
  // Undoes the gray program that the disabled look may have set.
  backGroundBoxRenderer_->setGLProgramState(getNormalGLProgramState());
  frontCrossRenderer_->setGLProgramState(getNormalGLProgramState());
  backGroundBoxRenderer_->setScale(backgroundTextureScaleX_, backgroundTextureScaleY_);
  // The check mark takes the box's scale here, which fits it only if both images have the same
  // size. When selected, the dirty flag below lets adaptRenderers fit it by its own size.
  frontCrossRenderer_->setScale(backgroundTextureScaleX_, backgroundTextureScaleY_);
  if (isSelected_) {
    frontCrossRenderer_->setVisible(true);
    frontCrossRendererAdaptDirty_ = true;
  }
}

void AbstractCheckButton::onPressStateChangedToPressed() {
  backGroundBoxRenderer_->setGLProgramState(getNormalGLProgramState());
  frontCrossRenderer_->setGLProgramState(getNormalGLProgramState());
  // With its own pressed image the button swaps boxes and does not zoom; the check mark's
  // visibility is left alone.
  if (isBackgroundSelectedTextureLoaded_) {
    backGroundBoxRenderer_->setVisible(false);
    backGroundSelectedBoxRenderer_->setVisible(true);
    backGroundBoxDisabledRenderer_->setVisible(false);
    frontCrossDisabledRenderer_->setVisible(false);
    return;
  }
  // The zoom is added, not multiplied: a box stretched to 2 by 1 with zoomScale_ 0.1 goes to 2.1
  // by 1.1. Starting from the stored scale and not the current one keeps repeated presses from
  // growing the box.
  backGroundBoxRenderer_->setScale(backgroundTextureScaleX_ + zoomScale_,
                                   backgroundTextureScaleY_ + zoomScale_);
  frontCrossRenderer_->setScale(backgroundTextureScaleX_ + zoomScale_,
                                backgroundTextureScaleY_ + zoomScale_);
}

void AbstractCheckButton::onPressStateChangedToDisabled() {
  // The swap needs both disabled images; with one or none, the box stays in use and gets the gray
  // program.
  if (isBackgroundDisabledTextureLoaded_ && isFrontCrossDisabledTextureLoaded_) {
    backGroundBoxRenderer_->setVisible(false);
    backGroundBoxDisabledRenderer_->setVisible(true);
  } else {
    backGroundBoxRenderer_->setGLProgramState(getGrayGLProgramState());
    frontCrossRenderer_->setGLProgramState(getGrayGLProgramState());
  }
  backGroundSelectedBoxRenderer_->setVisible(false);
  frontCrossRenderer_->setVisible(false);
  backGroundBoxRenderer_->setScale(backgroundTextureScaleX_, backgroundTextureScaleY_);
  frontCrossRenderer_->setScale(backgroundTextureScaleX_, backgroundTextureScaleY_);
  if (isSelected_) {
    frontCrossDisabledRenderer_->setVisible(true);
    frontCrossDisabledRendererAdaptDirty_ = true;
  }
}

// ---- stretching --------------------------------------------------------------------------

void AbstractCheckButton::onSizeChanged() {
  Widget::onSizeChanged();
  // Every scale is derived from contentSize_, so a new size makes all five out of date.
  backGroundBoxRendererAdaptDirty_ = backGroundSelectedBoxRendererAdaptDirty_ =
      frontCrossRendererAdaptDirty_ = backGroundBoxDisabledRendererAdaptDirty_ =
          frontCrossDisabledRendererAdaptDirty_ = true;
}

// With ignoreSize_ the sprite keeps its image size at scale 1. Otherwise each axis gets its own
// factor: a 100 by 40 widget with a 50 by 40 image gives sx 2 and sy 1, so proportions are not
// kept. keepScale also stores the result for the press-state methods.
void AbstractCheckButton::stretch(Sprite* sprite, bool keepScale) {
  if (ignoreSize_) {
    sprite->setScale(1.0f);
    if (keepScale) backgroundTextureScaleX_ = backgroundTextureScaleY_ = 1.0f;
  } else {
    const Size& s = sprite->getContentSize();
    // An image without a width or height would mean a division by zero; it gets scale 1 and keeps
    // its position.
    if (s.width <= 0 || s.height <= 0) {
      sprite->setScale(1.0f);
      if (keepScale) backgroundTextureScaleX_ = backgroundTextureScaleY_ = 1.0f;
      return;
    }
    const float sx = contentSize_.width / s.width;
    const float sy = contentSize_.height / s.height;
    if (keepScale) {
      backgroundTextureScaleX_ = sx;
      backgroundTextureScaleY_ = sy;
    }
    sprite->setScaleX(sx);
    sprite->setScaleY(sy);
  }
  sprite->setPosition(contentSize_.width * 0.5f, contentSize_.height * 0.5f);
}

void AbstractCheckButton::adaptRenderers() {
  struct Entry {
    Sprite* sprite;
    bool* dirty;
  };
  // Each sprite is paired with its own flag, so loading one image refits only that sprite unless
  // the widget's size changes too.
  const Entry entries[] = {{backGroundBoxRenderer_, &backGroundBoxRendererAdaptDirty_},
                           {backGroundSelectedBoxRenderer_, &backGroundSelectedBoxRendererAdaptDirty_},
                           {frontCrossRenderer_, &frontCrossRendererAdaptDirty_},
                           {backGroundBoxDisabledRenderer_, &backGroundBoxDisabledRendererAdaptDirty_},
                           {frontCrossDisabledRenderer_, &frontCrossDisabledRendererAdaptDirty_}};
  for (const Entry& e : entries) {
    if (!*e.dirty) continue;
    // Only the box stores its scale, or the last sprite stretched would decide the scale that the
    // press-state methods use.
    stretch(e.sprite, e.sprite == backGroundBoxRenderer_);
    *e.dirty = false;
  }
}

// ---- cloning -----------------------------------------------------------------------------

void AbstractCheckButton::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<AbstractCheckButton*>(widget);
  if (!model) return;
  loadTextureBackGround(model->backGroundBoxRenderer_->getSpriteFrame());
  loadTextureBackGroundSelected(model->backGroundSelectedBoxRenderer_->getSpriteFrame());
  loadTextureFrontCross(model->frontCrossRenderer_->getSpriteFrame());
  loadTextureBackGroundDisabled(model->backGroundBoxDisabledRenderer_->getSpriteFrame());
  loadTextureFrontCrossDisabled(model->frontCrossDisabledRenderer_->getSpriteFrame());
  setSelected(model->isSelected_);
  zoomScale_ = model->zoomScale_;
  // These serve until adaptRenderers works them out again; loading the box above left its flag
  // dirty.
  backgroundTextureScaleX_ = model->backgroundTextureScaleX_;
  backgroundTextureScaleY_ = model->backgroundTextureScaleY_;
  // The frame loaders leave these flags untouched, so without the copy a clone would show the
  // fallback looks despite having the images.
  isBackgroundSelectedTextureLoaded_ = model->isBackgroundSelectedTextureLoaded_;
  isBackgroundDisabledTextureLoaded_ = model->isBackgroundDisabledTextureLoaded_;
  isFrontCrossDisabledTextureLoaded_ = model->isFrontCrossDisabledTextureLoaded_;
}

}  // namespace ui
}  // namespace ge
