#pragma once
#include <cstdint>

#include "engine/ui/UIEditBox/EditBox.h"

namespace ge {

class Mat4;
class Renderer;

namespace ui {

/// The platform side of an EditBox: the field that shows and edits its text. The box
/// owns it and forwards every setting; the field reports editing to the delegate.
/// Main thread only.
class EditBoxImpl {
 public:
  /// box [in] the owner; it outlives the implementation.
  explicit EditBoxImpl(EditBox* box) : editBox_(box) {}
  virtual ~EditBoxImpl() = default;
  EditBoxImpl(const EditBoxImpl&) = delete;
  EditBoxImpl& operator=(const EditBoxImpl&) = delete;

  /// Makes the field for a box of that size in design units; false when it cannot.
  virtual bool initWithSize(const Size& size) = 0;
  /// size -1: two thirds of the field height.
  virtual void setFont(const char* fontName, int fontSize) = 0;
  virtual void setFontColor(const Color4B& color) = 0;
  virtual void setPlaceholderFont(const char* fontName, int fontSize) = 0;
  virtual void setPlaceholderFontColor(const Color4B& color) = 0;
  virtual void setInputMode(EditBox::InputMode mode) = 0;
  virtual void setInputFlag(EditBox::InputFlag flag) = 0;
  /// In UTF-16 units; negative: no limit.
  virtual void setMaxLength(int maxLength) = 0;
  virtual int getMaxLength() = 0;
  virtual void setReturnType(EditBox::KeyboardReturnType returnType) = 0;
  virtual bool isEditing() = 0;
  virtual void setText(const char* text) = 0;
  /// The field's current text as UTF-8; never null.
  virtual const char* getText() = 0;
  virtual void setPlaceHolder(const char* text) = 0;
  virtual void doAnimationWhenKeyboardMove(float duration, float distance) = 0;
  virtual void openKeyboard() = 0;
  virtual void closeKeyboard() = 0;
  virtual void setPosition(const Vec2& pos) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void setContentSize(const Size& size) = 0;
  virtual void setAnchorPoint(const Vec2& anchorPoint) = 0;
  /// Re-sizes the field from the box's current content size.
  virtual void updateSize() = 0;
  virtual void updatePosition(float dt) = 0;
  virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) = 0;
  virtual void onEnter() = 0;

  void setDelegate(EditBoxDelegate* delegate) { delegate_ = delegate; }
  EditBoxDelegate* getDelegate() const { return delegate_; }
  EditBox* getEditBox() const { return editBox_; }

 private:
  EditBoxDelegate* delegate_ = nullptr;  // not owned
  EditBox* editBox_;                     // the owner
};

/// This platform's implementation for box (owned by the caller, the box).
EditBoxImpl* createEditBoxImpl(EditBox* box);

}  // namespace ui
}  // namespace ge
