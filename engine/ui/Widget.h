#pragma once
#include <functional>
#include <map>
#include <string>

#include "engine/2d/ProtectedNode.h"
#include "engine/base/EventKeyboard.h"
#include "engine/ui/LayoutParameter.h"

namespace ge {

class Camera;
class EventListenerKeyboard;
class EventListenerTouchOneByOne;
class GLProgramState;

namespace ui {

class LayoutComponent;

/// Legacy touch selector: target->*selector(sender, Widget::TouchEventType as int).
using SEL_TouchEvent = void (Ref::*)(Ref*, int);
#define toucheventselector(_SELECTOR) (ge::ui::SEL_TouchEvent)(&_SELECTOR)

/// The base of every control: one single-touch listener per widget with a hit test that
/// honours visibility and enabled state up the tree and every clipping container above,
/// a pressed look, each touch phase handed up to the widget ancestors (which may refuse a
/// began touch or take a drag over), four kinds of callback; an optional keyboard
/// listener; size and position absolute or as a fraction of the parent (or driven by a
/// layout component); flipping by negative scale; layout parameters by kind; cloning.
///
/// Threads: main thread only. Touch and key events arrive from the event dispatcher
/// during the frame; callbacks may remove the widget from the tree (it is kept alive
/// until the callback returns).
class Widget : public ProtectedNode, public LayoutParameterProtocol {
 public:
  enum class PositionType { ABSOLUTE, PERCENT };
  enum class SizeType { ABSOLUTE, PERCENT };
  enum class TouchEventType { BEGAN, MOVED, ENDED, CANCELED };
  enum class TextureResType { LOCAL = 0, PLIST = 1 };
  enum class BrightStyle { NONE = -1, NORMAL, HIGHLIGHT };

  using ccWidgetTouchCallback = std::function<void(Ref*, TouchEventType)>;
  using ccWidgetClickCallback = std::function<void(Ref*)>;
  using ccWidgetEventCallback = std::function<void(Ref*, int)>;

  /// A new autoreleased widget, or null when init fails.
  static Widget* create();
  ~Widget() override;

  // Node.
  std::string getDescription() const override { return "Widget"; }
  void setScaleX(float scaleX) override;
  float getScaleX() const override;
  void setScaleY(float scaleY) override;
  float getScaleY() const override;
  void setScale(float scale) override;
  float getScale() const override { return getScaleX(); }
  void setScale(float scaleX, float scaleY) override;
  using ProtectedNode::setPosition;
  void setPosition(const Vec2& pos) override;
  void setContentSize(const Size& contentSize) override;
  void onEnter() override;
  void onExit() override;
  using ProtectedNode::visit;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  bool init() override;

  // Widget.
  virtual void setEnabled(bool enabled);
  virtual void setTouchEnabled(bool enabled);
  /// The listener is held by the event dispatcher only.
  virtual void setKeyboardEnabled(bool enabled);
  /// Stores the layout loader's event callback; controls with events of their own fire it.
  virtual void addStudioEventListener(const ccWidgetEventCallback& callback);
  virtual void setFlippedX(bool flippedX);
  virtual bool isFlippedX() const { return flippedX_; }
  virtual void setFlippedY(bool flippedY);
  virtual bool isFlippedY() const { return flippedY_; }
  virtual void setSize(const Size& size) { setContentSize(size); }
  virtual void setSizePercent(const Vec2& percent);
  virtual Size getLayoutSize() { return contentSize_; }
  virtual bool onTouchBegan(Touch* touch, Event* event);
  virtual void onTouchMoved(Touch* touch, Event* event);
  virtual void onTouchEnded(Touch* touch, Event* event);
  virtual void onTouchCancelled(Touch* touch, Event* event);
  virtual void onKeyPressed(EventKeyboard::KeyCode, Event*) {}
  virtual void onKeyReleased(EventKeyboard::KeyCode, Event*) {}
  /// The parameter of the current type; null when there is none.
  LayoutParameter* getLayoutParameter() const override;
  virtual void ignoreContentAdaptWithSize(bool ignore);
  virtual Node* getVirtualRenderer() { return this; }
  virtual Size getVirtualRendererSize() const { return contentSize_; }
  /// Seen by every widget ancestor for each phase of a descendant's touch; the base hands
  /// it on up. A false answer to BEGAN makes the touched widget decline the touch.
  virtual bool interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch);

  bool isEnabled() const { return enabled_; }
  bool isBright() const { return bright_; }
  bool isTouchEnabled() const { return touchEnabled_; }
  bool isHighlighted() const { return highlight_; }
  bool isIgnoreContentAdaptWithSize() const { return ignoreSize_; }
  bool isUnifySizeEnabled() const { return unifySize_; }
  void setUnifySizeEnabled(bool enable) { unifySize_ = enable; }
  bool isLayoutComponentEnabled() const { return usingLayoutComponent_; }
  void setLayoutComponentEnabled(bool enable) { usingLayoutComponent_ = enable; }
  bool isPropagateTouchEvents() const { return propagateTouchEvents_; }
  void setPropagateTouchEvents(bool propagate) { propagateTouchEvents_ = propagate; }
  SizeType getSizeType() const { return sizeType_; }
  void setSizeType(SizeType type);
  PositionType getPositionType() const { return positionType_; }
  void setPositionType(PositionType type);
  const Size& getCustomSize() const { return customSize_; }
  const Size& getSize() const { return contentSize_; }
  int getActionTag() const { return actionTag_; }
  void setActionTag(int tag) { actionTag_ = tag; }
  const Vec2& getTouchBeganPosition() const { return touchBeganPosition_; }
  const Vec2& getTouchMovePosition() const { return touchMovePosition_; }
  const Vec2& getTouchEndPosition() const { return touchEndPosition_; }
  bool isAffectedByClipping() const { return affectByClipping_; }

