/*
 * Fits a design resolution onto the window frame and converts viewports, scissor boxes and touches
 * between the two. updateDesignResolutionSize derives the scales and the viewport rectangle, and
 * the conversions depend on them, so it must run after a size or policy change. Touches go from
 * platform ids through a process-wide slot table to Touch objects, which are sent on as batched
 * events. A separate pool of host views has its own lock and shares no state with the rest.
 */
#include "engine/platform/GLView.h"

#include <GL/gl.h>

#include <cmath>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace ge {

namespace {

// Colour is 5, 6 and 5 bits with a 16-bit depth buffer and no alpha or stencil, until
// setGLContextAttrs replaces it.
GLContextAttrs s_glContextAttrs = {5, 6, 5, 0, 16, 0};

// The touch table outlives every view. An id is in s_touchIdToSlot exactly when its slot
// holds a live touch and its bit is set.
Touch* s_touches[GLView::kMaxTouches] = {};
// Bit i stands for slot i, so kMaxTouches must not exceed the number of bits here.
unsigned int s_usedSlots = 0;
std::map<intptr_t, int> s_touchIdToSlot;

// Picks the lowest clear bit and marks it at once: with slots 0, 1 and 3 in use it returns 2.
int takeFreeSlot() {
  for (int i = 0; i < GLView::kMaxTouches; ++i) {
    if (!(s_usedSlots & (1u << i))) {
      s_usedSlots |= 1u << i;
      return i;
    }
  }
  return -1;
}

// Single precision, widened to double, rounded by adding 0.5 and truncating.
GLint roundScissor(float v) { return static_cast<GLint>(static_cast<double>(v) + 0.5); }

}  // namespace

GLView::GLView() = default;

GLView::~GLView() = default;

void GLView::setGLContextAttrs(const GLContextAttrs& attrs) { s_glContextAttrs = attrs; }

GLContextAttrs GLView::getGLContextAttrs() { return s_glContextAttrs; }

// Resets the design size to the frame but leaves scales and viewport as they were; they change at
// the next updateDesignResolutionSize.
void GLView::setFrameSize(float width, float height) {
  screenSize_ = Size(width, height);
  designResolutionSize_ = Size(width, height);
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy) {
  if (width == 0.0f || height == 0.0f) return;
  designResolutionSize_.setSize(width, height);
  resolutionPolicy_ = policy;
  updateDesignResolutionSize();
}

void GLView::updateDesignResolutionSize() {
  // Written as a negated test so that NaN sizes return here too, before any division.
  if (!(screenSize_.width > 0 && screenSize_.height > 0 && designResolutionSize_.width > 0 &&
        designResolutionSize_.height > 0))
    return;
  scaleX_ = screenSize_.width / designResolutionSize_.width;
  scaleY_ = screenSize_.height / designResolutionSize_.height;
  switch (resolutionPolicy_) {
    case ResolutionPolicy::NO_BORDER:
      // A 1000 by 600 frame with a 400 by 300 design has scales 2.5 and 2. The larger gives a 1000
      // by 750 viewport at y -75, cropped above and below.
      scaleX_ = scaleY_ = std::fmax(scaleX_, scaleY_);
      break;
    case ResolutionPolicy::SHOW_ALL:
      // For the same sizes the smaller scale, 2, gives an 800 by 600 viewport at x 100, with bars
      // left and right.
      scaleX_ = scaleY_ = std::fmin(scaleX_, scaleY_);
      break;
    case ResolutionPolicy::FIXED_HEIGHT:
      scaleX_ = scaleY_;
      // The design width is replaced: 1000 / 2 gives 500. Repeating the update is stable, since
      // the scale comes from the height alone. Rounding up can make the viewport slightly wider
      // than the frame.
      designResolutionSize_.width = std::ceil(screenSize_.width / scaleX_);
      break;
    case ResolutionPolicy::FIXED_WIDTH:
      scaleY_ = scaleX_;
      designResolutionSize_.height = std::ceil(screenSize_.height / scaleY_);
      break;
    case ResolutionPolicy::EXACT_FIT:
    case ResolutionPolicy::UNSET:
      // Each axis keeps its own scale, so the design fills the frame and may be stretched.
      break;
  }
  const float viewPortW = designResolutionSize_.width * scaleX_;
  const float viewPortH = designResolutionSize_.height * scaleY_;
  viewPortRect_.setRect((screenSize_.width - viewPortW) * 0.5f,
                        (screenSize_.height - viewPortH) * 0.5f, viewPortW, viewPortH);
  if (Director::exists()) {
    Director* director = Director::getInstance();
    // The director is told only about the view it currently uses.
    if (director->getOpenGLView() == this) director->onDesignResolutionChanged();
  }
}

