/*
 * Keeps a touch's start, previous and current points in view coordinates and converts them to GL
 * coordinates on request. The registered view and the last touch time are shared by all touches,
 * so changing the view also changes the locations that existing touches report.
 */
#include "engine/base/Touch.h"

#include <sys/time.h>

namespace ge {

namespace {

int64_t s_lastTouchTime = 0;

const TouchView* s_view = nullptr;

Vec2 toGL(const Vec2& point) { return s_view ? s_view->convertToGL(point) : point; }
Vec2 toUI(const Vec2& point) { return s_view ? s_view->convertToUI(point) : point; }

int64_t nowMicroseconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

Touch::Touch() = default;

Touch::~Touch() = default;

void Touch::setTouchInfo(int id, float x, float y) {
  id_ = id;
  prevPoint_ = point_;
  point_.set(x, y);
  if (!startPointCaptured_) {
    startPoint_ = point_;
    startPointCaptured_ = true;
    // Replaces the default point copied above, so a new touch starts with a zero delta.
    prevPoint_ = point_;
  }
  s_lastTouchTime = nowMicroseconds();
}

Vec2 Touch::getLocation() const { return toGL(point_); }

Vec2 Touch::getPreviousLocation() const { return toGL(prevPoint_); }

Vec2 Touch::getStartLocation() const { return toGL(startPoint_); }

// Subtracts the converted points, so the delta follows the GL axes.
Vec2 Touch::getDelta() const { return getLocation() - getPreviousLocation(); }

void Touch::setLocation(const Vec2& glPoint) { point_ = toUI(glPoint); }

int64_t Touch::getLastTouchTime() {
  if (s_lastTouchTime == 0) s_lastTouchTime = nowMicroseconds();
  return s_lastTouchTime;
}

void Touch::setView(const TouchView* view) { s_view = view; }

}  // namespace ge
