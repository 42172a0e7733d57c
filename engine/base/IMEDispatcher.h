#pragma once

#include <list>
#include <string>

#include "engine/base/IMEDelegate.h"

namespace ge {

/// Routes typed characters and delete-backward to the one attached delegate.
/// Delegates are not owned. Main thread only.
class IMEDispatcher {
 public:
  /// Made on first use, destroyed at process exit.
  static IMEDispatcher* sharedDispatcher();

  IMEDispatcher(const IMEDispatcher&) = delete;
  IMEDispatcher& operator=(const IMEDispatcher&) = delete;

  /// Null or already listed: nothing; else the delegate goes to the front.
  void addDelegate(IMEDelegate* delegate);
  /// Clears the attachment (without didDetachWithIME) when it was attached.
  void removeDelegate(IMEDelegate* delegate);
  bool attachDelegateWithIME(IMEDelegate* delegate);
  bool detachDelegateWithIME(IMEDelegate* delegate);

  /// text [in] UTF-8, length in bytes; dropped when empty or nobody is attached.
  void dispatchInsertText(const char* text, size_t length);
  void dispatchDeleteBackward();
  /// The attached delegate's text, else an empty string.
  const std::string& getContentText();

  void dispatchKeyboardWillShow(IMEKeyboardNotificationInfo& info);
  void dispatchKeyboardDidShow(IMEKeyboardNotificationInfo& info);
  void dispatchKeyboardWillHide(IMEKeyboardNotificationInfo& info);
  void dispatchKeyboardDidHide(IMEKeyboardNotificationInfo& info);

  /// Whether the delegate is listed; for tests.
  bool isListed(IMEDelegate* delegate) const;
  IMEDelegate* getAttachedDelegate() const { return attached_; }

 private:
  IMEDispatcher() = default;

  std::list<IMEDelegate*> delegates_;  // newest first, no duplicates
  IMEDelegate* attached_ = nullptr;
};

}  // namespace ge
