/*
 * Implements full-window nodes that turn input events into virtual handler calls, and builds on
 * them a coloured rectangle, a gradient and a switcher between layers. Each input switch creates a
 * listener whose lambdas call back into the layer, and the destructor unregisters it. For the
 * coloured layers, updateColor fills the corner colours and setContentSize the corner positions;
 * draw transforms the corners and queues a command, and onDraw issues the GL calls from those
 * member arrays. The switcher holds a reference to its layers and has the shown one as a child.
 */
#include "engine/2d/Layer.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "engine/2d/SceneGraph.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerAcceleration.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

namespace {

// Common tail of the create functions: an autoreleased object, or null when its init failed. The
// delete bypasses the reference count, so a failed init must not leave the object retained
// elsewhere.
template <class T>
T* finishCreate(T* object, bool ok) {
  if (!ok) {
    delete object;
    return nullptr;
  }
  object->autorelease();
  return object;
}

std::string describe(const char* format, int tag) {
  char text[96];
  std::snprintf(text, sizeof text, format, tag);
  return text;
}

}  // namespace

// ---- Layer ------------------------------------------------------------------------------

Layer::Layer() {
  ignoreAnchorPointForPosition_ = true;
  setAnchorPoint(Vec2(0.5f, 0.5f));
}

// The lambdas in the listeners hold a bare this, so one left registered would call into a
// destroyed layer.
Layer::~Layer() {
  if (eventDispatcher_) {
    if (touchListener_) eventDispatcher_->removeEventListener(touchListener_);
    if (accelerationListener_) eventDispatcher_->removeEventListener(accelerationListener_);
    if (keyboardListener_) eventDispatcher_->removeEventListener(keyboardListener_);
  }
}

Layer* Layer::create() {
  Layer* layer = new Layer();
  return finishCreate(layer, layer->init());
}

bool Layer::init() {
  setContentSize(director_->getWinSize());
  return true;
}

std::string Layer::getDescription() const { return describe("<Layer | Tag = %d>", tag_); }

// Asking for the state already set returns at once, so a different fixedPriority takes effect only
// after disabling first. touchMode_ and swallowsTouches_ are read while the listener is built,
// which is why their setters register anew.
void Layer::setTouchEnabled(bool enabled, int fixedPriority) {
  if (enabled == touchEnabled_) return;
  touchEnabled_ = enabled;
  if (!enabled) {
    if (eventDispatcher_ && touchListener_) eventDispatcher_->removeEventListener(touchListener_);
    // The layer does not retain the listener, so the pointer is dropped together with the
    // registration.
    touchListener_ = nullptr;
    return;
  }
  if (touchListener_ || !eventDispatcher_) return;
  if (touchMode_ == 1) {
    EventListenerTouchOneByOne* listener = EventListenerTouchOneByOne::create();
    listener->setSwallowTouches(swallowsTouches_);
    listener->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
    listener->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
    listener->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
    listener->onTouchCancelled = [this](Touch* t, Event* e) { onTouchCancelled(t, e); };
    touchListener_ = listener;
  } else {
    EventListenerTouchAllAtOnce* listener = EventListenerTouchAllAtOnce::create();
    listener->onTouchesBegan = [this](const std::vector<Touch*>& t, Event* e) {
      onTouchesBegan(t, e);
    };
    listener->onTouchesMoved = [this](const std::vector<Touch*>& t, Event* e) {
      onTouchesMoved(t, e);
    };
    listener->onTouchesEnded = [this](const std::vector<Touch*>& t, Event* e) {
      onTouchesEnded(t, e);
    };
    listener->onTouchesCancelled = [this](const std::vector<Touch*>& t, Event* e) {
      onTouchesCancelled(t, e);
    };
    touchListener_ = listener;
  }
  if (fixedPriority != 0)
    eventDispatcher_->addEventListenerWithFixedPriority(touchListener_, fixedPriority);
  else
    eventDispatcher_->addEventListenerWithSceneGraphPriority(touchListener_, this);
}

