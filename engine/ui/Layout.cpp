/*
 * Arranges child widgets, draws a background behind them and clips them to the container's box.
 * Changes to the children, the size or the layout type raise a dirty flag, and the next visit
 * refits, arranges and then records the drawing commands. Clipping uses either a stencil polygon
 * or the scissor rectangle, with one command that switches it on before the content and one that
 * undoes it afterwards. Background settings are stored in members as well as passed on, so they
 * can be set before the sprite or layer exists and outlast its replacement.
 */
#include "engine/ui/Layout.h"

#include <GL/gl.h>


#include "engine/2d/DrawNode.h"
#include "engine/2d/Layer.h"
#include "engine/platform/Director.h"
#include "engine/base/Touch.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Renderer.h"
#include "engine/ui/LayoutManager.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

Layout::Layout() = default;

Layout* Layout::create() {
  return createAutoreleased<Layout>();
}

Layout::~Layout() {
  // Gives back the reference taken in setClippingEnabled; the stencil node has no parent that
  // would own it.
  if (clippingStencil_) static_cast<Ref*>(clippingStencil_)->release();  // DrawNode hides Ref::release
}

bool Layout::init() {
  if (!Widget::init()) return false;
  // The container keeps the size it is given instead of taking one from its content. It starts
  // with no extent, anchored at its lower left corner and deaf to touches until they are enabled.
  ignoreContentAdaptWithSize(false);
  setContentSize(Size::ZERO);
  setAnchorPoint(Vec2::ZERO);
  setTouchEnabled(false);
  return true;
}

// ---- children ----------------------------------------------------------------------------

void Layout::addChild(Node* child) { addChild(child, child->getLocalZOrder(), child->getTag()); }

void Layout::addChild(Node* child, int localZOrder) { addChild(child, localZOrder, child->getTag()); }

void Layout::addChild(Node* child, int localZOrder, int tag) {
  // A widget gets a parameter that suits the layout type before it joins; other nodes are added
  // without one.
  if (auto* widget = dynamic_cast<Widget*>(child)) supplyTheLayoutParameterLackToChild(widget);
  Widget::addChild(child, localZOrder, tag);
  doLayoutDirty_ = true;
  // A child added late missed the last passClippingRectToChildren, so one that clips in 3D is
  // handed the current rectangle here.
  if (clippingEnabled_ && clippingType_ == ClippingType::SCISSOR)
    if (auto* clip = dynamic_cast<ClippingProtocol*>(child))
      if (clip->isClipping3D()) clip->setClippingRect(getClippingRect());
}

void Layout::addChild(Node* child, int localZOrder, const std::string& name) {
  if (auto* widget = dynamic_cast<Widget*>(child)) supplyTheLayoutParameterLackToChild(widget);
  Widget::addChild(child, localZOrder, name);
  doLayoutDirty_ = true;
  if (clippingEnabled_ && clippingType_ == ClippingType::SCISSOR)
    if (auto* clip = dynamic_cast<ClippingProtocol*>(child))
      if (clip->isClipping3D()) clip->setClippingRect(getClippingRect());
}

void Layout::removeChild(Node* child, bool cleanup) {
  Widget::removeChild(child, cleanup);
  doLayoutDirty_ = true;
}

void Layout::removeAllChildren() { removeAllChildrenWithCleanup(true); }

void Layout::removeAllChildrenWithCleanup(bool cleanup) {
  Widget::removeAllChildrenWithCleanup(cleanup);
  doLayoutDirty_ = true;
}

void Layout::supplyTheLayoutParameterLackToChild(Widget* child) {
  // A parameter of the right kind is kept with its settings. A missing one, or one left over from
  // another layout type, is replaced by a fresh default. Under the remaining type the child is
  // left as it is.
  switch (layoutType_) {
    case Type::VERTICAL:
    case Type::HORIZONTAL:
    case Type::HORIZONTAL_LEFT:
    case Type::HORIZONTAL_RIGHT:
      if (!dynamic_cast<LinearLayoutParameter*>(child->getLayoutParameter()))
        child->setLayoutParameter(LinearLayoutParameter::create());
      break;
    case Type::RELATIVE:
      if (!dynamic_cast<RelativeLayoutParameter*>(child->getLayoutParameter()))
        child->setLayoutParameter(RelativeLayoutParameter::create());
      break;
    default: break;
  }
}

// ---- lifecycle ---------------------------------------------------------------------------

