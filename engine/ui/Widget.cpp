/*
 * Gives UI nodes their shared behaviour: size and position kept both as absolute values and as
 * fractions of the parent, a look that follows the enabled and highlighted state, and touch
 * handling. A size change runs down the tree, as setContentSize calls onSizeChanged and that
 * updates the child widgets. When usingLayoutComponent_ is set, a LayoutComponent holds the
 * fractions instead. Touches run upwards: the widget decides whether it was hit, reports to its
 * ancestors through propagateTouchEvent, and runs its own callbacks through fireTouch.
 */
#include "engine/ui/Widget.h"

#include "engine/2d/Camera.h"
#include "engine/2d/Sprite.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LayoutComponent.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {

// A fraction of the parent, 0 where the parent dimension is not above 0.
Vec2 fractionOf(const Size& value, const Size& parent) {
  return Vec2(parent.width > 0 ? value.width / parent.width : 0,
              parent.height > 0 ? value.height / parent.height : 0);
}

Ref* widgetFactoryCreate() { return Widget::create(); }

// Plain widgets are made by class name like every other widget class.
const ObjectFactory::TInfo s_widgetFactoryType("Widget", &widgetFactoryCreate);

}  // namespace

Widget::Widget() = default;

Widget* Widget::create() { return createAutoreleased<Widget>(); }

// A type other than LOCAL or PLIST leaves the renderer as it was.
void loadRendererImage(Scale9Sprite* renderer, const std::string& name, Widget::TextureResType type) {
  if (type == Widget::TextureResType::LOCAL)
    renderer->initWithFile(name);
  else if (type == Widget::TextureResType::PLIST)
    renderer->initWithSpriteFrameName(name);
}

void loadRendererImage(Sprite* sprite, const std::string& name, Widget::TextureResType type) {
  if (type == Widget::TextureResType::LOCAL)
    sprite->setTexture(name);
  else if (type == Widget::TextureResType::PLIST)
    sprite->setSpriteFrame(name);
}

// The touch listener was retained by this widget and the keyboard listener was not, so only the
// first is released. Both hold callbacks that capture this and have to leave the dispatcher here.
// The layout parameters give back the references taken in setLayoutParameter.
Widget::~Widget() {
  if (touchListener_) {
    if (eventDispatcher_) eventDispatcher_->removeEventListener(touchListener_);
    touchListener_->release();
    touchListener_ = nullptr;
  }
  if (keyboardListener_ && eventDispatcher_) eventDispatcher_->removeEventListener(keyboardListener_);
  keyboardListener_ = nullptr;
  for (auto& entry : layoutParameterDictionary_) entry.second->release();
  layoutParameterDictionary_.clear();
}

bool Widget::init() {
  if (!ProtectedNode::init()) return false;
  // Comes before the calls below, because the look hooks and getVirtualRendererSize may work on
  // what it creates.
  initRenderer();
  setBright(true);
  setAnchorPoint(Vec2(0.5f, 0.5f));
  ignoreContentAdaptWithSize(true);
  return true;
}

void Widget::onEnter() {
  // Fractions set while the widget was not running were merely stored, so they are turned into a
  // real size and position here, when the parent is known.
  if (!usingLayoutComponent_) updateSizeAndPosition();
  ProtectedNode::onEnter();
}

void Widget::onExit() {
  unscheduleUpdate();
  ProtectedNode::onExit();
}

void Widget::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_) return;
  // Runs before the node is drawn, so size changes since the last frame reach the renderers first;
  // a hidden widget puts this off until it is shown.
  adaptRenderers();
  ProtectedNode::visit(renderer, parentTransform, parentFlags);
}

Size Widget::parentSize() const {
  // Without a parent the size is zero, which fractionOf turns into fractions of 0.
  return parent_ ? parent_->getContentSize() : Size::ZERO;
}

Widget* Widget::getWidgetParent() { return dynamic_cast<Widget*>(parent_); }

// ---- size and position ------------------------------------------------------------------

