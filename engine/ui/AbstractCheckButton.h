#pragma once
#include <string>

#include "engine/ui/Widget.h"

namespace ge {

class Sprite;
class SpriteFrame;

namespace ui {

/// The base of two-state buttons, drawn from five plain sprites: the box, the box while
/// pressed, the check mark (shown while selected), the box and the check mark while
/// disabled. The box decides the widget's size; each sprite is stretched to the widget by
/// its own size, lazily before the next draw. Derived classes say what a change of state
/// does. Takes touches from creation on. Main thread only.
class AbstractCheckButton : public Widget {
 public:
  ~AbstractCheckButton() override;

  bool init() override;
  virtual bool init(const std::string& backGround, const std::string& backGroundSelected,
                    const std::string& cross, const std::string& backGroundDisabled,
                    const std::string& frontCrossDisabled,
                    TextureResType texType = TextureResType::LOCAL);
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;

  void loadTextures(const std::string& backGround, const std::string& backGroundSelected,
                    const std::string& cross, const std::string& backGroundDisabled,
                    const std::string& frontCrossDisabled,
                    TextureResType texType = TextureResType::LOCAL);
  /// An empty name changes nothing.
  void loadTextureBackGround(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadTextureBackGroundSelected(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadTextureFrontCross(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadTextureBackGroundDisabled(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadTextureFrontCrossDisabled(const std::string& name, TextureResType type = TextureResType::LOCAL);
  void loadTextureBackGround(SpriteFrame* frame);
  void loadTextureBackGroundSelected(SpriteFrame* frame);
  void loadTextureFrontCross(SpriteFrame* frame);
  void loadTextureBackGroundDisabled(SpriteFrame* frame);
  void loadTextureFrontCrossDisabled(SpriteFrame* frame);

  /// Shows or hides the check mark; fires nothing.
  void setSelected(bool selected);
  bool isSelected() const { return isSelected_; }
  void setZoomScale(float scale) { zoomScale_ = scale; }
  float getZoomScale() const { return zoomScale_; }

  Sprite* getRendererBackground() const { return backGroundBoxRenderer_; }
  Sprite* getRendererFrontCross() const { return frontCrossRenderer_; }
  Sprite* getRendererFrontCrossDisabled() const { return frontCrossDisabledRenderer_; }

 protected:
  AbstractCheckButton();

  void onSizeChanged() override;
  void initRenderer() override;
  void onPressStateChangedToNormal() override;
  void onPressStateChangedToPressed() override;
  void onPressStateChangedToDisabled() override;
  void adaptRenderers() override;
  void copySpecialProperties(Widget* model) override;
  virtual void dispatchSelectChangedEvent(bool selected) = 0;

  /// Loads a name or a frame into one sprite and marks it for stretching.
  void loadInto(Sprite* sprite, const std::string& name, TextureResType type, bool* dirty);
  void loadFrameInto(Sprite* sprite, SpriteFrame* frame, bool* dirty);
  /// Stretches one sprite to the content size by its own size.
  void stretch(Sprite* sprite, bool keepScale);

  Sprite* backGroundBoxRenderer_ = nullptr;
  Sprite* backGroundSelectedBoxRenderer_ = nullptr;
  Sprite* frontCrossRenderer_ = nullptr;
  Sprite* backGroundBoxDisabledRenderer_ = nullptr;
  Sprite* frontCrossDisabledRenderer_ = nullptr;
  bool isSelected_ = true;
  bool isBackgroundSelectedTextureLoaded_ = false;
  bool isBackgroundDisabledTextureLoaded_ = false;
  bool isFrontCrossDisabledTextureLoaded_ = false;
  TextureResType backGroundTexType_ = TextureResType::LOCAL;
  TextureResType backGroundSelectedTexType_ = TextureResType::LOCAL;
  TextureResType frontCrossTexType_ = TextureResType::LOCAL;
  TextureResType backGroundDisabledTexType_ = TextureResType::LOCAL;
  TextureResType frontCrossDisabledTexType_ = TextureResType::LOCAL;
  float zoomScale_ = 0.1f;
  float backgroundTextureScaleX_ = 1.0f;
  float backgroundTextureScaleY_ = 1.0f;
  bool backGroundBoxRendererAdaptDirty_ = true;
  bool backGroundSelectedBoxRendererAdaptDirty_ = true;
  bool frontCrossRendererAdaptDirty_ = true;
  bool backGroundBoxDisabledRendererAdaptDirty_ = true;
  bool frontCrossDisabledRendererAdaptDirty_ = true;
};

}  // namespace ui
}  // namespace ge
