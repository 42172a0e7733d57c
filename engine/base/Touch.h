#pragma once

#include <cstdint>

#include "engine/base/Ref.h"
#include "engine/math/Vec2.h"

namespace ge {

/// How touches convert points between view and GL coordinates: the director's view.
/// Main thread only.
class TouchView {
 public:
  virtual ~TouchView() = default;
  virtual Vec2 convertToGL(const Vec2& viewPoint) const = 0;
  virtual Vec2 convertToUI(const Vec2& glPoint) const = 0;
};

/// One finger (or the mouse while its left button is held). Points are view
/// coordinates: design units, origin at the top left of the viewport, y down.
/// The GL view creates, owns and releases touches; events and listeners hold
/// plain pointers. Main thread only.
class Touch : public Ref {
 public:
  Touch();
  ~Touch() override;

  /// previous = point; point = (x, y); a new touch gets start = previous =
  /// point. Records the last touch time.
  void setTouchInfo(int id, float x, float y);
  int getID() const { return id_; }

  // In GL coordinates.
  Vec2 getLocation() const;
  Vec2 getPreviousLocation() const;
  Vec2 getStartLocation() const;
  Vec2 getDelta() const;
  /// Moves the point to a GL location; the previous and start points stay.
  void setLocation(const Vec2& glPoint);

  // The stored view points.
  Vec2 getLocationInView() const { return point_; }
  Vec2 getPreviousLocationInView() const { return prevPoint_; }
  Vec2 getStartLocationInView() const { return startPoint_; }

  /// Microseconds since the Unix epoch of the last touch update; before the
  /// first touch it is set to now on the first call.
  static int64_t getLastTouchTime();

  /// Registers the view the locations convert through (not owned); while none is
  /// registered, view and GL points are the same. Null unregisters it.
  static void setView(const TouchView* view);

 private:
  int id_ = 0;
  bool startPointCaptured_ = false;
  Vec2 startPoint_;
  Vec2 point_;
  Vec2 prevPoint_;
};

}  // namespace ge