void Layer::setTouchMode(int mode) {
  if (touchMode_ == mode) return;
  touchMode_ = mode;
  // The two modes use different listener classes, so an enabled layer needs a new listener. Both
  // calls are required, as setTouchEnabled(true) alone would return early. The 0 registers the new
  // one with the scene graph, whatever priority was used before.
  if (touchEnabled_) {
    setTouchEnabled(false, 0);
    setTouchEnabled(true, 0);
  }
}

void Layer::setSwallowsTouches(bool swallows) {
  if (swallowsTouches_ == swallows) return;
  swallowsTouches_ = swallows;
  if (touchEnabled_) {
    setTouchEnabled(false, 0);
    setTouchEnabled(true, 0);
  }
}

void Layer::setAccelerometerEnabled(bool enabled) {
  if (enabled == accelerometerEnabled_) return;
  accelerometerEnabled_ = enabled;
  // The device is switched even when there is no dispatcher to register a listener with.
  Device::setAccelerometerEnabled(enabled);
  if (eventDispatcher_ && accelerationListener_)
    eventDispatcher_->removeEventListener(accelerationListener_);
  accelerationListener_ = nullptr;
  if (enabled && eventDispatcher_) {
    accelerationListener_ = EventListenerAcceleration::create(
        [this](Acceleration* a, Event* e) { onAcceleration(a, e); });
    eventDispatcher_->addEventListenerWithSceneGraphPriority(accelerationListener_, this);
  }
}

void Layer::setKeyboardEnabled(bool enabled) {
  if (enabled == keyboardEnabled_) return;
  keyboardEnabled_ = enabled;
  if (eventDispatcher_ && keyboardListener_)
    eventDispatcher_->removeEventListener(keyboardListener_);
  keyboardListener_ = nullptr;
  if (enabled && eventDispatcher_) {
    EventListenerKeyboard* listener = EventListenerKeyboard::create();
    listener->onKeyPressed = [this](EventKeyboard::KeyCode k, Event* e) { onKeyPressed(k, e); };
    listener->onKeyReleased = [this](EventKeyboard::KeyCode k, Event* e) { onKeyReleased(k, e); };
    keyboardListener_ = listener;
    eventDispatcher_->addEventListenerWithSceneGraphPriority(listener, this);
  }
}

// ---- LayerColor -------------------------------------------------------------------------

LayerColor::LayerColor() : blendFunc_{GL_ONE, GL_ONE_MINUS_SRC_ALPHA} {}

LayerColor* LayerColor::create() {
  LayerColor* layer = new LayerColor();
  return finishCreate(layer, layer->init());
}

LayerColor* LayerColor::create(const Color4B& color, float width, float height) {
  LayerColor* layer = new LayerColor();
  return finishCreate(layer, layer->initWithColor(color, width, height));
}

LayerColor* LayerColor::create(const Color4B& color) {
  LayerColor* layer = new LayerColor();
  return finishCreate(layer, layer->initWithColor(color));
}

bool LayerColor::init() {
  const Size& s = director_->getWinSize();
  return initWithColor(Color4B(0, 0, 0, 0), s.width, s.height);
}

bool LayerColor::initWithColor(const Color4B& color) {
  const Size& s = director_->getWinSize();
  return initWithColor(color, s.width, s.height);
}

// Layer::init is called by its qualified name because a plain init() would reach the override,
// which calls initWithColor again without end. updateColor and setContentSize are virtual, so a
// subclass must set the fields its overrides read before calling this.
bool LayerColor::initWithColor(const Color4B& color, float w, float h) {
  if (!Layer::init()) return false;
  // Replaces the blend from the constructor: updateColor stores colours that are not multiplied by
  // alpha, so the blend has to do it.
  blendFunc_ = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
  displayedColor_ = realColor_ = Color3B(color.r, color.g, color.b);
  displayedOpacity_ = realOpacity_ = color.a;
  // setContentSize does not write corner 0, the y of corner 1 or the x of corner 2; they keep the
  // zero set here.
  for (Vec2& v : squareVertices_) v = Vec2(0, 0);
  updateColor();
  setContentSize(Size(w, h));
  useColorProgram();
  return true;
}