void Widget::setContentSize(const Size& contentSize) {
  const Size previous = contentSize_;
  ProtectedNode::setContentSize(contentSize);
  // Keeps the requested size even if the next line replaces the actual one with the renderer's, so
  // the request can take effect once ignoreSize_ is switched off.
  customSize_ = contentSize;
  if (!unifySize_ && ignoreSize_) contentSize_ = getVirtualRendererSize();
  // The fraction is derived only while running; before that the parent may still be missing and a
  // stored fraction would be overwritten with 0.
  if (!usingLayoutComponent_ && running_) sizePercent_ = fractionOf(customSize_, parentSize());
  // A request equal to the old size stops here and spares the children a new layout.
  if (!previous.equals(contentSize)) onSizeChanged();
}

// While running, the fraction is applied at once: (0.5, 0.25) in a parent of 400 by 300 gives 200
// by 75. Otherwise the current custom size stays until onEnter works out the new one.
void Widget::setSizePercent(const Vec2& percent) {
  if (usingLayoutComponent_) {
    LayoutComponent* component = getOrCreateLayoutComponent();
    component->setUsingPercentContentSize(true);
    component->setPercentContentSize(percent);
    component->refreshLayout();
    return;
  }
  sizePercent_ = percent;
  Size size = customSize_;
  if (running_) {
    const Size parent = parentSize();
    size = Size(parent.width * percent.x, parent.height * percent.y);
  }
  setContentSize(ignoreSize_ ? getVirtualRendererSize() : size);
  // setContentSize has just stored its argument in customSize_, which may be the renderer's size,
  // so the wanted size is put back.
  customSize_ = size;
}

void Widget::updateSizeAndPosition() { updateSizeAndPosition(parentSize()); }

// The type decides which value leads. With ABSOLUTE the size or position stays and its fraction is
// derived again; otherwise the fraction stays and the value follows from the parent. Size and
// position have separate types, so a widget can mix the two.
void Widget::updateSizeAndPosition(const Size& parentSize) {
  if (sizeType_ == SizeType::ABSOLUTE) {
    setContentSize(ignoreSize_ ? getVirtualRendererSize() : customSize_);
    sizePercent_ = fractionOf(customSize_, parentSize);
  } else {
    const Size c(parentSize.width * sizePercent_.x, parentSize.height * sizePercent_.y);
    setContentSize(ignoreSize_ ? getVirtualRendererSize() : c);
    customSize_ = c;
  }
  Vec2 p = getPosition();
  if (positionType_ == PositionType::ABSOLUTE) {
    // Unlike the size fractions, both parts become zero as soon as one parent dimension is not
    // above 0: a parent of 200 by 0 gives (0, 0) for any x.
    positionPercent_ = (parentSize.width <= 0 || parentSize.height <= 0)
                           ? Vec2::ZERO
                           : Vec2(p.x / parentSize.width, p.y / parentSize.height);
  } else {
    p = Vec2(parentSize.width * positionPercent_.x, parentSize.height * positionPercent_.y);
  }
  setPosition(p);
}

// Reaches direct children that are widgets; each of them resizes through setContentSize and so
// passes the change on to its own children. A plain node in between ends the chain.
void Widget::onSizeChanged() {
  if (usingLayoutComponent_) return;
  for (Node* child : children_)
    if (auto* widget = dynamic_cast<Widget*>(child)) widget->updateSizeAndPosition(contentSize_);
}

void Widget::setSizeType(SizeType type) {
  // Records the type without resizing; it takes effect at the next updateSizeAndPosition.
  sizeType_ = type;
  if (usingLayoutComponent_)
    getOrCreateLayoutComponent()->setUsingPercentContentSize(type == SizeType::PERCENT);
}

void Widget::setPositionType(PositionType type) {
  positionType_ = type;
  if (usingLayoutComponent_) {
    LayoutComponent* component = getOrCreateLayoutComponent();
    const bool percent = type != PositionType::ABSOLUTE;
    component->setPositionPercentXEnabled(percent);
    component->setPositionPercentYEnabled(percent);
  }
}

const Vec2& Widget::getSizePercent() {
  // The component holds the current fraction in this mode, so the member is refreshed before a
  // reference to it is returned. A later call can change the value behind that reference.
  if (usingLayoutComponent_) sizePercent_ = getOrCreateLayoutComponent()->getPercentContentSize();
  return sizePercent_;
}

