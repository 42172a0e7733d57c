#pragma once
#include <string>

#include "engine/base/IMEDelegate.h"
#include "engine/base/EventKeyboard.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"
#include "engine/ui/UIEditBox/EditBoxText.h"

namespace ge {

class DrawNode;
class Event;
class EventListenerKeyboard;
class EventListenerTouchOneByOne;
class Label;
class Touch;

namespace ui {

class Layout;

/// The edit box field drawn by the engine: a clipped label with a caret and a selection
/// over the box. openKeyboard attaches it to the input-method dispatcher, which feeds it
/// the window's characters and Backspace; its own key listener takes the other editing
/// keys (arrows, Home, End, Delete, Return, Ctrl+A/C/X/V through the clipboard). Return,
/// closeKeyboard, a touch outside the box or another field taking the keyboard ends the
/// editing; a touch inside moves the caret: the delegate hears begin, a change per edit, then end and return.
/// In secure mode the labels get one mask per character only, and copy and cut are off.
/// Main thread only; the nodes are children of the box and follow it.
class EditBoxImplLinux : public EditBoxImpl, public IMEDelegate {
 public:
  explicit EditBoxImplLinux(EditBox* box);
  ~EditBoxImplLinux() override;

  bool initWithSize(const Size& size) override;
  void setFont(const char* fontName, int fontSize) override;
  void setFontColor(const Color4B& color) override;
  void setPlaceholderFont(const char* fontName, int fontSize) override;
  void setPlaceholderFontColor(const Color4B& color) override;
  void setInputMode(EditBox::InputMode) override {}
  /// PASSWORD switches to the secure field for good; other flags do nothing.
  void setInputFlag(EditBox::InputFlag flag) override;
  void setMaxLength(int maxLength) override { text_.setMaxLength(maxLength); }
  int getMaxLength() override { return text_.maxLength(); }
  void setReturnType(EditBox::KeyboardReturnType) override {}
  bool isEditing() override { return editing_; }
  void setText(const char* text) override;
  const char* getText() override { return text_.text().c_str(); }
  void setPlaceHolder(const char* text) override;
  void doAnimationWhenKeyboardMove(float, float) override {}
  void openKeyboard() override;
  void closeKeyboard() override;
  void setPosition(const Vec2&) override {}
  void setVisible(bool visible) override;
  void setContentSize(const Size&) override {}
  void setAnchorPoint(const Vec2&) override {}
  void updateSize() override;
  void updatePosition(float) override {}
  void draw(Renderer*, const Mat4&, uint32_t) override {}
  void onEnter() override {}

  bool canAttachWithIME() override { return true; }
  void didAttachWithIME() override;
  bool canDetachWithIME() override { return true; }
  void didDetachWithIME() override;
  void insertText(const char* text, size_t length) override;
  void deleteBackward() override;
  const std::string& getContentText() override { return text_.text(); }

  bool isSecure() const { return secure_; }
  /// What the text label shows (masks in secure mode); for tests.
  const std::string& TEST_shownText() const;
  /// The caret's x in the box's space, and whether it is drawn; for tests.
  float TEST_caretX() const { return caretX_; }
  bool TEST_caretShown() const;

 private:
  void onKey(EventKeyboard::KeyCode code, bool pressed);
  bool onTouchBegan(Touch* touch, Event* event);
  void edited();
  void refresh();
  float textWidth(size_t characters);
  float resolvedSize(int fontSize) const;
  const char* mask() const;

  EditBoxText text_;
  bool editing_ = false;
  bool secure_ = false;
  bool shift_ = false;
  bool control_ = false;
  Size size_;                 // field size in design units
  std::string fontName_;
  float fontSize_ = 0;
  std::string placeholderFontName_;
  float placeholderFontSize_ = 0;
  float scroll_ = 0;          // how far the text is moved left to show the caret
  float caretX_ = 0;
  Layout* field_ = nullptr;   // retained; clipping container, protected child of the box
  Label* label_ = nullptr;    // children of field_
  Label* placeholder_ = nullptr;
  DrawNode* caret_ = nullptr;
  DrawNode* selection_ = nullptr;
  Label* measure_ = nullptr;  // retained, never drawn
  EventListenerKeyboard* keyListener_ = nullptr;     // retained
  EventListenerTouchOneByOne* touchListener_ = nullptr;  // retained
};

}  // namespace ui
}  // namespace ge