void Layout::onEnter() {
  Widget::onEnter();
  // The stencil node is not in the child list, so entering, leaving and camera masks have to be
  // forwarded to it by hand.
  if (clippingStencil_) clippingStencil_->onEnter();
  // The container may come back under another parent or at another place, so neither the
  // arrangement nor the cached rectangle can be relied on.
  doLayoutDirty_ = true;
  clippingRectDirty_ = true;
}

void Layout::onExit() {
  Widget::onExit();
  if (clippingStencil_) clippingStencil_->onExit();
}

void Layout::addCameraMask(int flag, bool applyChildren) {
  Widget::addCameraMask(flag, applyChildren);
  if (clippingStencil_) clippingStencil_->addCameraMask(flag, applyChildren);
}

void Layout::onSizeChanged() {
  Widget::onSizeChanged();
  // The stencil polygon is drawn with fixed corners and does not follow the size by itself, so it
  // is rebuilt here.
  setStencilClippingSize();
  doLayoutDirty_ = true;
  clippingRectDirty_ = true;
  if (backGroundImage_) {
    backGroundImage_->setPosition(contentSize_.width / 2, contentSize_.height / 2);
    // Outside nine-slice mode the image keeps its own size and is merely centred again.
    if (backGroundScale9Enabled_) backGroundImage_->setPreferredSize(contentSize_);
  }
  if (colorRender_) colorRender_->setContentSize(contentSize_);
  if (gradientRender_) gradientRender_->setContentSize(contentSize_);
}

// ---- arranging ---------------------------------------------------------------------------

void Layout::setLayoutType(Type type) {
  layoutType_ = type;
  // Children added under the previous type may carry the wrong kind of parameter, or none.
  for (Node* child : children_)
    if (auto* widget = dynamic_cast<Widget*>(child)) supplyTheLayoutParameterLackToChild(widget);
  doLayoutDirty_ = true;
}

LayoutManager* Layout::createLayoutManager() {
  switch (layoutType_) {
    case Type::VERTICAL: return LinearVerticalLayoutManager::create();
    case Type::HORIZONTAL:
    case Type::HORIZONTAL_LEFT: return LinearHorizontalLayoutManager::create();
    // Right alignment is the ordinary horizontal manager with its edge switched, not a manager of
    // its own.
    case Type::HORIZONTAL_RIGHT: {
      LinearHorizontalLayoutManager* manager = LinearHorizontalLayoutManager::create();
      if (manager) manager->setRightEdge(true);
      return manager;
    }
    case Type::RELATIVE: return RelativeLayoutManager::create();
    // Null tells doLayout to leave the children where they are.
    default: return nullptr;
  }
}

void Layout::doLayout() {
  if (!doLayoutDirty_) return;
  // Sorting comes first, so that the manager meets the children in their current order.
  sortAllChildren();
  if (LayoutManager* manager = createLayoutManager()) manager->doLayout(this);
  // Lowered after the manager has run, so requests raised by its own moves do not cause another
  // pass on the next visit.
  doLayoutDirty_ = false;
}

void Layout::forceDoLayout() {
  // doLayout returns at once while the flag is down, hence the request before it.
  requestDoLayout();
  doLayout();
}

// ---- visiting ----------------------------------------------------------------------------

void Layout::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  // The two hooks enclose the visit even for a hidden container, which skips everything between
  // them.
  onBeforeVisit(renderer, parentTransform, parentFlags);
  if (visible_) {
    // Refitting and arranging must precede the recording of commands, or the children would be
    // drawn at their old places for one frame.
    adaptRenderers();
    doLayout();
    if (clippingEnabled_ && clippingType_ == ClippingType::STENCIL)
      stencilClippingVisit(renderer, parentTransform, parentFlags);
    else if (clippingEnabled_)
      scissorClippingVisit(renderer, parentTransform, parentFlags);
    else
      Widget::visit(renderer, parentTransform, parentFlags);
  }
  onAfterVisit();
}