Size GLView::getVisibleSize() const {
  if (resolutionPolicy_ == ResolutionPolicy::NO_BORDER)
    return Size(screenSize_.width / scaleX_, screenSize_.height / scaleY_);
  return designResolutionSize_;
}

Vec2 GLView::getVisibleOrigin() const {
  // The cropped part is split evenly: with a 400 by 300 design at scale 2.5 on a 1000 by 600
  // frame, 240 units of height are visible, starting at y 30.
  if (resolutionPolicy_ == ResolutionPolicy::NO_BORDER)
    return Vec2((designResolutionSize_.width - screenSize_.width / scaleX_) * 0.5f,
                (designResolutionSize_.height - screenSize_.height / scaleY_) * 0.5f);
  return Vec2::ZERO;
}

Rect GLView::getVisibleRect() const { return Rect(getVisibleOrigin(), getVisibleSize()); }

void GLView::setViewPortInPoints(float x, float y, float w, float h) {
  const Rect viewport(x * scaleX_ + viewPortRect_.origin.x, y * scaleY_ + viewPortRect_.origin.y,
                      w * scaleX_, h * scaleY_);
  if (SceneServices* scenes = getSceneServices()) scenes->setDefaultViewport(viewport);
}

void GLView::setScissorInPoints(float x, float y, float w, float h) {
  // The origin is scaled and then shifted by the viewport offset, while the size is only scaled.
  // The call acts on the current OpenGL context.
  glScissor(roundScissor(x * scaleX_ + viewPortRect_.origin.x),
            roundScissor(y * scaleY_ + viewPortRect_.origin.y), roundScissor(w * scaleX_),
            roundScissor(h * scaleY_));
}

bool GLView::isScissorEnabled() { return glIsEnabled(GL_SCISSOR_TEST) != GL_FALSE; }

Rect GLView::getScissorRect() const {
  GLfloat box[4] = {0, 0, 0, 0};
  glGetFloatv(GL_SCISSOR_BOX, box);
  // Undoes setScissorInPoints by subtracting the offset before dividing, so the result matches
  // what was set except for the rounding to whole pixels.
  return Rect((box[0] - viewPortRect_.origin.x) / scaleX_, (box[1] - viewPortRect_.origin.y) / scaleY_,
              box[2] / scaleX_, box[3] / scaleY_);
}

std::vector<Touch*> GLView::getAllTouches() const {
  std::vector<Touch*> touches;
  for (int i = 0; i < kMaxTouches; ++i)
    if (s_usedSlots & (1u << i)) touches.push_back(s_touches[i]);
  return touches;
}

void GLView::handleTouchesBegin(int num, intptr_t ids[], float xs[], float ys[]) {
  if (!getEventDispatcher()) return;
  std::vector<Touch*> event;
  for (int i = 0; i < num; ++i) {
    // An id that is already down keeps its touch; a repeated begin is ignored.
    if (s_touchIdToSlot.count(ids[i])) continue;
    const int slot = takeFreeSlot();
    if (slot < 0) continue;   // all slots in use: the touch is dropped
    Touch* touch = new Touch();
    s_touches[slot] = touch;
    // The touch carries its slot number, not the platform id. With offset 100 and scale 2, a frame
    // x of 500 becomes 200.
    touch->setTouchInfo(slot, (xs[i] - viewPortRect_.origin.x) / scaleX_,
                        (ys[i] - viewPortRect_.origin.y) / scaleY_);
    s_touchIdToSlot[ids[i]] = slot;
    event.push_back(touch);
  }
  // Sent once after the loop, so listeners calling getAllTouches already see the whole batch.
  dispatchTouches(TouchPhase::BEGAN, event);
}

