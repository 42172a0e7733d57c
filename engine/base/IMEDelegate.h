#pragma once

#include <string>

#include "engine/math/Rect.h"

namespace ge {

/// What a keyboard notification carries; the desktop window never sends one.
struct IMEKeyboardNotificationInfo {
  Rect begin;  // the keyboard's frame before the change
  Rect end;    // and after it
  float duration = 0;
};

/// Mix-in for objects that can take typed text. A delegate is listed with the
/// text-input dispatcher from construction to destruction; at most one listed
/// delegate is attached (owns the keyboard) at a time. Main thread only.
class IMEDelegate {
 public:
  /// Leaves the dispatcher; when attached, the attachment is cleared.
  virtual ~IMEDelegate();

  /// Asks the dispatcher to attach this delegate; returns its answer.
  virtual bool attachWithIME();
  /// Asks the dispatcher to detach this delegate; returns its answer.
  virtual bool detachWithIME();

  virtual bool canAttachWithIME() { return false; }
  virtual void didAttachWithIME() {}
  virtual bool canDetachWithIME() { return false; }
  virtual void didDetachWithIME() {}
  /// text [in] UTF-8, length in bytes.
  virtual void insertText(const char* text, size_t length) {}
  virtual void deleteBackward() {}
  virtual const std::string& getContentText();

  virtual void keyboardWillShow(IMEKeyboardNotificationInfo& info) {}
  virtual void keyboardDidShow(IMEKeyboardNotificationInfo& info) {}
  virtual void keyboardWillHide(IMEKeyboardNotificationInfo& info) {}
  virtual void keyboardDidHide(IMEKeyboardNotificationInfo& info) {}

 protected:
  /// Lists the delegate with the dispatcher.
  IMEDelegate();
};

}  // namespace ge
