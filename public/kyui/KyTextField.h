#pragma once
#include <functional>
#include <string>

#include "engine/base/IMEDelegate.h"
#include "engine/math/Color.h"
#include "engine/math/Rect.h"
#include "engine/ui/Layout.h"
#include "public/kyui/UIControlBase.h"

namespace ge {
class EventListenerKeyboard;
class EventListenerTouchOneByOne;
class Label;
class LayerColor;
}  // namespace ge

namespace KyUI {

/// The framework's own single-line text field: a clipped panel with the typed text (its
/// end kept in view), a place-holder shown while it is empty, a caret while it has the
/// keyboard, and an optional background (normal and focused image).
///
/// A touch that begins inside the touch rectangle (the whole field unless set) gives the
/// field the keyboard; a touch elsewhere takes it away. Typed characters pass the input
/// mode and the length limit one by one. Events go to the listener at once: text
/// inserted, text deleted, size changed, Enter, input began, input ended.
///
/// Main thread only.
class KyTextField : public ge::ui::Layout, public ge::IMEDelegate, public UIControlBase {
 public:
  enum class EventType {
    INSERT_TEXT = 0,
    DELETE_BACKWARD = 1,
    SIZE_CHANGED = 3,
    ENTER = 4,
    ATTACH_WITH_IME = 5,
    DETACH_WITH_IME = 6,
  };
  using Callback = std::function<void(ge::Ref* sender, EventType type)>;

  /// Input modes: digits with one leading "-", digits only, a signed decimal number
  /// ("-" only first, one "." after some text), and any text (3 and 4, the default).
  enum InputMode { kSignedInteger = 0, kDigits = 1, kSignedDecimal = 2, kAnyText = 4 };

  /// @return an autoreleased field of that size with an empty place-holder, or null.
  static KyTextField* create(const ge::Size& size);
  ~KyTextField() override;

  /// Sets the text as it is (no mode or length check) and renders it.
  void setString(const std::string& text);
  const std::string& getString() const { return text_; }
  /// A single blank stands for an empty text.
  void setPlaceHolder(const std::string& text);
  const std::string& getPlaceHolder() const;
  void setPlaceHolderColor(const ge::Color3B& color);
  ge::Color3B getPlaceHolderColor() const;
  void setPlaceHolderFontSize(int size);
  int getPlaceHolderFontSize() const;
  void setTextColor(const ge::Color3B& color);
  const ge::Color3B& getTextColor() const { return textColor_; }
  void setFontSize(int size);
  void setFontName(const std::string& name);
  /// Image names of the background when idle and while editing; nine-patch when scale9.
  void setBackgroundImage(const std::string& normal, const std::string& focused, bool scale9);
  /// (Re)creates the background sized to the field from the images set.
  void createBackground();
  /// (Re)creates the caret in the text colour at the font size.
  void initCursor();
  /// The rectangle, in the field's coordinates, whose touches open the field.
  void setTouchRect(const ge::Rect& rect);
  /// Swallows the touches that open the field (not swallowed by default): the nodes
  /// below do not get them.
  void setSwallowTouches();
  /// Characters (UTF-8 code points); 0 means no limit.
  void setMaxLength(int length) { maxLength_ = length; }
  void setInputMode(int mode) { inputMode_ = mode; }
  void addEventListener(const Callback& callback) { callback_ = callback; }

  /// Gives the field the keyboard, or takes it away.
  bool attachWithIME() override;
  bool detachWithIME() override;
  bool isEditing() const { return editing_; }

  ge::Label* getTextLabel() const { return label_; }
  ge::Node* getCursor() const;

 protected:
  KyTextField() = default;
  bool initWithSize(const ge::Size& size);
  void onSizeChanged() override;

  bool canAttachWithIME() override { return true; }
  void didAttachWithIME() override;
  bool canDetachWithIME() override { return true; }
  void didDetachWithIME() override;
  void insertText(const char* text, size_t length) override;
  void deleteBackward() override;
  const std::string& getContentText() override { return text_; }

 private:
  bool accepts(const std::string& character) const;
  void render();
  void send(EventType type);

  std::string text_;
  std::string placeHolder_ = " ";
  std::string fontName_;
  int fontSize_ = 18;
  int maxLength_ = 0;
  int inputMode_ = kAnyText;
  ge::Color3B textColor_{0, 0, 0};
  bool swallowTouches_ = false;
  bool editing_ = false;
  bool hasTouchRect_ = false;
  ge::Rect touchRect_;
  std::string normalImage_, focusedImage_;
  bool scale9_ = false;
  Callback callback_;

  ge::Label* label_ = nullptr;         // child
  ge::Label* placeLabel_ = nullptr;    // child
  ge::LayerColor* cursor_ = nullptr;   // child
  ge::Node* background_ = nullptr;     // child
  ge::Node* focusedBackground_ = nullptr;  // child
  ge::EventListenerTouchOneByOne* touchListener_ = nullptr;  // retained
  ge::EventListenerKeyboard* keyListener_ = nullptr;         // retained
};

}  // namespace KyUI