void Layout::stencilClippingVisit(Renderer* renderer, const Mat4& parentTransform,
                                  uint32_t parentFlags) {
  // Nothing has been pushed yet at this point. Past it, the matrix and the render group each need
  // their pop at the end, so a new early return further down would leave both stacks unbalanced.
  if (!visible_ || !renderer) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);

  const float order = getGlobalZOrder();
  // The commands go into a group of their own, which keeps commands of nodes outside it from being
  // sorted in between the stencil steps.
  groupCommand_.init(order);
  renderer->addCommand(&groupCommand_);
  renderer->pushGroup(groupCommand_.getRenderQueueID());

  beforeVisitCmdStencil_.init(order);
  // The lambdas run when the renderer executes its queue, not during this visit. They capture
  // this, so the container has to live until then.
  beforeVisitCmdStencil_.func = [this] { onBeforeVisitStencil(); };
  renderer->addCommand(&beforeVisitCmdStencil_);
  // Visited between the two commands, so that the polygon lands in the stencil buffer before the
  // content is tested against it.
  clippingStencil_->visit(renderer, modelViewTransform_, flags);
  afterDrawStencilCmd_.init(order);
  afterDrawStencilCmd_.func = [this] { onAfterDrawStencil(); };
  renderer->addCommand(&afterDrawStencilCmd_);

  sortAllChildren();
  sortAllProtectedChildren();
  // visitNegative returns the index at which the later loops resume. Ordinary children with
  // negative z are recorded before the protected ones, so they lie beneath the background layers;
  // after draw() the protected children come first.
  ssize_t i = visitNegative(children_, 0, renderer, modelViewTransform_, flags);
  ssize_t j = visitNegative(protectedChildren_, 0, renderer, modelViewTransform_, flags);
  draw(renderer, modelViewTransform_, flags);
  for (; j < protectedChildren_.size(); ++j)
    protectedChildren_.at(j)->visit(renderer, modelViewTransform_, flags);
  for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);

  afterVisitCmdStencil_.init(order);
  afterVisitCmdStencil_.func = [this] { onAfterVisitStencil(); };
  renderer->addCommand(&afterVisitCmdStencil_);
  renderer->popGroup();
  director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void Layout::onBeforeVisitStencil() {
  // A level past the stencil bits has no plane: its content is clipped by the outer levels.
  stencil_.begin(false, 1.0f);
}

void Layout::onAfterDrawStencil() { stencil_.afterDrawStencil(); }

void Layout::onAfterVisitStencil() {
  stencil_.end();
}

void Layout::scissorClippingVisit(Renderer* renderer, const Mat4& parentTransform,
                                  uint32_t parentFlags) {
  if (!renderer) return;
  // A move of this container itself changes its rectangle as much as one of a parent.
  if ((parentFlags & FLAGS_DIRTY_MASK) || transformUpdated_ || contentSizeDirty_)
    clippingRectDirty_ = true;
  // The visit merely marks the rectangle as stale. It is worked out when the command below runs,
  // or earlier if something asks for it.
  beforeVisitCmdScissor_.init(globalZOrder_);
  beforeVisitCmdScissor_.func = [this] { onBeforeVisitScissor(); };
  renderer->addCommand(&beforeVisitCmdScissor_);
  ProtectedNode::visit(renderer, parentTransform, parentFlags);
  afterVisitCmdScissor_.init(globalZOrder_);
  afterVisitCmdScissor_.func = [this] { onAfterVisitScissor(); };
  renderer->addCommand(&afterVisitCmdScissor_);
}

