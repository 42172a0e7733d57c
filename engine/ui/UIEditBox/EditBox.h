#pragma once
#include <string>

#include "engine/base/IMEDelegate.h"
#include "engine/math/Color.h"
#include "engine/ui/Widget.h"

namespace ge {
namespace ui {

class EditBox;
class EditBoxImpl;
class Scale9Sprite;

/// Hears the editing of an EditBox: begin when the field takes the keyboard, a text
/// change after each edit, then end followed by return when editing stops.
class EditBoxDelegate {
 public:
  virtual ~EditBoxDelegate() = default;
  virtual void editBoxEditingDidBegin(EditBox*) {}
  virtual void editBoxEditingDidEnd(EditBox*) {}
  virtual void editBoxTextChanged(EditBox*, const std::string&) {}
  virtual void editBoxReturn(EditBox* editBox) = 0;
};

/// A single-line text input: the widget draws its background (a nine-slice sprite) and
/// keeps the settings, the platform's EditBoxImpl shows and edits the text over it. A
/// touch that ends on the box opens the keyboard. The box is listed with the input-method
/// dispatcher for keyboard notifications only; it never attaches itself.
/// Main thread only.
class EditBox : public Widget, public IMEDelegate {
 public:
  enum class InputMode { ANY = 0, SINGLE_LINE = 6 };
  enum class InputFlag { PASSWORD = 0, INITIAL_CAPS_ALL_CHARACTERS = 4 };
  enum class KeyboardReturnType { DEFAULT = 0 };

  /// @param backgroundSprite [in] becomes a protected child (retained).
  /// @return an autoreleased box, or null on failure.
  static EditBox* create(const Size& size, Scale9Sprite* backgroundSprite);
  /// texType LOCAL: an image file; PLIST: a sprite-frame name.
  static EditBox* create(const Size& size, const std::string& backgroundImage,
                         TextureResType texType = TextureResType::LOCAL);
  ~EditBox() override;

  bool initWithSizeAndBackgroundSprite(const Size& size, Scale9Sprite* backgroundSprite);

  std::string getDescription() const override { return "EditBox"; }
  using Widget::setPosition;
  void setPosition(const Vec2& pos) override;
  void setAnchorPoint(const Vec2& anchorPoint) override;
  void setContentSize(const Size& size) override;
  void setVisible(bool visible) override;
  void onEnter() override;
  void onExit() override;
  using Widget::draw;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

  void keyboardWillShow(IMEKeyboardNotificationInfo& info) override;
  void keyboardDidShow(IMEKeyboardNotificationInfo& info) override {}
  void keyboardWillHide(IMEKeyboardNotificationInfo& info) override;
  void keyboardDidHide(IMEKeyboardNotificationInfo& info) override {}

  /// Null is ignored.
  void setText(const char* text);
  /// The field's current text; "" without one, never null.
  const char* getText() const;
  /// Null is ignored.
  void setPlaceHolder(const char* text);
  const char* getPlaceHolder() const { return placeHolder_.c_str(); }
  void setFont(const char* fontName, int fontSize);
  void setFontName(const char* fontName);
  void setFontSize(int fontSize);
  void setPlaceholderFont(const char* fontName, int fontSize);
  void setPlaceholderFontName(const char* fontName);
  void setPlaceholderFontSize(int fontSize);
  void setFontColor(const Color3B& color);
  void setFontColor(const Color4B& color);
  void setPlaceholderFontColor(const Color3B& color);
  void setPlaceholderFontColor(const Color4B& color);
  void setInputMode(InputMode mode);
  void setInputFlag(InputFlag flag);
  /// In UTF-16 units, as the field counts them.
  void setMaxLength(int maxLength);
  int getMaxLength() const { return maxLength_; }
  /// Forwarded only.
  void setReturnType(KeyboardReturnType returnType);
  /// delegate [in] not owned; it must outlive its use by the box.
  void setDelegate(EditBoxDelegate* delegate);
  EditBoxDelegate* getDelegate() const { return delegate_; }
  void closeKeyboard();
  /// Re-sizes the field to the box and re-applies the fonts, after the window moved or
  /// was resized.
  void refreshNativeLayout();
  void registerScriptEditBoxHandler(int handler);
  void unregisterScriptEditBoxHandler();

  /// The platform field; null before initialisation. The folder chooser reads its editing
  /// state and focuses it from the keyboard.
  EditBoxImpl* getImpl() const { return editBoxImpl_; }

 protected:
  EditBox();

  void adaptRenderers() override;
  void touchDownAction(Ref* sender, TouchEventType type);
  void updatePosition(float dt);

  EditBoxImpl* editBoxImpl_ = nullptr;  // owned
  EditBoxDelegate* delegate_ = nullptr;  // not owned
  InputMode inputMode_ = InputMode::SINGLE_LINE;
  InputFlag inputFlag_ = InputFlag::INITIAL_CAPS_ALL_CHARACTERS;
  KeyboardReturnType keyboardReturnType_ = KeyboardReturnType::DEFAULT;
  Scale9Sprite* backgroundSprite_ = nullptr;  // protected child
  std::string text_;
  std::string placeHolder_;
  std::string fontName_;
  std::string placeholderFontName_;
  int fontSize_ = -1;
  int placeholderFontSize_ = -1;
  Color4B colText_{255, 255, 255, 255};
  Color4B colPlaceHolder_{166, 166, 166, 255};
  int maxLength_ = 0;
  float adjustHeight_ = 0;
  int scriptEditBoxHandler_ = 0;
};

}  // namespace ui
}  // namespace ge
