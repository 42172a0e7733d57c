#pragma once
#include <string>

#include "engine/2d/LabelTypes.h"
#include "engine/ui/Widget.h"

namespace ge {

class Label;
class SpriteFrame;

namespace ui {

class Scale9Sprite;

/// The push button: one of three images (normal, pressed, disabled), each a nine-slice
/// sprite, with an optional title label above them. Without a pressed image the normal
/// image grows by the zoom scale while pressed; with one and the pressed action on, the
/// pressed image and the title grow over 0.05 s. The images are stretched to the button
/// lazily before the next draw. Takes touches from creation on. Main thread only.
class Button : public Widget {
 public:
  enum class FontType { SYSTEM, TTF, BMFONT };

  static Button* create();
  static Button* create(const std::string& normalImage, const std::string& selectedImage = "",
                        const std::string& disableImage = "",
                        TextureResType texType = TextureResType::LOCAL);
  /// The object factory's creator ("Button").
  static Ref* createInstance();
  ~Button() override;

  std::string getDescription() const override { return "Button"; }
  bool init() override;
  virtual bool init(const std::string& normalImage, const std::string& selectedImage = "",
                    const std::string& disableImage = "",
                    TextureResType texType = TextureResType::LOCAL);
  void ignoreContentAdaptWithSize(bool ignore) override;
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;
  virtual void setScale9Enabled(bool enabled);
  bool isScale9Enabled() const { return scale9Enabled_; }
  virtual Size getNormalTextureSize() const { return normalTextureSize_; }
  /// The larger of the title's and the normal image's extents.
  virtual Size getNormalSize() const;

  void loadTextures(const std::string& normal, const std::string& selected,
                    const std::string& disabled, TextureResType texType = TextureResType::LOCAL);
  /// An empty name changes nothing.
  void loadTextureNormal(const std::string& normal, TextureResType texType = TextureResType::LOCAL);
  void loadTexturePressed(const std::string& selected, TextureResType texType = TextureResType::LOCAL);
  void loadTextureDisabled(const std::string& disabled, TextureResType texType = TextureResType::LOCAL);
  void loadTextureNormal(SpriteFrame* frame);
  void loadTexturePressed(SpriteFrame* frame);
  void loadTextureDisabled(SpriteFrame* frame);

  /// Each rectangle is clamped to its texture (an axis wider than it collapses to 0).
  void setCapInsets(const Rect& capInsets);
  void setCapInsetsNormalRenderer(const Rect& capInsets);
  void setCapInsetsPressedRenderer(const Rect& capInsets);
  void setCapInsetsDisabledRenderer(const Rect& capInsets);
  const Rect& getCapInsetsNormalRenderer() const { return capInsetsNormal_; }
  const Rect& getCapInsetsPressedRenderer() const { return capInsetsPressed_; }
  const Rect& getCapInsetsDisabledRenderer() const { return capInsetsDisabled_; }

  void setPressedActionEnabled(bool enabled) { pressedActionEnabled_ = enabled; }
  void setZoomScale(float scale) { zoomScale_ = scale; }
  float getZoomScale() const { return zoomScale_; }

  void setTitleText(const std::string& text);
  std::string getTitleText() const;
  /// Stored as a whole number of points.
  void setTitleFontSize(float size);
  float getTitleFontSize() const { return static_cast<float>(fontSize_); }
  /// An existing file: a bitmap font when its name holds ".fnt" (any case), else TrueType;
  /// otherwise a system font of that name.
  void setTitleFontName(const std::string& fontName);
  std::string getTitleFontName() const;
  void setTitleColor(const Color3B& color);
  Color3B getTitleColor() const;
  void setTitleAlignment(TextHAlignment hAlignment);
  void setTitleAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment);
  Label* getTitleRenderer() const { return titleRenderer_; }

  Scale9Sprite* getRendererNormal() const { return buttonNormalRenderer_; }
  Scale9Sprite* getRendererClicked() const { return buttonClickedRenderer_; }
  Scale9Sprite* getRendererDisabled() const { return buttonDisabledRenderer_; }

 protected:
  Button();

  void onSizeChanged() override;
  void initRenderer() override;
  void onPressStateChangedToNormal() override;
  void onPressStateChangedToPressed() override;
  void onPressStateChangedToDisabled() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void createTitleRenderer();
  void ensureTitle();
  void updateContentSize();
  void setupNormalTexture();
  void setupPressedTexture();
  void setupDisabledTexture();
  /// Stretches one renderer to the content size; scaleX/scaleY (may be null) keep the
  /// scale given by plain stretching.
  void stretchRenderer(Scale9Sprite* renderer, const Size& textureSize, float* scaleX,
                       float* scaleY, bool resetScaleFirst);

  Scale9Sprite* buttonNormalRenderer_ = nullptr;
  Scale9Sprite* buttonClickedRenderer_ = nullptr;
  Scale9Sprite* buttonDisabledRenderer_ = nullptr;
  Label* titleRenderer_ = nullptr;
  float zoomScale_ = 0.1f;
  bool prevIgnoreSize_ = true;
  bool scale9Enabled_ = false;
  bool pressedActionEnabled_ = false;
  Rect capInsetsNormal_, capInsetsPressed_, capInsetsDisabled_;
  Size normalTextureSize_, pressedTextureSize_, disabledTextureSize_;
  float normalTextureScaleXInSize_ = 1, normalTextureScaleYInSize_ = 1;
  float pressedTextureScaleXInSize_ = 1, pressedTextureScaleYInSize_ = 1;
  bool normalTextureLoaded_ = false, pressedTextureLoaded_ = false, disabledTextureLoaded_ = false;
  bool normalTextureAdaptDirty_ = true, pressedTextureAdaptDirty_ = true,
       disabledTextureAdaptDirty_ = true;
  int fontSize_ = 10;
  FontType type_ = FontType::SYSTEM;
};

}  // namespace ui
}  // namespace ge