const Vec2& Widget::getPositionPercent() {
  if (usingLayoutComponent_) {
    LayoutComponent* component = getOrCreateLayoutComponent();
    positionPercent_ =
        Vec2(component->getPositionPercentX(), component->getPositionPercentY());
  }
  return positionPercent_;
}

void Widget::setPosition(const Vec2& pos) {
  // Compared before the base class stores the new position, since afterwards no difference would
  // be left to see.
  const bool changed = pos.x != position_.x || pos.y != position_.y;
  setPositionKeepingDescendants(pos);
  if (changed) setTransformDirtyRecursively();
}

// Moves the widget without marking its descendants' transforms as dirty; setPosition adds that
// step. The fraction follows the new position only while running under a parent that is a widget.
void Widget::setPositionKeepingDescendants(const Vec2& pos) {
  if (!usingLayoutComponent_ && running_) {
    if (Widget* parent = getWidgetParent()) {
      const Size& size = parent->getContentSize();
      positionPercent_ = (size.width <= 0 || size.height <= 0)
                             ? Vec2::ZERO
                             : Vec2(pos.x / size.width, pos.y / size.height);
    }
  }
  ProtectedNode::setPosition(pos);
}

void Widget::setPositionPercent(const Vec2& percent) {
  if (usingLayoutComponent_) {
    LayoutComponent* component = getOrCreateLayoutComponent();
    component->setPositionPercentX(percent.x);
    component->setPositionPercentY(percent.y);
    component->refreshLayout();
    return;
  }
  // Outside a running scene the value is only stored. It outlives onEnter only with a position
  // type other than ABSOLUTE, because updateSizeAndPosition derives the fraction anew for
  // ABSOLUTE.
  positionPercent_ = percent;
  if (running_) {
    if (Widget* parent = getWidgetParent()) {
      const Size& size = parent->getContentSize();
      setPosition(Vec2(size.width * percent.x, size.height * percent.y));
    }
  }
}

void Widget::ignoreContentAdaptWithSize(bool ignore) {
  // With unifySize_ the flag is not recorded; the custom size is simply applied again.
  if (unifySize_) {
    setContentSize(customSize_);
    return;
  }
  if (ignoreSize_ == ignore) return;
  ignoreSize_ = ignore;
  // Switching on also writes the renderer's size into customSize_, through setContentSize.
  // Switching off again therefore keeps that size unless another was set in between.
  setContentSize(ignore ? getVirtualRendererSize() : customSize_);
}

// Nine-slice drawing needs a free size, so enabling it forces ignoring off and remembers the
// earlier setting; disabling restores it. Call it on a real switch only: a second enable in a row
// would store the forced false over the remembered value.
void Widget::ignoreSizeForScale9(bool scale9Enabled, bool* prevIgnoreSize) {
  if (scale9Enabled) {
    // Held in a local and written last, because an override of ignoreContentAdaptWithSize may
    // write the same variable through ignoreSizeUnlessScale9.
    const bool ignoreBefore = ignoreSize_;
    ignoreContentAdaptWithSize(false);
    *prevIgnoreSize = ignoreBefore;
  } else {
    ignoreContentAdaptWithSize(*prevIgnoreSize);
  }
}

void Widget::ignoreSizeUnlessScale9(bool ignore, bool scale9Enabled, bool* prevIgnoreSize) {
  if (scale9Enabled && ignore) return;
  // The qualified call runs the base version directly, so an override that calls this helper does
  // not end up calling itself.
  Widget::ignoreContentAdaptWithSize(ignore);
  *prevIgnoreSize = ignore;
}

void Widget::updateContentSizeWithTextureSize(const Size& size) {
  // The texture decides the size only when the widget ignores or unifies sizes; otherwise the
  // custom size is applied again and the argument goes unused.
  setContentSize((unifySize_ || ignoreSize_) ? size : customSize_);
}

void Widget::updateChildrenDisplayedRGBA() {
  setColor(getColor());
  setOpacity(getOpacity());
}

LayoutComponent* Widget::getOrCreateLayoutComponent() {
  return LayoutComponent::bindLayoutComponent(this);
}