void LayerColor::useColorProgram() {
  GLProgram* program = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionColor_noMVP]);
  if (program) setGLProgramState(GLProgramState::getOrCreateWithGLProgram(program));
}

std::string LayerColor::getDescription() const {
  return describe("<LayerColor | Tag = %d>", tag_);
}

// The corner order is the one the triangle strip in onDraw needs. A size of 200 by 100 gives (0,
// 0), (200, 0), (0, 100), (200, 100).
void LayerColor::setContentSize(const Size& size) {
  squareVertices_[1].x = size.width;
  squareVertices_[2].y = size.height;
  squareVertices_[3] = Vec2(size.width, size.height);
  Layer::setContentSize(size);
}

void LayerColor::changeWidth(float w) { setContentSize(Size(w, contentSize_.height)); }
void LayerColor::changeHeight(float h) { setContentSize(Size(contentSize_.width, h)); }
void LayerColor::changeWidthAndHeight(float w, float h) { setContentSize(Size(w, h)); }

void LayerColor::updateColor() {
  const Color4F c(displayedColor_.r / 255.0f, displayedColor_.g / 255.0f,
                  displayedColor_.b / 255.0f, displayedOpacity_ / 255.0f);
  for (Color4F& corner : squareColors_) corner = c;
}

void LayerColor::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  // A layer made before any GL context had no program to take: it takes it now.
  if (!glProgramState_) useColorProgram();
  customCommand_.init(globalZOrder_, transform, flags);
  // The function captures this, not a copy of the corners, so the layer must live until the
  // command has run.
  customCommand_.func = [this, transform, flags]() { onDraw(transform, flags); };
  if (renderer) renderer->addCommand(&customCommand_);
  // The corners are filled after the command is queued, so it must not run before this loop ends.
  // They go into a member array because onDraw hands its address to GL once draw has returned.
  for (int i = 0; i < 4; ++i) {
    Vec4 p;
    modelViewTransform_.transformVector(
        Vec4(squareVertices_[i].x, squareVertices_[i].y, positionZ_, 1.0f), &p);
    noMVPVertices_[i] = Vec3(p.x / p.w, p.y / p.w, p.z / p.w);
  }
}

void LayerColor::onDraw(const Mat4& transform, uint32_t) {
  GLProgram* program = getGLProgram();
  if (!program) return;  // no program: nothing can be drawn
  program->use();
  program->setUniformsForBuiltins(transform);
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_COLOR));
  // With no buffer bound, the pointers below are addresses in client memory; with one bound, GL
  // would take them as offsets into it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 0,
                        noMVPVertices_);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_FLOAT, GL_FALSE, 0, squareColors_);
  // Opaque corners under a blend by the source's alpha give the source itself: drawn
  // without blending, which a software rasteriser would otherwise do for every pixel.
  bool opaque = blendFunc_.dst == GL_ONE_MINUS_SRC_ALPHA &&
                (blendFunc_.src == GL_SRC_ALPHA || blendFunc_.src == GL_ONE);
  // One corner below full alpha keeps blending on: alpha 254 gives 0.996 and fails the test.
  for (const Color4F& corner : squareColors_) opaque = opaque && corner.a >= 1.0f;
  if (opaque)
    GL::blendFunc(GL_ONE, GL_ZERO);
  else
    GL::blendFunc(blendFunc_.src, blendFunc_.dst);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (Renderer* renderer = getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(4);
  }
}

// ---- LayerGradient ----------------------------------------------------------------------

LayerGradient* LayerGradient::create() {
  LayerGradient* layer = new LayerGradient();
  return finishCreate(layer, layer->init());
}

LayerGradient* LayerGradient::create(const Color4B& start, const Color4B& end) {
  LayerGradient* layer = new LayerGradient();
  return finishCreate(layer, layer->initWithColor(start, end));
}

