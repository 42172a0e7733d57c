#pragma once
#include "engine/2d/ProtectedNode.h"
#include "engine/ui/ScrollView.h"

namespace ge {

class Sprite;

namespace ui {

/// The thin rounded indicator of a scroll view: its length shows the visible fraction of
/// the content, its place the scroll position; it shrinks while the content is pulled
/// past an edge and fades out after scrolling stops. Drawn from two tiny white images
/// built into the program, tinted by the node's colour and opacity. The node keeps zero
/// size; the bar runs up from its position (a horizontal bar is the same node turned by
/// 90 degrees, so it runs to the right).
///
/// Threads: main thread only. The owning scroll view feeds it and owns it (a protected
/// child); the parent pointer is not retained.
class ScrollViewBar : public ProtectedNode {
 public:
  static constexpr float kBodyWidth = 12;

  /// A new autoreleased bar for parent's vertical or horizontal axis; null on failure.
  static ScrollViewBar* create(ScrollView* parent, ScrollView::Direction direction);

  void onEnter() override;
  void update(float dt) override;
  /// The configured opacity of the shown bar; the displayed one follows the fade.
  uint8_t getOpacity() const override { return opacity_; }
  void setOpacity(uint8_t opacity) override { opacity_ = opacity; }
  bool init() override;

  /// Called after every move of the parent's inner container.
  virtual void onScrolled(const Vec2& outOfBoundary);

  /// (distance of the bar's axis from the edge it runs along, space kept at each end),
  /// as (x, y) for a vertical bar and (y, x) for a horizontal one. Applies at the next
  /// onScrolled.
  void setPositionFromCorner(const Vec2& corner);
  Vec2 getPositionFromCorner() const;
  /// Width in points (12 by default); the caps scale with it.
  void setWidth(float width);
  float getWidth() const;
  /// Shows the bar at the configured opacity whichever the flag.
  void setAutoHideEnabled(bool enabled);
  bool isAutoHideEnabled() const { return autoHideEnabled_; }
  void setAutoHideTime(float seconds) { autoHideTime_ = seconds; }
  float getAutoHideTime() const { return autoHideTime_; }
  /// A touch is down on the view: the fade pauses.
  void onTouchBegan();
  /// The touch ended: a fade under way starts over.
  void onTouchEnded();

  /// The built-in images as PNG files: the 12 x 6 half circle and the 12 x 1 body.
  static const char* TEST_halfCircleBase64();
  static const char* TEST_bodyBase64();

 protected:
  ScrollViewBar(ScrollView* parent, ScrollView::Direction direction);

 private:
  float calculateLength(float inner, float view, float oob) const;
  Vec2 calculatePosition(float inner, float view, float pos, float oob, float length) const;
  void updateLength(float length);
  void processAutoHide(float dt);

  ScrollView* parent_;
  ScrollView::Direction direction_;
  Sprite* upperHalfCircle_ = nullptr;
  Sprite* lowerHalfCircle_ = nullptr;
  Sprite* body_ = nullptr;
  uint8_t opacity_ = 102;
  float marginFromBoundary_ = 20;
  float marginForLength_ = 20;
  bool touching_ = false;
  bool autoHideEnabled_ = true;
  float autoHideTime_ = 0.2f;
  float autoHideRemainingTime_ = 0;
};

}  // namespace ui
}  // namespace ge
