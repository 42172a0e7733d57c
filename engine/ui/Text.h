#pragma once
#include <string>

#include "engine/2d/LabelTypes.h"
#include "engine/math/Color.h"
#include "engine/ui/Widget.h"

namespace ge {

class Label;

namespace ui {

/// The text widget: one label, with a TrueType font when the font name names an existing
/// file and a system font otherwise. With ignore size on its size follows the label;
/// with it off the label is laid out in the widget's area and scaled to fill it. With
/// touch scale change on, the label grows by 0.5 while pressed. Main thread only.
class Text : public Widget {
 public:
  enum class Type { SYSTEM, TTF };

  static Text* create();
  static Text* create(const std::string& textContent, const std::string& fontName, float fontSize);
  static Text* create(const std::string& textContent, int fontSize, const std::string& fontName);
  /// The object factory's creator ("Text").
  static Ref* createInstance();

  std::string getDescription() const override { return "Label"; }
  bool init() override { return Widget::init(); }
  virtual bool init(const std::string& textContent, const std::string& fontName, float fontSize);
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;
  /// The natural size of the text, laid out without an area.
  virtual Size getAutoRenderSize();

  void setString(const std::string& text);
  const std::string& getString() const;
  int getStringLength() const;
  void setFontName(const std::string& name);
  const std::string& getFontName() const { return fontName_; }
  void setFontSize(float size);
  float getFontSize() const { return fontSize_; }
  Type getType() const { return type_; }
  void setTextAreaSize(const Size& size);
  Size getTextAreaSize() const;
  void setTextHorizontalAlignment(TextHAlignment alignment);
  TextHAlignment getTextHorizontalAlignment() const;
  void setTextVerticalAlignment(TextVAlignment alignment);
  TextVAlignment getTextVerticalAlignment() const;
  void setTextColor(const Color4B& color);
  const Color4B& getTextColor() const;
  void setTouchScaleChangeEnabled(bool enabled) { touchScaleChangeEnabled_ = enabled; }
  bool isTouchScaleChangeEnabled() const { return touchScaleChangeEnabled_; }
  /// The content size is not updated.
  void enableShadow(const Color4B& shadowColor = Color4B(0, 0, 0, 255),
                    const Size& offset = Size(2, -2), int blurRadius = 0);
  void enableOutline(const Color4B& outlineColor, int outlineSize = -1);
  /// TrueType fonts only.
  void enableGlow(const Color4B& glowColor);
  void disableEffect();
  void disableEffect(LabelEffect effect);
  Label* getLabelRenderer() const { return labelRenderer_; }

 protected:
  Text();

  void onSizeChanged() override;
  void initRenderer() override;
  void onPressStateChangedToNormal() override;
  void onPressStateChangedToPressed() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void updateContentSizeWithLabel();
  void labelScaleChangedWithSize();

  bool touchScaleChangeEnabled_ = false;
  float normalScaleValueX_ = 1.0f;
  float normalScaleValueY_ = 1.0f;
  std::string fontName_ = "Thonburi";
  float fontSize_ = 10;
  float onSelectedScaleOffset_ = 0.5f;
  Label* labelRenderer_ = nullptr;
  bool labelRendererAdaptDirty_ = true;
  Type type_ = Type::SYSTEM;
};

}  // namespace ui
}  // namespace ge