  void setBright(bool bright);
  void setBrightStyle(BrightStyle style);
  BrightStyle getBrightStyle() const { return brightStyle_; }
  void setHighlighted(bool highlight);
  void setSwallowTouches(bool swallow);
  bool isSwallowTouches() const;
  const Vec2& getSizePercent();
  const Vec2& getPositionPercent();
  void setPositionPercent(const Vec2& percent);
  Vec2 getWorldPosition() const;
  float getLeftBoundary() const;
  float getBottomBoundary() const;
  float getRightBoundary() const;
  float getTopBoundary() const;
  Widget* getWidgetParent();
  static Widget* getAncestorWidget(Node* node);
  static bool isAncestorsVisible(Node* node);
  bool isAncestorsEnabled();
  /// Stores (retains) the parameter under its type, replacing one of that type; that
  /// type becomes current. Null is ignored.
  void setLayoutParameter(LayoutParameter* parameter);
  LayoutParameter* getLayoutParameter(LayoutParameter::Type type) const;
  void addTouchEventListener(const ccWidgetTouchCallback& callback);
  void addTouchEventListener(Ref* target, SEL_TouchEvent selector);
  void addClickEventListener(const ccWidgetClickCallback& callback);
  void updateSizeAndPosition();
  void updateSizeAndPosition(const Size& parentSize);
  void updateContentSizeWithTextureSize(const Size& size);
  void updateChildrenDisplayedRGBA();
  /// The "__ui_layout" component, made and added on first use.
  LayoutComponent* getOrCreateLayoutComponent();
  /// A new autoreleased deep copy (properties, layout parameters, widget children).
  Widget* clone();
  void copyProperties(Widget* model);
  bool isClippingParentContainsPoint(const Vec2& point);
  /// Hands the phase to the nearest widget ancestor; true without one.
  bool propagateTouchEvent(TouchEventType event, Widget* sender, Touch* touch);

  /// Program states of the normal and the grey (disabled) look of image controls.
  static GLProgramState* getNormalGLProgramState();
  static GLProgramState* getGrayGLProgramState();

  void setCallbackName(const std::string& name) { callbackName_ = name; }
  const std::string& getCallbackName() const { return callbackName_; }
  void setCallbackType(const std::string& type) { callbackType_ = type; }
  const std::string& getCallbackType() const { return callbackType_; }

  void setHitCamera(const Camera* camera) { hittedByCamera_ = camera; }
  const Camera* getHitCamera() const { return hittedByCamera_; }
  bool isHit() const { return hitted_; }

 protected:
  Widget();

  virtual void onSizeChanged();
  virtual void initRenderer() {}
  virtual void onPressStateChangedToNormal() {}
  virtual void onPressStateChangedToPressed() {}
  virtual void onPressStateChangedToDisabled() {}
  virtual void releaseUpEvent();
  virtual void cancelUpEvent();
  /// Called before each draw.
  virtual void adaptRenderers() {}
  virtual Widget* createCloneInstance();
  virtual void copySpecialProperties(Widget*) {}
  virtual void copyClonedWidgetChildren(Widget* model);

  /// setPosition without marking the descendants' transforms dirty, for a container
  /// whose visit hands them the change itself.
  void setPositionKeepingDescendants(const Vec2& pos);
  void pushDownEvent();
  void moveEvent();
  /// For controls with a nine-slice mode: turning it on stops ignoring the content size
  /// (the old flag goes to *prevIgnoreSize), turning it off restores the old flag.
  void ignoreSizeForScale9(bool scale9Enabled, bool* prevIgnoreSize);
  /// ignoreContentAdaptWithSize of such controls: a request to ignore while nine-slice
  /// mode is on is dropped; otherwise the flag is applied and remembered.
  void ignoreSizeUnlessScale9(bool ignore, bool scale9Enabled, bool* prevIgnoreSize);
  /// The content size of the widget parent, else of the scene-graph parent; zero without.
  Size parentSize() const;
  void applyHighlightLook(bool highlight);
  void fireTouch(TouchEventType type, bool click);

  bool usingLayoutComponent_ = false;
  bool unifySize_ = false;
  bool enabled_ = true;
  bool bright_ = true;
  bool touchEnabled_ = false;
  bool highlight_ = false;
  bool affectByClipping_ = false;
  bool ignoreSize_ = false;
  bool propagateTouchEvents_ = true;
  BrightStyle brightStyle_ = BrightStyle::NONE;
  SizeType sizeType_ = SizeType::ABSOLUTE;
  PositionType positionType_ = PositionType::ABSOLUTE;
  int actionTag_ = 0;
  Size customSize_;
  Vec2 sizePercent_;
  Vec2 positionPercent_;
  bool hitted_ = false;
  const Camera* hittedByCamera_ = nullptr;
  EventListenerTouchOneByOne* touchListener_ = nullptr;
  Vec2 touchBeganPosition_;
  Vec2 touchMovePosition_;
  Vec2 touchEndPosition_;
  EventListenerKeyboard* keyboardListener_ = nullptr;
  bool keyboardEnabled_ = false;
  bool flippedX_ = false;
  bool flippedY_ = false;
  std::map<int, LayoutParameter*> layoutParameterDictionary_;
  LayoutParameter::Type layoutParameterType_ = LayoutParameter::Type::NONE;
  Ref* touchEventListener_ = nullptr;
  SEL_TouchEvent touchEventSelector_ = nullptr;
  ccWidgetTouchCallback touchEventCallback_;
  ccWidgetClickCallback clickEventListener_;
  ccWidgetEventCallback ccEventCallback_;
  std::string callbackType_;
  std::string callbackName_;
};

}  // namespace ui
}  // namespace ge