void GLView::handleTouchesMove(int num, intptr_t ids[], float xs[], float ys[]) {
  std::vector<Touch*> event;
  for (int i = 0; i < num; ++i) {
    auto it = s_touchIdToSlot.find(ids[i]);
    // Covers ids that were dropped for lack of a slot or have already ended.
    if (it == s_touchIdToSlot.end()) continue;
    Touch* touch = s_touches[it->second];
    touch->setTouchInfo(it->second, (xs[i] - viewPortRect_.origin.x) / scaleX_,
                        (ys[i] - viewPortRect_.origin.y) / scaleY_);
    event.push_back(touch);
  }
  dispatchTouches(TouchPhase::MOVED, event);
}

void GLView::handleTouchesOfEndOrCancel(TouchPhase phase, int num, intptr_t ids[], float xs[],
                                        float ys[]) {
  std::vector<Touch*> event;
  for (int i = 0; i < num; ++i) {
    auto it = s_touchIdToSlot.find(ids[i]);
    if (it == s_touchIdToSlot.end()) continue;
    const int slot = it->second;
    Touch* touch = s_touches[slot];
    touch->setTouchInfo(slot, (xs[i] - viewPortRect_.origin.x) / scaleX_,
                        (ys[i] - viewPortRect_.origin.y) / scaleY_);
    event.push_back(touch);
    // The slot is freed before dispatch, so listeners no longer find this touch in getAllTouches.
    // Erasing the id also keeps a duplicate in the same batch from releasing the touch twice.
    s_touches[slot] = nullptr;
    s_usedSlots &= ~(1u << slot);
    s_touchIdToSlot.erase(it);
  }
  dispatchTouches(phase, event);
  // Gives up the table's reference only after listeners have used the touches; this happens even
  // when there is no dispatcher.
  for (Touch* touch : event) touch->release();
}

void GLView::dispatchTouches(TouchPhase phase, const std::vector<Touch*>& touches) {
  EventDispatcher* dispatcher = getEventDispatcher();
  if (touches.empty() || !dispatcher) return;
  EventTouch event;
  // The cast requires TouchPhase and EventTouch::EventCode to keep the same numeric values.
  event.setEventCode(static_cast<EventTouch::EventCode>(phase));
  event.setTouches(touches);
  // The event lives on this stack frame, so a listener must not keep its address.
  dispatcher->dispatchEvent(&event);
}

void GLView::handleTouchesEnd(int num, intptr_t ids[], float xs[], float ys[]) {
  handleTouchesOfEndOrCancel(TouchPhase::ENDED, num, ids, xs, ys);
}

void GLView::handleTouchesCancel(int num, intptr_t ids[], float xs[], float ys[]) {
  handleTouchesOfEndOrCancel(TouchPhase::CANCELLED, num, ids, xs, ys);
}

void GLView::addHostView(void* view) {
  std::lock_guard<std::recursive_mutex> lock(hostViewMutex_);
  hostViews_.push_back({view, true});
}

// Finding and marking happen under one lock, so two threads cannot take the same entry.
void* GLView::takeHostView() {
  std::lock_guard<std::recursive_mutex> lock(hostViewMutex_);
  for (HostViewEntry& entry : hostViews_) {
    if (entry.free) {
      entry.free = false;
      return entry.view;
    }
  }
  return nullptr;
}

void GLView::returnHostView(void* view) {
  std::lock_guard<std::recursive_mutex> lock(hostViewMutex_);
  for (HostViewEntry& entry : hostViews_) {
    if (entry.view == view) {
      // The entry keeps its place: with A and B taken from A, B, C, returning A makes it the next
      // one handed out, ahead of C.
      entry.free = true;
      return;
    }
  }
}

}  // namespace ge