void Layout::onBeforeVisitScissor() {
  GLView* view = director_->getOpenGLView();
  if (!view) return;
  // The outer state is saved for onAfterVisitScissor, because this container may sit inside
  // another one that is already clipping.
  scissorOldState_ = view->isScissorEnabled();
  if (!scissorOldState_) glEnable(GL_SCISSOR_TEST);
  const Rect& r = getClippingRect();
  clippingOldRect_ = view->getScissorRect();
  // The nested rectangle simply replaces the outer one. That is enough, as getClippingRect has
  // already cut it to the nearest clipping Layout.
  if (!r.equals(clippingOldRect_))
    view->setScissorInPoints(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void Layout::onAfterVisitScissor() {
  GLView* view = director_->getOpenGLView();
  if (!view) return;
  // If the test was on before, it stays on and the outer rectangle returns. If it was off,
  // switching it off is enough, since the next container sets its own rectangle.
  if (scissorOldState_) {
    if (!clippingOldRect_.equals(clippingRect_))
      view->setScissorInPoints(clippingOldRect_.origin.x, clippingOldRect_.origin.y,
                               clippingOldRect_.size.width, clippingOldRect_.size.height);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
}

// ---- clipping ----------------------------------------------------------------------------

void Layout::setClippingEnabled(bool enabled) {
  if (enabled == clippingEnabled_) return;
  clippingEnabled_ = enabled;
  // Scissor clipping needs no node, so the flag alone does the work there.
  if (clippingType_ != ClippingType::STENCIL) return;
  if (enabled) {
    clippingStencil_ = DrawNode::create();
    // A node created while the container is running has missed onEnter, so it is caught up here;
    // the branch below pairs it with onExit.
    if (running_) clippingStencil_->onEnter();
    clippingStencil_->retain();
    // Has to come last, because it does nothing until both the flag and the stencil node are set.
    setStencilClippingSize();
  } else if (clippingStencil_) {
    if (running_) clippingStencil_->onExit();
    static_cast<Ref*>(clippingStencil_)->release();  // DrawNode hides Ref::release
    clippingStencil_ = nullptr;
  }
}

void Layout::setClippingType(ClippingType type) {
  if (type == clippingType_) return;
  const bool enabled = isClippingEnabled();
  // Clipping is switched off under the old type and on again under the new one, so the stencil
  // node is released or created by the branch that belongs to its type.
  setClippingEnabled(false);
  clippingType_ = type;
  setClippingEnabled(enabled);
}

void Layout::setStencilClippingSize() {
  if (!clippingEnabled_ || clippingType_ != ClippingType::STENCIL || !clippingStencil_) return;
  const Vec2 rect[4] = {Vec2::ZERO, Vec2(contentSize_.width, 0),
                        Vec2(contentSize_.width, contentSize_.height),
                        Vec2(0, contentSize_.height)};
  const Color4F green(0, 1, 0, 1);
  // DrawNode adds to what it already holds. Without the clear, a container that shrinks would keep
  // clipping to its former, larger polygon.
  clippingStencil_->clear();
  clippingStencil_->drawPolygon(rect, 4, green, 0, green);
}

const Rect& Layout::getClippingRect() {
  // The cached value is good until a move, a resize or onEnter marks it stale.
  if (!clippingRectDirty_) return clippingRect_;
  const Vec2 w = convertToWorldSpace(Vec2::ZERO);
  const AffineTransform t = getNodeToWorldAffineTransform();
  // t.a and t.d serve as the world scale of the two axes: a width of 100 with t.a = 2 gives 200.
  // Rotation is not taken into account.
  const float sw = contentSize_.width * t.a;
  const float sh = contentSize_.height * t.d;
  clippingParent_ = nullptr;
  // The climb passes through Layouts that do not clip and ends at the first parent that is not a
  // Layout.
  for (Node* parent = parent_; parent; parent = parent->getParent()) {
    auto* layout = dynamic_cast<Layout*>(parent);
    if (!layout) break;
    if (layout->isClippingEnabled()) {
      clippingParent_ = layout;
      break;
    }
  }
  if (clippingParent_) {
    // The parent brings its own rectangle up to date first, already cut to its own clipping
    // parent, so cutting to this one covers the whole chain.
    const Rect p = clippingParent_->getClippingRect();
    float x = w.x - sw * anchorPoint_.x;
    float width = sw;
    const float left = w.x - p.origin.x;
    // With anchor 0, a box from 50 to 150 in a parent from 80 to 180 has left = -30: x moves to 80
    // and the width drops to 70. The right side ends 30 inside the parent and is not cut.
    if (left < 0) {
      x = p.origin.x;
      width += left;
    }
    const float right = (w.x + sw) - (p.origin.x + p.size.width);
    if (right > 0) width -= right;
    float y = w.y - sh * anchorPoint_.y;
    float height = sh;
    const float top = (w.y + sh) - (p.origin.y + p.size.height);
    if (top > 0) height -= top;
    const float bottom = w.y - p.origin.y;
    if (bottom < 0) {
      y = p.origin.y;
      height += bottom;
    }
    // A box wholly outside the parent ends up with a negative extent: 0 to 50 against a parent
    // starting at 80 gives 50 - 80 = -30, which becomes 0 and shows nothing.
    clippingRect_ = Rect(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
  } else {
    clippingRect_ = Rect(w.x - sw * anchorPoint_.x, w.y - sh * anchorPoint_.y, sw, sh);
  }
  // Lowered before the children are told, so a child that asks for the rectangle in turn gets the
  // stored one instead of starting the calculation again.
  clippingRectDirty_ = false;
  passClippingRectToChildren();
  return clippingRect_;
}

void Layout::passClippingRectToChildren() {
  for (Node* child : children_)
    if (auto* clip = dynamic_cast<ClippingProtocol*>(child))
      if (clip->isClipping3D()) clip->setClippingRect(clippingRect_);
}

// ---- background image --------------------------------------------------------------------

void Layout::addBackGroundImage() {
  backGroundImage_ = Scale9Sprite::create();
  backGroundImage_->setScale9Enabled(false);
  // Order -1 puts the image above the colour layers, which use -2, and still beneath the
  // container's own drawing.
  addProtectedChild(backGroundImage_, -1, -1);
  backGroundImage_->setPosition(contentSize_.width / 2, contentSize_.height / 2);
}

void Layout::setBackGroundImage(const std::string& fileName, TextureResType type) {
  // An empty name keeps the present image; removeBackGroundImage is the way to take it away.
  if (fileName.empty()) return;
  if (!backGroundImage_) {
    addBackGroundImage();
    // addBackGroundImage creates the sprite with nine-slice mode off, so the stored mode is
    // applied to it here.
    backGroundImage_->setScale9Enabled(backGroundScale9Enabled_);
  }
  backGroundImageFileName_ = fileName;
  bgImageTexType_ = type;
  if (type == TextureResType::LOCAL)
    backGroundImage_->initWithFile(fileName);
  else
    backGroundImage_->initWithSpriteFrameName(fileName);
  if (backGroundScale9Enabled_) backGroundImage_->setPreferredSize(contentSize_);
  backGroundImageTextureSize_ = backGroundImage_->getContentSize();
  backGroundImage_->setPosition(contentSize_.width / 2, contentSize_.height / 2);
  // Colour and opacity may have been set while there was no sprite, so they are passed on after
  // the load.
  updateBackGroundImageRGBA();
}

void Layout::setBackGroundImageScale9Enabled(bool enabled) {
  if (backGroundScale9Enabled_ == enabled) return;
  backGroundScale9Enabled_ = enabled;
  // Switching the mode creates the sprite even when no image has been named; the load then returns
  // early on the empty name.
  if (!backGroundImage_) {
    addBackGroundImage();
    setBackGroundImage(backGroundImageFileName_, bgImageTexType_);
  }
  backGroundImage_->setScale9Enabled(enabled);
  // Insets reach the sprite in nine-slice mode alone, so those stored earlier are applied after
  // the switch.
  setBackGroundImageCapInsets(backGroundImageCapInsets_);
}

void Layout::setBackGroundImageCapInsets(const Rect& capInsets) {
  backGroundImageCapInsets_ = capInsets;
  if (backGroundScale9Enabled_ && backGroundImage_) backGroundImage_->setCapInsets(capInsets);
}

void Layout::removeBackGroundImage() {
  if (!backGroundImage_) return;
  removeProtectedChild(backGroundImage_, true);
  backGroundImage_ = nullptr;
  // The name is cleared as well, or a later mode switch or a clone would load the image again.
  // Mode, insets, colour and opacity stay for the next image.
  backGroundImageFileName_.clear();
  backGroundImageTextureSize_ = Size::ZERO;
}

void Layout::setBackGroundImageColor(const Color3B& color) {
  backGroundImageColor_ = color;
  updateBackGroundImageColor();
}

void Layout::setBackGroundImageOpacity(uint8_t opacity) {
  backGroundImageOpacity_ = opacity;
  updateBackGroundImageOpacity();
}

void Layout::updateBackGroundImageColor() {
  if (backGroundImage_) backGroundImage_->setColor(backGroundImageColor_);
}

void Layout::updateBackGroundImageOpacity() {
  if (backGroundImage_) backGroundImage_->setOpacity(backGroundImageOpacity_);
}

void Layout::updateBackGroundImageRGBA() {
  updateBackGroundImageColor();
  updateBackGroundImageOpacity();
}

// ---- background colour -------------------------------------------------------------------

void Layout::setBackGroundColorType(BackGroundColorType type) {
  if (colorType_ == type) return;
  // Takes the member by reference, so that it is null after the removal and the setters that test
  // it skip the layer.
  auto drop = [this](auto*& layer) {
    if (!layer) return;
    removeProtectedChild(layer, true);
    layer = nullptr;
  };
  // These tests still need the old type, so colorType_ changes after them. Coming from a type
  // without a layer, both calls find null and do nothing.
  if (colorType_ != BackGroundColorType::GRADIENT) drop(colorRender_);
  if (colorType_ != BackGroundColorType::SOLID) drop(gradientRender_);
  colorType_ = type;
  if (type == BackGroundColorType::SOLID) {
    colorRender_ = LayerColor::create();
    colorRender_->setContentSize(contentSize_);
    // A new layer starts from the stored values, so colour, opacity and direction may be set
    // before or after the type.
    colorRender_->setOpacity(cOpacity_);
    colorRender_->setColor(cColor_);
    addProtectedChild(colorRender_, -2, -1);
  } else if (type == BackGroundColorType::GRADIENT) {
    gradientRender_ = LayerGradient::create();
    gradientRender_->setContentSize(contentSize_);
    gradientRender_->setOpacity(cOpacity_);
    gradientRender_->setStartColor(gStartColor_);
    gradientRender_->setEndColor(gEndColor_);
    gradientRender_->setVector(alongVector_);
    addProtectedChild(gradientRender_, -2, -1);
  }
}

void Layout::setBackGroundColor(const Color3B& color) {
  cColor_ = color;
  if (colorRender_) colorRender_->setColor(color);
}

void Layout::setBackGroundColor(const Color3B& startColor, const Color3B& endColor) {
  gStartColor_ = startColor;
  if (gradientRender_) gradientRender_->setStartColor(startColor);
  gEndColor_ = endColor;
  if (gradientRender_) gradientRender_->setEndColor(endColor);
}

void Layout::setBackGroundColorOpacity(uint8_t opacity) {
  cOpacity_ = opacity;
  switch (colorType_) {
    // Used without a null test: setBackGroundColorType keeps colorType_ and the layers in step, so
    // SOLID implies colorRender_ and GRADIENT implies gradientRender_.
    case BackGroundColorType::SOLID: colorRender_->setOpacity(opacity); break;
    case BackGroundColorType::GRADIENT: gradientRender_->setOpacity(opacity); break;
    default: break;
  }
}

void Layout::setBackGroundColorVector(const Vec2& vector) {
  alongVector_ = vector;
  if (gradientRender_) gradientRender_->setVector(vector);
}

void Layout::setSolidBackGround(bool on, const Color3B& color, float opacity) {
  if (!on) {
    setBackGroundColorType(BackGroundColorType::NONE);
    return;
  }
  setBackGroundColor(color);
  setBackGroundColorType(BackGroundColorType::SOLID);
  // Expects an opacity from 0 to 1 and drops the fraction: 0.5 gives 127. A value outside that
  // range does not fit the byte, and the conversion is then undefined.
  setBackGroundColorOpacity(static_cast<uint8_t>(opacity * 255));
}

// ---- touches and cloning -----------------------------------------------------------------

bool Layout::interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) {
  // The start of a touch alone is tested. Later events of the same touch go through even when the
  // finger has left the container, so the widget sees the touch to its end.
  if (event == TouchEventType::BEGAN && touchHitCheck_) {
    const Vec2 location = touch->getLocation();
    // The plain state checks stand before the geometric ones, so a hidden or disabled container is
    // turned down without a hit test.
    if (!isVisible() || !isEnabled() || !isAncestorsEnabled() || !isAncestorsVisible(this) ||
        !isVisitableByVisitingCamera() || !hitTest(location) ||
        !isClippingParentContainsPoint(location))
      return false;
  }
  return Widget::interceptTouchEvent(event, sender, touch);
}

Widget* Layout::createCloneInstance() { return Layout::create(); }

void Layout::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<Layout*>(widget);
  if (!model) return;
  setBackGroundImageScale9Enabled(model->backGroundScale9Enabled_);
  // Follows the mode, so the image is loaded into a sprite that is already set to it. A model
  // without an image passes an empty name, which changes nothing.
  setBackGroundImage(model->backGroundImageFileName_, model->bgImageTexType_);
  setBackGroundImageCapInsets(model->backGroundImageCapInsets_);
  setBackGroundColorType(model->colorType_);
  setBackGroundColor(model->cColor_);
  setBackGroundColor(model->gStartColor_, model->gEndColor_);
  setBackGroundColorOpacity(model->cOpacity_);
  setBackGroundColorVector(model->alongVector_);
  setLayoutType(model->layoutType_);
  setClippingEnabled(model->clippingEnabled_);
  // The type may follow the enabled flag, because setClippingType switches clipping off and on
  // again and so leaves a stencil node exactly when the new type needs one.
  setClippingType(model->clippingType_);
  isInterceptTouch_ = model->isInterceptTouch_;
}

}  // namespace ui
}  // namespace ge