LayerGradient* LayerGradient::create(const Color4B& start, const Color4B& end, const Vec2& v) {
  LayerGradient* layer = new LayerGradient();
  return finishCreate(layer, layer->initWithColor(start, end, v));
}

bool LayerGradient::init() {
  return initWithColor(Color4B(0, 0, 0, 255), Color4B(0, 0, 0, 255), Vec2(0, -1));
}

bool LayerGradient::initWithColor(const Color4B& start, const Color4B& end) {
  return initWithColor(start, end, Vec2(0, -1));
}

// The gradient fields are set before the base init because that calls the virtual updateColor,
// which reads them. The start alpha goes to startOpacity_ and the node gets 255, so the node
// opacity stays a separate factor over both ends.
bool LayerGradient::initWithColor(const Color4B& start, const Color4B& end, const Vec2& v) {
  endColor_ = Color3B(end.r, end.g, end.b);
  endOpacity_ = end.a;
  startOpacity_ = start.a;
  alongVector_ = v;
  compressedInterpolation_ = true;
  return LayerColor::initWithColor(Color4B(start.r, start.g, start.b, 255));
}

std::string LayerGradient::getDescription() const {
  return describe("<LayerGradient | Tag = %d>", tag_);
}

// Gives each corner a weight t along the direction, 1 for the start colour and 0 for the end
// colour. With the default (0, -1), compressed, u becomes (0, -1.414): the bottom corners get
// (1.414 - 1.414) / 2.828 = 0 and the top ones 2.828 / 2.828 = 1, so the start colour is at the
// top.
void LayerGradient::updateColor() {
  LayerColor::updateColor();
  const float h = std::sqrt(alongVector_.x * alongVector_.x + alongVector_.y * alongVector_.y);
  // A zero vector has no direction and would divide by zero; the corners keep the flat colour the
  // base call just wrote.
  if (h == 0) return;
  Vec2 u(alongVector_.x / h, alongVector_.y / h);
  if (compressedInterpolation_) {
    // Stretches u until |x| + |y| is the square root of 2, so the extreme corners reach 0 and 1.
    // Uncompressed, (0, -1) gives only 0.146 and 0.854, and neither pure colour appears. For a
    // diagonal such as (1, 1), k is already 1.
    const float k = 1.4142135f / (std::fabs(u.x) + std::fabs(u.y));
    u = Vec2(u.x * k, u.y * k);
  }
  const float o = displayedOpacity_ / 255.0f;
  const Color4F s(displayedColor_.r / 255.0f, displayedColor_.g / 255.0f,
                  displayedColor_.b / 255.0f, startOpacity_ * o / 255.0f);
  const Color4F e(endColor_.r / 255.0f, endColor_.g / 255.0f, endColor_.b / 255.0f,
                  endOpacity_ * o / 255.0f);
  constexpr float c = 1.4142135f, d = 2.828427f;
  const float t[4] = {(c + u.x + u.y) / d, (c - u.x + u.y) / d, (c + u.x - u.y) / d,
                      (c - u.x - u.y) / d};
  for (int i = 0; i < 4; ++i) {
    squareColors_[i] = Color4F(e.r + (s.r - e.r) * t[i], e.g + (s.g - e.g) * t[i],
                               e.b + (s.b - e.b) * t[i], e.a + (s.a - e.a) * t[i]);
  }
}

// Drawing reads only squareColors_, so this and the setters below refresh them at once.
void LayerGradient::setEndColor(const Color3B& color) {
  endColor_ = color;
  updateColor();
}

void LayerGradient::setStartOpacity(uint8_t opacity) {
  startOpacity_ = opacity;
  updateColor();
}

void LayerGradient::setEndOpacity(uint8_t opacity) {
  endOpacity_ = opacity;
  updateColor();
}

void LayerGradient::setVector(const Vec2& v) {
  alongVector_ = v;
  updateColor();
}

void LayerGradient::setCompressedInterpolation(bool compress) {
  compressedInterpolation_ = compress;
  updateColor();
}

// ---- LayerMultiplex ---------------------------------------------------------------------