Vec2 Widget::getWorldPosition() const {
  // The anchor is turned into a point in the widget's own space first: (0.5, 0.5) of 100 by 40 is
  // (50, 20).
  return convertToWorldSpace(
      Vec2(anchorPoint_.x * contentSize_.width, anchorPoint_.y * contentSize_.height));
}

// The boundaries are in the parent's space and leave out scale and rotation. At x = 100 with
// anchor 0.5 and width 60 the left one is 70 and the right one 130.
float Widget::getLeftBoundary() const {
  return getPosition().x - anchorPoint_.x * contentSize_.width;
}
float Widget::getBottomBoundary() const {
  return getPosition().y - anchorPoint_.y * contentSize_.height;
}
float Widget::getRightBoundary() const { return getLeftBoundary() + contentSize_.width; }
float Widget::getTopBoundary() const { return getBottomBoundary() + contentSize_.height; }

// ---- flipping -----------------------------------------------------------------------------

void Widget::setScaleX(float scaleX) { ProtectedNode::setScaleX(flippedX_ ? -scaleX : scaleX); }
// The node stores a negative scale while flipped, and the sign is taken off again here. After
// setScaleX(2) on a flipped widget the node holds -2 and this returns 2.
float Widget::getScaleX() const {
  const float s = ProtectedNode::getScaleX();
  return flippedX_ ? -s : s;
}
void Widget::setScaleY(float scaleY) { ProtectedNode::setScaleY(flippedY_ ? -scaleY : scaleY); }
float Widget::getScaleY() const {
  const float s = ProtectedNode::getScaleY();
  return flippedY_ ? -s : s;
}
void Widget::setScale(float scale) {
  // Goes through the widget's own setters, so that the flip sign is kept on both axes.
  setScaleX(scale);
  setScaleY(scale);
  setScaleZ(scale);
}
void Widget::setScale(float scaleX, float scaleY) {
  setScaleX(scaleX);
  setScaleY(scaleY);
}

void Widget::setFlippedX(bool flippedX) {
  // The scale is read under the old flag and written back under the new one. With the flag changed
  // first, a scale of 2 would be read as -2 and stored as 2 again, and the flip would not show.
  const float s = getScaleX();
  flippedX_ = flippedX;
  setScaleX(s);
}

void Widget::setFlippedY(bool flippedY) {
  const float s = getScaleY();
  flippedY_ = flippedY;
  setScaleY(s);
}

// ---- states ------------------------------------------------------------------------------

void Widget::setEnabled(bool enabled) {
  enabled_ = enabled;
  // The look follows the enabled state, so a caller who wants the two to differ has to call
  // setBright afterwards.
  setBright(enabled);
}

void Widget::setBright(bool bright) {
  bright_ = bright;
  if (bright_) {
    // The dim look leaves brightStyle_ alone, so it may still say NORMAL. Without this reset
    // setBrightStyle would return early and the widget would stay dim.
    brightStyle_ = BrightStyle::NONE;
    setBrightStyle(BrightStyle::NORMAL);
  } else {
    onPressStateChangedToDisabled();
  }
}

void Widget::setBrightStyle(BrightStyle style) {
  if (brightStyle_ == style) return;
  brightStyle_ = style;
  switch (style) {
    case BrightStyle::NORMAL: onPressStateChangedToNormal(); break;
    case BrightStyle::HIGHLIGHT: onPressStateChangedToPressed(); break;
    default: break;
  }
}

// A widget that is not bright keeps its disabled look whether it is highlighted or not.
void Widget::applyHighlightLook(bool highlight) {
  if (bright_)
    setBrightStyle(highlight ? BrightStyle::HIGHLIGHT : BrightStyle::NORMAL);
  else
    onPressStateChangedToDisabled();
}

void Widget::setHighlighted(bool highlight) {
  // The flag is recorded even when the look cannot change, because onTouchEnded uses it to tell a
  // release from a cancel.
  highlight_ = highlight;
  applyHighlightLook(highlight);
}

GLProgramState* Widget::getNormalGLProgramState() {
  return GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP");
}

GLProgramState* Widget::getGrayGLProgramState() {
  return GLProgramState::getOrCreateWithGLProgramName("ShaderUIGrayScale");
}

// ---- listeners ---------------------------------------------------------------------------

