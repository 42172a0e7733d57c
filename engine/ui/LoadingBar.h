#pragma once
#include <string>

#include "engine/ui/Widget.h"

namespace ge {

class SpriteFrame;

namespace ui {

class Scale9Sprite;

/// A progress bar revealing percent of its image from the left or the right edge: outside
/// nine-slice mode the image is cut, not squeezed; in nine-slice mode the slices are
/// stretched to the revealed width. Main thread only.
class LoadingBar : public Widget {
 public:
  enum class Direction { LEFT, RIGHT };

  static LoadingBar* create();
  static LoadingBar* create(const std::string& textureName, float percentage = 0);
  static LoadingBar* create(const std::string& textureName, TextureResType type,
                            float percentage = 0);
  /// The object factory's creator ("LoadingBar").
  static Ref* createInstance();

  std::string getDescription() const override { return "LoadingBar"; }
  void ignoreContentAdaptWithSize(bool ignore) override;
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override { return barRendererTextureSize_; }

  void setDirection(Direction direction);
  Direction getDirection() const { return direction_; }
  /// An empty name is ignored.
  void loadTexture(const std::string& texture, TextureResType type = TextureResType::LOCAL);
  void loadTexture(SpriteFrame* spriteFrame);
  /// Clamped to [0, 100]; applied when a bar length is known.
  void setPercent(float percent);
  float getPercent() const { return percent_; }
  void setScale9Enabled(bool enabled);
  bool isScale9Enabled() const { return scale9Enabled_; }
  /// Clamped to the texture (an axis wider than it collapses to 0).
  void setCapInsets(const Rect& capInsets);
  const Rect& getCapInsets() const { return capInsets_; }
  Scale9Sprite* getBarRenderer() const { return barRenderer_; }

 protected:
  LoadingBar();

  void onSizeChanged() override;
  void initRenderer() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void setupTexture();
  void handleSpriteFlipX();
  void barRendererScaleChangedWithSize();
  void updateProgressBar();
  void placeRenderer();

  Direction direction_ = Direction::LEFT;
  float percent_ = 100;
  float totalLength_ = 0;
  Scale9Sprite* barRenderer_ = nullptr;
  TextureResType renderBarTexType_ = TextureResType::LOCAL;
  Size barRendererTextureSize_;
  bool scale9Enabled_ = false;
  bool prevIgnoreSize_ = true;
  Rect capInsets_;
  bool barRendererAdaptDirty_ = true;
};

}  // namespace ui
}  // namespace ge
