#pragma once
#include <functional>
#include <string>

#include "engine/ui/Widget.h"

namespace ge {

class Sprite;
class SpriteFrame;

namespace ui {

class Scale9Sprite;

/// A horizontal slider: a track and a fill growing from the left (nine-slice sprites) and
/// a ball (three plain sprites). The value runs from 0 to a maximum. The ball does not
/// jump to the touch: dragging moves the value by the distance dragged relative to the
/// track length, each move reported as its own event. Main thread only.
class Slider : public Widget {
 public:
  enum class EventType { PERCENT_CHANGED, BALL_DOWN, BALL_UP, BALL_CANCELED };
  using ccSliderCallback = std::function<void(Ref*, EventType)>;
  using SEL_SlidPercentChangedEvent = void (Ref::*)(Ref*, int);

  static Slider* create();
  static Slider* create(const std::string& barTextureName, const std::string& normalBallTextureName,
                        TextureResType resType = TextureResType::LOCAL);
  /// The object factory's creator ("Slider").
  static Ref* createInstance();
  ~Slider() override;

  std::string getDescription() const override { return "Slider"; }
  bool init() override { return Widget::init(); }
  bool onTouchBegan(Touch* touch, Event* event) override;
  void onTouchMoved(Touch* touch, Event* event) override;
  void onTouchEnded(Touch* touch, Event* event) override;
  void onTouchCancelled(Touch* touch, Event* event) override;
  void ignoreContentAdaptWithSize(bool ignore) override;
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;

  /// An empty name changes nothing.
  void loadBarTexture(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadBarTexture(SpriteFrame* frame);
  void loadProgressBarTexture(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadProgressBarTexture(SpriteFrame* frame);
  void loadSlidBallTextures(const std::string& normal, const std::string& pressed,
                            const std::string& disabled, TextureResType type = TextureResType::LOCAL);
  void loadSlidBallTextureNormal(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadSlidBallTexturePressed(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadSlidBallTextureDisabled(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadSlidBallTextureNormal(SpriteFrame* frame);
  void loadSlidBallTexturePressed(SpriteFrame* frame);
  void loadSlidBallTextureDisabled(SpriteFrame* frame);

  void setScale9Enabled(bool enabled);
  bool isScale9Enabled() const { return scale9Enabled_; }
  /// Each rectangle is clamped to its image (an axis wider than it collapses to 0).
  void setCapInsets(const Rect& capInsets);
  void setCapInsetsBarRenderer(const Rect& capInsets);
  void setCapInsetProgressBarRenderer(const Rect& capInsets);
  const Rect& getCapInsetsBarRenderer() const { return capInsetsBarRenderer_; }
  const Rect& getCapInsetsProgressBarRenderer() const { return capInsetsProgressBarRenderer_; }

  /// Clamped to [0, max percent]; moves the ball and the fill, fires nothing.
  void setPercent(float percent);
  float getPercent() const { return percent_; }
  /// Does not move the ball or clamp the value.
  void setMaxPercent(float percent) { maxPercent_ = percent; }
  float getMaxPercent() const { return maxPercent_; }
  /// The value at a world point (not clamped); 0 without a track length.
  float getPercentWithBallPos(const Vec2& worldPoint) const;
  void setZoomScale(float scale) { zoomScale_ = scale; }
  float getZoomScale() const { return zoomScale_; }
  void addEventListener(const ccSliderCallback& callback) { eventCallback_ = callback; }
  void addEventListener(Ref* target, SEL_SlidPercentChangedEvent selector) {
    sliderEventListener_ = target;
    sliderEventSelector_ = selector;
  }

  Node* getSlidBallRenderer() const { return slidBallRenderer_; }
  Sprite* getSlidBallNormalRenderer() const { return slidBallNormalRenderer_; }
  Scale9Sprite* getProgressBarRenderer() const { return progressBarRenderer_; }

 protected:
  Slider();

  void onSizeChanged() override;
  void initRenderer() override;
  void onPressStateChangedToNormal() override;
  void onPressStateChangedToPressed() override;
  void onPressStateChangedToDisabled() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void setupBarTexture();
  void setupProgressBarTexture();
  void barRendererScaleChangedWithSize();
  void progressBarRendererScaleChangedWithSize();
  void percentChangedEvent(EventType event);

  Scale9Sprite* barRenderer_ = nullptr;
  Scale9Sprite* progressBarRenderer_ = nullptr;
  Size barTextureSize_;
  Size progressBarTextureSize_;
  Sprite* slidBallNormalRenderer_ = nullptr;
  Sprite* slidBallPressedRenderer_ = nullptr;
  Sprite* slidBallDisabledRenderer_ = nullptr;
  Node* slidBallRenderer_ = nullptr;
  float barLength_ = 0;
  float percent_ = 0;
  float maxPercent_ = 100;
  bool scale9Enabled_ = false;
  bool prevIgnoreSize_ = true;
  float zoomScale_ = 0.1f;
  float sliderBallNormalTextureScaleX_ = 1.0f;
  float sliderBallNormalTextureScaleY_ = 1.0f;
  bool isSliderBallPressedTextureLoaded_ = false;
  bool isSliderBallDisabledTexturedLoaded_ = false;
  Rect capInsetsBarRenderer_;
  Rect capInsetsProgressBarRenderer_;
  Ref* sliderEventListener_ = nullptr;
  SEL_SlidPercentChangedEvent sliderEventSelector_ = nullptr;
  ccSliderCallback eventCallback_;
  TextureResType barTexType_ = TextureResType::LOCAL;
  TextureResType progressBarTexType_ = TextureResType::LOCAL;
  TextureResType ballNTexType_ = TextureResType::LOCAL;
  TextureResType ballPTexType_ = TextureResType::LOCAL;
  TextureResType ballDTexType_ = TextureResType::LOCAL;
  bool barRendererAdaptDirty_ = true;
  bool progressBarRendererDirty_ = true;
};

}  // namespace ui
}  // namespace ge
