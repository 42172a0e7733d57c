#pragma once
#include <string>

#include "engine/2d/Label.h"
#include "engine/base/IMEDelegate.h"

namespace ge {

class TextFieldTTF;

/// Lets an owner veto the steps of a text field. A true answer refuses the step (for
/// onVisit: the delegate drew the field itself).
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool onTextFieldAttachWithIME(TextFieldTTF*) { return false; }
  virtual bool onTextFieldDetachWithIME(TextFieldTTF*) { return false; }
  virtual bool onTextFieldInsertText(TextFieldTTF*, const char*, size_t) { return false; }
  virtual bool onTextFieldDeleteBackward(TextFieldTTF*, const char*, size_t) { return false; }
  virtual bool onVisit(TextFieldTTF*, Renderer*, const Mat4&, uint32_t) { return false; }
};

/// An editable system-font label fed by the input method: a grey placeholder while
/// empty, typed text appended, backspace deletes the last character, optional password
/// bullets. Main thread only.
class TextFieldTTF : public Label, public IMEDelegate {
 public:
  /// @return an autoreleased field.
  static TextFieldTTF* textFieldWithPlaceHolder(const std::string& placeholder,
                                                const Size& dimensions, TextHAlignment alignment,
                                                const std::string& fontName, float fontSize);
  static TextFieldTTF* textFieldWithPlaceHolder(const std::string& placeholder,
                                                const std::string& fontName, float fontSize);
  bool initWithPlaceHolder(const std::string& placeholder, const Size& dimensions,
                           TextHAlignment alignment, const std::string& fontName, float fontSize);
  bool initWithPlaceHolder(const std::string& placeholder, const std::string& fontName,
                           float fontSize);

  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  /// Sets the typed text (not the placeholder).
  void setString(const std::string& text) override;
  /// The typed text, never the placeholder.
  const std::string& getString() const override { return inputText_; }
  void setTextColor(const Color4B& textColor) override;

  bool attachWithIME() override;
  bool detachWithIME() override;
  virtual const Color4B& getColorSpaceHolder() const { return colorSpaceHolder_; }
  virtual void setColorSpaceHolder(const Color3B& color);
  virtual void setColorSpaceHolder(const Color4B& color);
  virtual void setPlaceHolder(const std::string& text);
  virtual const std::string& getPlaceHolder() const { return placeHolder_; }
  virtual void setSecureTextEntry(bool value);
  virtual bool isSecureTextEntry() const { return secureTextEntry_; }
  bool canAttachWithIME() override;
  bool canDetachWithIME() override;
  void insertText(const char* text, size_t len) override;
  void deleteBackward() override;
  const std::string& getContentText() override { return inputText_; }

  void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }
  TextFieldDelegate* getDelegate() const { return delegate_; }
  int getCharCount() const { return charCount_; }
  /// What the label shows (the placeholder, the text or its bullets).
  const std::string& getDisplayedString() const { return Label::getString(); }

 protected:
  TextFieldTTF() = default;

 private:
  void showPlaceHolder();

  TextFieldDelegate* delegate_ = nullptr;  // not owned
  int charCount_ = 0;
  std::string inputText_;
  std::string placeHolder_;
  Color4B colorSpaceHolder_{127, 127, 127, 255};
  Color4B colorText_{255, 255, 255, 255};
  bool secureTextEntry_ = false;
};

}  // namespace ge
