#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"
#include "engine/ui/Widget.h"
#include "public/kyui/UIControlBase.h"

namespace ge {
class Node;
class Touch;
}  // namespace ge

namespace KyUI {

class UIScrollViewBase;

/// One element of a rich text: a run of text, a picture or any node. Its renderer is
/// made when a rich text takes it (a custom node's renderer is the node, retained here).
class KyRichElement : public ge::Ref {
 public:
  enum Type { kTypeText = 0, kTypeImage = 1, kTypeCustom = 2 };

  ~KyRichElement() override;

  ge::Node* getRenderer() const { return renderer_; }
  int getType() const { return type_; }
  int getTag() const { return tag_; }
  const ge::Color3B& getColor() const { return color_; }
  uint8_t getOpacity() const { return opacity_; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

 protected:
  friend class KyRichText;
  explicit KyRichElement(int type) : type_(type) {}
  bool init(int tag, const ge::Color3B& color, uint8_t opacity);

  ge::Node* renderer_ = nullptr;
  std::string name_ = "test";
  const int type_;
  int tag_ = 0;
  ge::Color3B color_;
  uint8_t opacity_ = 255;
  int extra_ = 0;
};

class KyRichElementText : public KyRichElement {
 public:
  /// @param fontName [in] a font file, or a system font name when no such file exists.
  static KyRichElementText* create(int tag, const std::string& text, const std::string& fontName,
                                   const ge::Color3B& color, uint8_t opacity, float fontSize);
  bool init(int tag, const ge::Color3B& color, uint8_t opacity, const std::string& text,
            const std::string& fontName, float fontSize);

  const std::string& getText() const { return text_; }
  const std::string& getFontName() const { return fontName_; }
  float getFontSize() const { return fontSize_; }

 protected:
  friend class KyRichText;
  KyRichElementText() : KyRichElement(kTypeText) {}

  std::string text_;
  std::string fontName_;
  float fontSize_ = 0;
};

class KyRichElementImage : public KyRichElement {
 public:
  static KyRichElementImage* create(int tag, const std::string& filePath,
                                    const ge::Color3B& color, uint8_t opacity);
  bool init(int tag, const ge::Color3B& color, uint8_t opacity, const std::string& filePath);

  const std::string& getFilePath() const { return filePath_; }

 protected:
  KyRichElementImage() : KyRichElement(kTypeImage) {}

  std::string filePath_;
  ge::Rect textureRect_;  // stays zero
};

class KyRichElementCustomNode : public KyRichElement {
 public:
  /// Retains the node (released with the element).
  static KyRichElementCustomNode* create(int tag, ge::Node* node, const ge::Color3B& color,
                                         uint8_t opacity);
  bool init(int tag, const ge::Color3B& color, uint8_t opacity, ge::Node* node);

 protected:
  KyRichElementCustomNode() : KyRichElement(kTypeCustom) {}
};

/// Elements laid out left to right and wrapped into lines of the widget's width, in an
/// inner vertical scroll view that scrolls once the lines are taller than the maximum
/// height. Text is kept one character per element (longer text elements are split on
/// insertion), so every character has its own box for the caret and hit tests.
///
/// An element that gets no renderer (an image file that cannot be read, a custom element
/// without a node) is refused on insertion. Main thread only.
class KyRichText : public ge::ui::Widget, public UIControlBase {
 public:
  /// Autoreleased; null on failure.
  static KyRichText* create();
  ~KyRichText() override;

  bool init() override;
  void setZOrder(int z) override;
  void cleanup() override;
  /// Does nothing: the size is the widget's own.
  void ignoreContentAdaptWithSize(bool ignore) override;
  /// Kept when greater than 0 (no layout).
  virtual void setMaxHeight(int height);
  int getMaxHeight() const { return maxHeight_; }

  /// Inserts (retaining) at the index, clamped to 0..count; a text of several characters
  /// becomes one element per character. False, with nothing inserted, for an element
  /// without a renderer.
  bool insertElement(KyRichElement* element, int index, bool relayout);
  bool pushBackElement(KyRichElement* element, bool relayout);
  /// index must lie inside the elements.
  void removeElement(int index, bool relayout);
  void removeElement(KyRichElement* element, bool relayout);
  void removeAllElements();
  void layoutElements();
  void fixHeight();
  void setLineSpacing(float spacing) { lineSpacing_ = spacing; }

  const std::vector<KyRichElement*>& getElements() const { return elements_; }
  int getElementCount() const { return static_cast<int>(elements_.size()); }
  UIScrollViewBase* getInnerView() const { return innerView_; }

  /// The renderer's position for an index (clamped to 0..count; the count gives the last
  /// renderer's right edge); zero without elements.
  ge::Vec2 getCaretPosition(int index) const;
  ge::Vec2 getEndPosition() const;
  /// -1 without elements; the index of the first character box holding the touch (plus 1
  /// on its right half); the count when none holds it.
  int getIndexAtTouch(ge::Touch* touch) const;
  void jumpToPercentVertical(float percent);

 protected:
  KyRichText() = default;

 private:
  // Makes and attaches the element's renderer; false when none can be made.
  bool attachRenderer(KyRichElement* element);
  void insertOne(KyRichElement* element, int index);
  void releaseElements();

  std::vector<KyRichElement*> elements_;
  float lineSpacing_ = 0;
  UIScrollViewBase* innerView_ = nullptr;
  int maxHeight_ = 100;
  bool fixedHeight_ = false;
};

}  // namespace KyUI
