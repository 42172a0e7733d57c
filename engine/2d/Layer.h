#pragma once
#include <cstdarg>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/base/EventKeyboard.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class Acceleration;
class EventListener;

/// A node that covers the window and can receive touches, keys and acceleration through
/// listeners its switches register; the handlers are virtual. Main thread only.
class Layer : public Node {
 public:
  static Layer* create();
  ~Layer() override;

  std::string getDescription() const override;
  bool init() override;

  virtual bool geTouchBegan(Touch*, Event*) { return false; }
  virtual void geTouchMoved(Touch*, Event*) {}
  virtual void geTouchEnded(Touch*, Event*) {}
  virtual void geTouchCancelled(Touch*, Event*) {}
  virtual void geTouchesBegan(const std::vector<Touch*>&, Event*) {}
  virtual void geTouchesMoved(const std::vector<Touch*>&, Event*) {}
  virtual void geTouchesEnded(const std::vector<Touch*>&, Event*) {}
  virtual void geTouchesCancelled(const std::vector<Touch*>&, Event*) {}
  virtual bool onTouchBegan(Touch*, Event*) { return true; }
  virtual void onTouchMoved(Touch*, Event*) {}
  virtual void onTouchEnded(Touch*, Event*) {}
  virtual void onTouchCancelled(Touch*, Event*) {}
  virtual void onTouchesBegan(const std::vector<Touch*>&, Event*) {}
  virtual void onTouchesMoved(const std::vector<Touch*>&, Event*) {}
  virtual void onTouchesEnded(const std::vector<Touch*>&, Event*) {}
  virtual void onTouchesCancelled(const std::vector<Touch*>&, Event*) {}
  virtual void didAccelerate(Acceleration*) {}
  virtual void onAcceleration(Acceleration*, Event*) {}
  virtual void registerWithTouchDispatcher() {}
  /// 0: all touches at once; 1: one by one.
  virtual void setTouchMode(int mode);
  virtual int getTouchMode() const { return touchMode_; }
  virtual void setSwallowsTouches(bool swallows);
  virtual bool isSwallowsTouches() const { return swallowsTouches_; }
  virtual bool isAccelerometerEnabled() const { return accelerometerEnabled_; }
  virtual void setAccelerometerEnabled(bool enabled);
  virtual void setAccelerometerInterval(float) {}
  virtual bool isKeyboardEnabled() const { return keyboardEnabled_; }
  virtual void setKeyboardEnabled(bool enabled);
  virtual void keyPressed(int) {}
  virtual void keyReleased(int) {}
  virtual void onKeyPressed(EventKeyboard::KeyCode, Event*) {}
  virtual void onKeyReleased(EventKeyboard::KeyCode, Event*) {}
  virtual bool isKeypadEnabled() const { return keyboardEnabled_; }
  virtual void setKeypadEnabled(bool enabled) { setKeyboardEnabled(enabled); }
  virtual void keyBackClicked() {}
  virtual void keyMenuClicked() {}

  /// A fixed priority other than 0 registers with that priority, 0 with the scene graph.
  void setTouchEnabled(bool enabled, int fixedPriority = 0);
  bool isTouchEnabled() const { return touchEnabled_; }
  EventListener* getTouchListener() const { return touchListener_; }

 protected:
  Layer();

  bool touchEnabled_ = false;
  bool accelerometerEnabled_ = false;
  bool keyboardEnabled_ = false;
  EventListener* touchListener_ = nullptr;
  EventListener* keyboardListener_ = nullptr;
  EventListener* accelerationListener_ = nullptr;
  int touchMode_ = 0;
  bool swallowsTouches_ = true;
};

/// A rectangle of one colour (or four corner colours), drawn with one custom command from
/// client memory, corners transformed on the processor.
class LayerColor : public Layer {
 public:
  static LayerColor* create();
  static LayerColor* create(const Color4B& color, float width, float height);
  static LayerColor* create(const Color4B& color);
  ~LayerColor() override = default;

  std::string getDescription() const override;
  void setContentSize(const Size& size) override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  bool init() override;
  void updateColor() override;
  virtual const BlendFunc& getBlendFunc() const { return blendFunc_; }
  virtual void setBlendFunc(const BlendFunc& blendFunc) { blendFunc_ = blendFunc; }

  bool initWithColor(const Color4B& color, float width, float height);
  bool initWithColor(const Color4B& color);
  void changeWidth(float w);
  void changeHeight(float h);
  void changeWidthAndHeight(float w, float h);
  /// Corner colours: bottom-left, bottom-right, top-left, top-right.
  const Color4F* getSquareColors() const { return squareColors_; }
  const Vec2* getSquareVertices() const { return squareVertices_; }

 protected:
  LayerColor();
  void onDraw(const Mat4& transform, uint32_t flags);
  void useColorProgram();

  BlendFunc blendFunc_;
  Vec2 squareVertices_[4];
  Color4F squareColors_[4];
  CustomCommand customCommand_;
  Vec3 noMVPVertices_[4];
};

/// A colour layer whose corners run from the node colour (start) to an end colour along a
/// direction.
class LayerGradient : public LayerColor {
 public:
  static LayerGradient* create();
  static LayerGradient* create(const Color4B& start, const Color4B& end);
  static LayerGradient* create(const Color4B& start, const Color4B& end, const Vec2& v);
  ~LayerGradient() override = default;

  std::string getDescription() const override;
  bool init() override;
  void updateColor() override;

  bool initWithColor(const Color4B& start, const Color4B& end);
  bool initWithColor(const Color4B& start, const Color4B& end, const Vec2& v);
  void setStartColor(const Color3B& color) { setColor(color); }
  const Color3B& getStartColor() const { return realColor_; }
  void setEndColor(const Color3B& color);
  const Color3B& getEndColor() const { return endColor_; }
  void setStartOpacity(uint8_t opacity);
  uint8_t getStartOpacity() const { return startOpacity_; }
  void setEndOpacity(uint8_t opacity);
  uint8_t getEndOpacity() const { return endOpacity_; }
  void setVector(const Vec2& v);
  const Vec2& getVector() const { return alongVector_; }
  void setCompressedInterpolation(bool compress);
  bool isCompressedInterpolation() const { return compressedInterpolation_; }

 protected:
  LayerGradient() = default;

  Color3B endColor_{0, 0, 0};
  uint8_t startOpacity_ = 255;
  uint8_t endOpacity_ = 255;
  Vec2 alongVector_{0, -1};
  bool compressedInterpolation_ = true;
};

/// Holds several layers and shows one of them as its only child.
class LayerMultiplex : public Layer {
 public:
  static LayerMultiplex* create();
  /// A null-terminated list of layers; the first must not be null.
  static LayerMultiplex* create(Layer* layer, ...);
  static LayerMultiplex* createWithLayer(Layer* layer);
  static LayerMultiplex* createWithArray(const Vector<Layer*>& layers);
  ~LayerMultiplex() override;

  std::string getDescription() const override;
  bool init() override;
  bool initWithLayers(Layer* layer, va_list params);
  bool initWithArray(const Vector<Layer*>& layers);
  void addLayer(Layer* layer);
  /// Shows layers[n]; ignored (logged) when n is out of range or the entry was released.
  void switchTo(int n);
  /// Like switchTo, and releases the layer shown before (its entry stays empty).
  void switchToAndReleaseMe(int n);

 protected:
  LayerMultiplex() = default;

  unsigned int enabledLayer_ = 0;
  std::vector<Layer*> layers_;  // retained; an entry is null once released
};

}  // namespace ge