LayerMultiplex::~LayerMultiplex() {
  // Each non-null entry holds one reference taken when it was added. Hidden layers are not
  // children, so their cleanup is called here; null entries were already released by
  // switchToAndReleaseMe.
  for (Layer* layer : layers_) {
    if (!layer) continue;
    layer->cleanup();
    layer->release();
  }
}

LayerMultiplex* LayerMultiplex::create() {
  LayerMultiplex* layer = new LayerMultiplex();
  return finishCreate(layer, layer->init());
}

LayerMultiplex* LayerMultiplex::create(Layer* first, ...) {
  va_list args;
  va_start(args, first);
  LayerMultiplex* layer = new LayerMultiplex();
  const bool ok = layer->initWithLayers(first, args);
  va_end(args);
  return finishCreate(layer, ok);
}

LayerMultiplex* LayerMultiplex::createWithLayer(Layer* layer) { return create(layer, nullptr); }

LayerMultiplex* LayerMultiplex::createWithArray(const Vector<Layer*>& layers) {
  LayerMultiplex* layer = new LayerMultiplex();
  return finishCreate(layer, layer->initWithArray(layers));
}

bool LayerMultiplex::init() {
  if (!Layer::init()) return false;
  enabledLayer_ = 0;
  return true;
}

bool LayerMultiplex::initWithLayers(Layer* layer, va_list params) {
  if (!Layer::init() || layer == nullptr) return false;
  layers_.reserve(5);
  for (Layer* l = layer; l != nullptr; l = va_arg(params, Layer*)) {
    l->retain();
    layers_.push_back(l);
  }
  enabledLayer_ = 0;
  addChild(layers_[0]);
  return true;
}

bool LayerMultiplex::initWithArray(const Vector<Layer*>& layers) {
  if (!Layer::init() || layers.empty()) return false;
  layers_.reserve(static_cast<size_t>(layers.size()));
  for (Layer* l : layers) {
    l->retain();
    layers_.push_back(l);
  }
  enabledLayer_ = 0;
  addChild(layers_[0]);
  return true;
}

void LayerMultiplex::addLayer(Layer* layer) {
  if (!layer) return;
  // The layer is only stored; it appears once switchTo gets its index, the size of layers_ before
  // this call.
  layer->retain();
  layers_.push_back(layer);
}

void LayerMultiplex::switchTo(int n) {
  if (n < 0 || static_cast<size_t>(n) >= layers_.size() || layers_[n] == nullptr) {
    log("LayerMultiplex::switchTo: no layer %d", n);
    return;
  }
  // The removed layer keeps the reference held in layers_, so it can be shown again. Passing the
  // index already shown removes that layer with cleanup and adds it back.
  if (enabledLayer_ < layers_.size() && layers_[enabledLayer_])
    removeChild(layers_[enabledLayer_], true);
  enabledLayer_ = static_cast<unsigned int>(n);
  addChild(layers_[n]);
}

void LayerMultiplex::switchToAndReleaseMe(int n) {
  if (n < 0 || static_cast<size_t>(n) >= layers_.size() || layers_[n] == nullptr ||
      static_cast<unsigned int>(n) == enabledLayer_) {
    log("LayerMultiplex::switchToAndReleaseMe: no other layer %d", n);
    return;
  }
  if (enabledLayer_ < layers_.size() && layers_[enabledLayer_]) {
    removeChild(layers_[enabledLayer_], true);
    // Release follows removeChild because it may drop the last reference. The entry is nulled
    // rather than erased so that the other indexes stay valid: releasing layer 0 of three leaves 1
    // and 2 where they were.
    layers_[enabledLayer_]->release();
    layers_[enabledLayer_] = nullptr;
  }
  enabledLayer_ = static_cast<unsigned int>(n);
  addChild(layers_[n]);
}

std::string LayerMultiplex::getDescription() const {
  char text[96];
  std::snprintf(text, sizeof text, "<LayerMultiplex | Tag = %d, Layers = %d", tag_,
                static_cast<int>(children_.size()));
  return text;
}

}  // namespace ge