void Widget::setTouchEnabled(bool enabled) {
  // This early return keeps a second listener from replacing one that is still registered and
  // retained.
  if (enabled == touchEnabled_) return;
  touchEnabled_ = enabled;
  if (touchEnabled_) {
    touchListener_ = EventListenerTouchOneByOne::create();
    touchListener_->retain();
    // Every new listener starts by swallowing touches, so a setSwallowTouches(false) has to be
    // repeated after touch was switched off and on.
    touchListener_->setSwallowTouches(true);
    touchListener_->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
    touchListener_->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
    touchListener_->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
    touchListener_->onTouchCancelled = [this](Touch* t, Event* e) { onTouchCancelled(t, e); };
    if (eventDispatcher_) eventDispatcher_->addEventListenerWithSceneGraphPriority(touchListener_, this);
  } else {
    if (eventDispatcher_) eventDispatcher_->removeEventListener(touchListener_);
    touchListener_->release();
    touchListener_ = nullptr;
  }
}

void Widget::setKeyboardEnabled(bool enabled) {
  if (enabled == keyboardEnabled_) return;
  keyboardEnabled_ = enabled;
  // This listener is not retained by the widget, so the pointer is cleared as soon as the listener
  // has left the dispatcher.
  if (keyboardListener_ && eventDispatcher_) eventDispatcher_->removeEventListener(keyboardListener_);
  keyboardListener_ = nullptr;
  if (enabled) {
    keyboardListener_ = EventListenerKeyboard::create();
    keyboardListener_->onKeyPressed = [this](EventKeyboard::KeyCode k, Event* e) { onKeyPressed(k, e); };
    keyboardListener_->onKeyReleased = [this](EventKeyboard::KeyCode k, Event* e) { onKeyReleased(k, e); };
    if (eventDispatcher_)
      eventDispatcher_->addEventListenerWithSceneGraphPriority(keyboardListener_, this);
  }
}

void Widget::setSwallowTouches(bool swallow) {
  // Without a listener the wish is dropped and not remembered, so touch has to be enabled first.
  if (touchListener_) touchListener_->setSwallowTouches(swallow);
}

bool Widget::isSwallowTouches() const {
  return touchListener_ ? touchListener_->isSwallowTouches() : false;
}

void Widget::addStudioEventListener(const ccWidgetEventCallback& callback) {
  ccEventCallback_ = callback;
}

void Widget::addTouchEventListener(const ccWidgetTouchCallback& callback) {
  touchEventCallback_ = callback;
}

void Widget::addTouchEventListener(Ref* target, SEL_TouchEvent selector) {
  // The target is not retained, so it must stay alive as long as it is set here. It works beside
  // the function callback: if both are set, both are called.
  touchEventListener_ = target;
  touchEventSelector_ = selector;
}

void Widget::addClickEventListener(const ccWidgetClickCallback& callback) {
  clickEventListener_ = callback;
}

// ---- touches -----------------------------------------------------------------------------

Widget* Widget::getAncestorWidget(Node* node) {
  if (!node) return nullptr;
  // Starts above the node itself and steps over plain nodes until it finds a widget.
  for (Node* parent = node->getParent(); parent; parent = parent->getParent())
    if (auto* widget = dynamic_cast<Widget*>(parent)) return widget;
  return nullptr;
}

bool Widget::isAncestorsVisible(Node* node) {
  if (!node) return true;
  // Looks at the ancestors alone; the node's own visibility is for the caller to test, as
  // onTouchBegan does.
  for (Node* parent = node->getParent(); parent; parent = parent->getParent())
    if (!parent->isVisible()) return false;
  return true;
}

bool Widget::isAncestorsEnabled() {
  for (Widget* w = getAncestorWidget(this); w; w = getAncestorWidget(w))
    if (!w->isEnabled()) return false;
  return true;
}

// Searches upwards for the nearest clipping layout and leaves the result in affectByClipping_. The
// layout then asks the same question about its own ancestors, so the point must lie inside each
// nested clipping area found. The search ends at the first parent that is not a widget, and the
// point then counts as not clipped.
bool Widget::isClippingParentContainsPoint(const Vec2& point) {
  affectByClipping_ = false;
  for (Node* parent = parent_; parent; parent = parent->getParent()) {
    auto* widget = dynamic_cast<Widget*>(parent);
    if (!widget) break;
    auto* layout = dynamic_cast<Layout*>(widget);
    if (layout && layout->isClippingEnabled()) {
      affectByClipping_ = true;
      if (!layout->hitTest(point)) return false;
      return layout->isClippingParentContainsPoint(point);
    }
  }
  return true;
}

