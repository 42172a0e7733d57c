#pragma once

#include "engine/2d/Sprite.h"

namespace KyUI {

/// A progress bar: a red bar, 22 points wide before scaling, anchored at its left end,
/// that grows with the fraction done. Main thread only.
class KyProgress : public ge::Sprite {
 public:
  static constexpr int kBarWidth = 22;

  /// @return an autoreleased bar, or null on failure.
  static KyProgress* create();
  /// The bar's length at 100 % and its height; the height applies at once.
  void setSize(float fullWidth, float height);
  /// The fraction done, 0 to 1 (clamped): the bar is fraction x full width long.
  void setPercent(float fraction);
  float getFullWidth() const { return fullWidth_; }

 protected:
  KyProgress() = default;

 private:
  float fullWidth_ = kBarWidth;
};

}  // namespace KyUI
