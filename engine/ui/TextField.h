#pragma once
#include <functional>
#include <string>

#include "engine/2d/TextFieldTTF.h"
#include "engine/ui/Widget.h"

namespace ge {
namespace ui {

/// The editable label inside a TextField: a character limit counted in UTF-8 characters,
/// a password mode that shows one mask character per character, and four flags that note
/// attach, detach, insertion and deletion until the owner reads and clears them.
/// In password mode the label is only ever given masks, never the typed text.
/// Main thread only.
class UIGETextField : public TextFieldTTF, public TextFieldDelegate {
 public:
  /// @return an autoreleased field, or null when the label cannot be set up.
  static UIGETextField* create(const std::string& placeholder, const std::string& fontName,
                               float fontSize);

  /// Becomes its own delegate; the node's enter steps are not run.
  void onEnter() override;
  void insertText(const char* text, size_t len) override;
  void deleteBackward() override;

  bool onTextFieldAttachWithIME(TextFieldTTF* sender) override;
  bool onTextFieldDetachWithIME(TextFieldTTF* sender) override;
  bool onTextFieldInsertText(TextFieldTTF* sender, const char* text, size_t len) override;
  bool onTextFieldDeleteBackward(TextFieldTTF* sender, const char* deleted, size_t len) override;

  void openIME() { attachWithIME(); }
  void closeIME() { detachWithIME(); }

  void setMaxLengthEnabled(bool enable) { maxLengthEnabled_ = enable; }
  bool isMaxLengthEnabled() const { return maxLengthEnabled_; }
  void setMaxLength(int length) { maxLength_ = length; }
  int getMaxLength() const { return maxLength_; }
  /// Switches the mask on or off; what is shown stays until the next text or input.
  void setPasswordEnabled(bool enable);
  bool isPasswordEnabled() const { return passwordEnabled_; }
  /// Taken only when it is one printable ASCII character other than space.
  void setPasswordStyleText(const std::string& styleText);
  const std::string& getPasswordStyleText() const { return passwordStyleText_; }
  /// Shows one mask per UTF-8 character of text (at most max length when enabled).
  void setPasswordText(const std::string& text);

  void setAttachWithIME(bool attach) { attachWithIME_ = attach; }
  bool getAttachWithIME() const { return attachWithIME_; }
  void setDetachWithIME(bool detach) { detachWithIME_ = detach; }
  bool getDetachWithIME() const { return detachWithIME_; }
  void setInsertText(bool insert) { insertText_ = insert; }
  bool getInsertText() const { return insertText_; }
  void setDeleteBackward(bool deleted) { deleteBackward_ = deleted; }
  bool getDeleteBackward() const { return deleteBackward_; }

 protected:
  UIGETextField() = default;

 private:
  bool maxLengthEnabled_ = false;
  int maxLength_ = 0;
  bool passwordEnabled_ = false;
  std::string passwordStyleText_ = "*";
  bool attachWithIME_ = false;
  bool detachWithIME_ = false;
  bool insertText_ = false;
  bool deleteBackward_ = false;
};

/// A drawn text-input widget around a UIGETextField. A touch on it attaches the field to
/// the input method, a touch elsewhere detaches it; attach, detach, insertion and
/// deletion are reported to the listeners from the per-frame update, one frame after the
/// input, so they see the text and size as they are after it. Main thread only; events
/// come only while the widget is in a running scene.
class TextField : public Widget {
 public:
  enum class EventType { ATTACH_WITH_IME = 0, DETACH_WITH_IME = 1, INSERT_TEXT = 2, DELETE_BACKWARD = 3 };
  /// Legacy callback: target->*selector(sender, event).
  using SEL_TextFieldEvent = void (Ref::*)(Ref*, EventType);
  using ccTextFieldCallback = std::function<void(Ref*, EventType)>;

  /// @return an autoreleased field, or null on failure.
  static TextField* create();
  static TextField* create(const std::string& placeholder, const std::string& fontName,
                           int fontSize);
  /// The object factory's creator ("TextField").
  static Ref* createInstance();
  ~TextField() override;

  std::string getDescription() const override { return "TextField"; }
  void onEnter() override;
  void update(float dt) override;
  using Widget::hitTest;
  bool hitTest(const Vec2& worldPoint) const override;
  bool init() override;
  bool onTouchBegan(Touch* touch, Event* event) override;
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override;
  virtual void didNotSelectSelf();
  /// The renderer's natural size, laid out without the widget's area.
  virtual Size getAutoRenderSize();

  void setTouchSize(const Size& size);
  Size getTouchSize() const { return Size(touchWidth_, touchHeight_); }
  void setTouchAreaEnabled(bool enable) { useTouchArea_ = enable; }

  void setPlaceHolder(const std::string& text);
  const std::string& getPlaceHolder() const;
  void setPlaceHolderColor(const Color3B& color);
  void setPlaceHolderColor(const Color4B& color);
  const Color4B& getPlaceHolderColor() const;
  void setTextColor(const Color4B& color);
  const Color4B& getTextColor() const;
  void setFontName(const std::string& name);
  const std::string& getFontName() const { return fontName_; }
  void setFontSize(int size);
  int getFontSize() const { return fontSize_; }
  /// Cut to max length when enabled; in password mode the text goes through the input
  /// path, so an INSERT_TEXT event follows on the next frame.
  void setString(const std::string& text);
  /// The typed text, never the mask.
  const std::string& getString() const;
  /// UTF-16 units of what the label shows.
  int getStringLength() const;
  void setMaxLengthEnabled(bool enable);
  bool isMaxLengthEnabled() const;
  void setMaxLength(int length);
  int getMaxLength() const;
  void setPasswordEnabled(bool enable);
  bool isPasswordEnabled() const;
  void setPasswordStyleText(const char* styleText);
  const char* getPasswordStyleText() const { return passwordStyleText_.c_str(); }
  void attachWithIME();
  void addEventListenerTextField(Ref* target, SEL_TextFieldEvent selector);
  void addEventListener(const ccTextFieldCallback& callback) { eventCallback_ = callback; }
  void setTextAreaSize(const Size& size) { setContentSize(size); }
  void setTextHorizontalAlignment(TextHAlignment alignment);
  TextHAlignment getTextHorizontalAlignment() const;
  void setTextVerticalAlignment(TextVAlignment alignment);
  TextVAlignment getTextVerticalAlignment() const;

  UIGETextField* getTextFieldRenderer() const { return textFieldRenderer_; }

 protected:
  TextField() = default;

  void onSizeChanged() override;
  void initRenderer() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

 private:
  void fitRenderer();
  void updateContentSize();
  void sendEvent(EventType type);

  UIGETextField* textFieldRenderer_ = nullptr;  // protected child
  float touchWidth_ = 0;
  float touchHeight_ = 0;
  bool useTouchArea_ = false;
  Ref* textFieldEventListener_ = nullptr;  // not retained
  SEL_TextFieldEvent textFieldEventSelector_ = nullptr;
  ccTextFieldCallback eventCallback_;
  std::string passwordStyleText_;
  bool textFieldRendererAdaptDirty_ = true;
  std::string fontName_ = "Thonburi";
  int fontSize_ = 10;
  enum class FontType { SYSTEM = 0, TTF = 1 } fontType_ = FontType::SYSTEM;
};

}  // namespace ui
}  // namespace ge

#define textfieldeventselector(_SELECTOR) (ge::ui::TextField::SEL_TextFieldEvent)(&_SELECTOR)