// The cheap state tests come before the hit test, and clipping is asked last, so a point on a part
// of the widget that a layout cuts off does not count as a hit.
bool Widget::onTouchBegan(Touch* touch, Event*) {
  hitted_ = false;
  if (isVisible() && isEnabled() && isAncestorsEnabled() && isAncestorsVisible(this) &&
      isVisitableByVisitingCamera()) {
    touchBeganPosition_ = touch->getLocation();
    if (hitTest(touchBeganPosition_)) {
      // Remembered so that propagateTouchEvent can lend the same camera to the ancestors.
      hittedByCamera_ = Camera::getVisitingCamera();
      if (isClippingParentContainsPoint(touchBeganPosition_)) hitted_ = true;
    }
  }
  if (!hitted_) return false;
  highlight_ = true;
  applyHighlightLook(true);
  bool claimed = true;
  // Only for BEGAN does the ancestors' answer matter; the later phases ignore it. Without
  // propagation the widget claims each touch that hits it.
  if (propagateTouchEvents_) claimed = propagateTouchEvent(TouchEventType::BEGAN, this, touch);
  // An ancestor may refuse the touch after the pressed look and the began callbacks: the
  // widget then hears no later phase of it.
  pushDownEvent();
  return claimed;
}

void Widget::onTouchMoved(Touch* touch, Event*) {
  touchMovePosition_ = touch->getLocation();
  // The highlight follows the finger: it goes off when the touch leaves the widget and comes back
  // when it returns.
  setHighlighted(hitTest(touchMovePosition_));
  if (propagateTouchEvents_) propagateTouchEvent(TouchEventType::MOVED, this, touch);
  moveEvent();
}

void Widget::onTouchEnded(Touch* touch, Event*) {
  touchEndPosition_ = touch->getLocation();
  if (propagateTouchEvents_) propagateTouchEvent(TouchEventType::ENDED, this, touch);
  // Read before the highlight is cleared. It still holds the result of the last move, so a finger
  // that slid off the widget ends in a cancel and not in a click.
  const bool wasHighlighted = highlight_;
  setHighlighted(false);
  if (wasHighlighted)
    releaseUpEvent();
  else
    cancelUpEvent();
}

void Widget::onTouchCancelled(Touch*, Event*) {
  setHighlighted(false);
  cancelUpEvent();
}

bool Widget::propagateTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  Widget* ancestor = getAncestorWidget(this);
  // At the top of the widget chain there is nobody left to refuse, so the touch is accepted.
  if (!ancestor) return true;
  // The camera is lent to the ancestor just for this call, for hit tests it may make, and is
  // cleared before returning. The default interceptTouchEvent calls back into this method on the
  // ancestor, so the event climbs one widget at a time until one overrides it or the chain ends.
  ancestor->hittedByCamera_ = hittedByCamera_;
  const bool answer = ancestor->interceptTouchEvent(event, sender, touch);
  ancestor->hittedByCamera_ = nullptr;
  return answer;
}

bool Widget::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  return propagateTouchEvent(event, sender, touch);
}

void Widget::fireTouch(TouchEventType type, bool click) {
  // A callback may remove the widget and drop its last reference. The extra one keeps the members
  // readable for the callbacks that follow, and the release at the end may then delete the widget,
  // so nothing may touch it after that.
  retain();
  if (touchEventCallback_) touchEventCallback_(this, type);
  if (touchEventListener_ && touchEventSelector_)
    (touchEventListener_->*touchEventSelector_)(this, static_cast<int>(type));
  if (click && clickEventListener_) clickEventListener_(this);
  release();
}

void Widget::pushDownEvent() { fireTouch(TouchEventType::BEGAN, false); }
void Widget::moveEvent() { fireTouch(TouchEventType::MOVED, false); }
// The one phase that also runs the click callback, after the touch callbacks have seen ENDED.
void Widget::releaseUpEvent() { fireTouch(TouchEventType::ENDED, true); }
void Widget::cancelUpEvent() { fireTouch(TouchEventType::CANCELED, false); }

// ---- layout parameters -------------------------------------------------------------------

void Widget::setLayoutParameter(LayoutParameter* parameter) {
  if (!parameter) return;
  const int type = static_cast<int>(parameter->getLayoutType());
  // Retained before the old entry is released, so that setting the same parameter again cannot
  // destroy it in between.
  parameter->retain();
  auto it = layoutParameterDictionary_.find(type);
  if (it != layoutParameterDictionary_.end()) {
    it->second->release();
    it->second = parameter;
  } else {
    layoutParameterDictionary_[type] = parameter;
  }
  // The type set last becomes the one that getLayoutParameter() without an argument looks up.
  layoutParameterType_ = parameter->getLayoutType();
}

LayoutParameter* Widget::getLayoutParameter() const {
  return getLayoutParameter(layoutParameterType_);
}

LayoutParameter* Widget::getLayoutParameter(LayoutParameter::Type type) const {
  auto it = layoutParameterDictionary_.find(static_cast<int>(type));
  return it == layoutParameterDictionary_.end() ? nullptr : it->second;
}

// ---- cloning -----------------------------------------------------------------------------

Widget* Widget::createCloneInstance() { return Widget::create(); }

Widget* Widget::clone() {
  // A subclass supplies its own empty instance here; its properties are filled in before the
  // children are cloned into it.
  Widget* copy = createCloneInstance();
  if (!copy) return nullptr;
  copy->copyProperties(this);
  copy->copyClonedWidgetChildren(this);
  return copy;
}

void Widget::copyClonedWidgetChildren(Widget* model) {
  // Child widgets are cloned with their whole subtree, while children that are plain nodes are
  // left out of the copy.
  for (Node* child : model->getChildren())
    if (auto* widget = dynamic_cast<Widget*>(child))
      if (Widget* copy = widget->clone()) addChild(copy);
}

void Widget::copyProperties(Widget* model) {
  setEnabled(model->isEnabled());
  setVisible(model->isVisible());
  // Has to follow setEnabled, which sets the bright state as well; in the other order an enabled
  // but dim model would give a bright copy.
  setBright(model->isBright());
  setTouchEnabled(model->isTouchEnabled());
  setLocalZOrder(model->getLocalZOrder());
  setTag(model->getTag());
  setName(model->getName());
  setActionTag(model->getActionTag());
  // Assigned directly, because ignoreContentAdaptWithSize would resize the copy at once.
  ignoreSize_ = model->ignoreSize_;
  setContentSize(model->contentSize_);
  // setContentSize has just put the content size into customSize_, so the model's own value is
  // restored after it.
  customSize_ = model->customSize_;
  sizeType_ = model->getSizeType();
  sizePercent_ = model->sizePercent_;
  positionType_ = model->positionType_;
  positionPercent_ = model->positionPercent_;
  setPosition(model->getPosition());
  setAnchorPoint(model->getAnchorPoint());
  // The getters return scales without the flip sign, and setFlippedX and setFlippedY below keep
  // that value while adding the sign, so scale and flip are both carried over.
  setScaleX(model->getScaleX());
  setScaleY(model->getScaleY());
  setRotation(model->getRotation());
  setRotationSkewX(model->getRotationSkewX());
  setRotationSkewY(model->getRotationSkewY());
  setFlippedX(model->isFlippedX());
  setFlippedY(model->isFlippedY());
  setColor(model->getColor());
  setOpacity(model->getOpacity());
  touchEventCallback_ = model->touchEventCallback_;
  touchEventListener_ = model->touchEventListener_;
  touchEventSelector_ = model->touchEventSelector_;
  clickEventListener_ = model->clickEventListener_;
  propagateTouchEvents_ = model->propagateTouchEvents_;
  copySpecialProperties(model);
  // Each parameter is cloned, so changing one on the copy does not reach the model.
  for (auto& entry : model->layoutParameterDictionary_)
    setLayoutParameter(entry.second->clone());
}

}  // namespace ui
}  // namespace ge
