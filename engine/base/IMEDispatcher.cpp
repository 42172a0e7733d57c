/*
 * Tracks which delegates exist and which single one receives typed text. Delegates list themselves
 * on construction and leave on destruction. Attaching and detaching ask the delegates' can hooks
 * before changing attached_, and call the did hooks afterwards. Text and deletions go to the
 * attached delegate alone, while keyboard notifications go to the listed ones, attached or not.
 */
#include "engine/base/IMEDispatcher.h"

#include <algorithm>

namespace ge {

namespace {
const std::string kEmptyText;
}

IMEDelegate::IMEDelegate() { IMEDispatcher::sharedDispatcher()->addDelegate(this); }

IMEDelegate::~IMEDelegate() { IMEDispatcher::sharedDispatcher()->removeDelegate(this); }

bool IMEDelegate::attachWithIME() {
  return IMEDispatcher::sharedDispatcher()->attachDelegateWithIME(this);
}

bool IMEDelegate::detachWithIME() {
  return IMEDispatcher::sharedDispatcher()->detachDelegateWithIME(this);
}

const std::string& IMEDelegate::getContentText() { return kEmptyText; }

IMEDispatcher* IMEDispatcher::sharedDispatcher() {
  // A delegate's constructor calls this, so the dispatcher is complete before that delegate is; a
  // static delegate is therefore destroyed first and can still unlist itself.
  static IMEDispatcher instance;
  return &instance;
}

bool IMEDispatcher::isListed(IMEDelegate* delegate) const {
  return std::find(delegates_.begin(), delegates_.end(), delegate) != delegates_.end();
}

void IMEDispatcher::addDelegate(IMEDelegate* delegate) {
  if (delegate == nullptr || isListed(delegate)) return;
  delegates_.push_front(delegate);
}

void IMEDispatcher::removeDelegate(IMEDelegate* delegate) {
  if (delegate == nullptr || !isListed(delegate)) return;
  // didDetachWithIME is not called: from ~IMEDelegate the derived part is already gone, so only
  // the empty base version would run.
  if (attached_ == delegate) attached_ = nullptr;
  delegates_.remove(delegate);
}

bool IMEDispatcher::attachDelegateWithIME(IMEDelegate* delegate) {
  if (delegate == nullptr || !isListed(delegate)) return false;
  if (attached_ != nullptr) {
    // Both sides are asked before anything changes, so a refusal from either leaves the old
    // attachment in place.
    if (!attached_->canDetachWithIME() || !delegate->canAttachWithIME()) return false;
    IMEDelegate* old = attached_;
    // Cleared before the hook, so getAttachedDelegate returns null while didDetachWithIME runs.
    attached_ = nullptr;
    old->didDetachWithIME();
  } else if (!delegate->canAttachWithIME()) {
    return false;
  }
  attached_ = delegate;
  delegate->didAttachWithIME();
  return true;
}

bool IMEDispatcher::detachDelegateWithIME(IMEDelegate* delegate) {
  if (delegate == nullptr || delegate != attached_ || !delegate->canDetachWithIME()) return false;
  attached_ = nullptr;
  delegate->didDetachWithIME();
  return true;
}

void IMEDispatcher::dispatchInsertText(const char* text, size_t length) {
  if (length == 0 || text == nullptr || attached_ == nullptr) return;
  attached_->insertText(text, length);
}

void IMEDispatcher::dispatchDeleteBackward() {
  if (attached_ != nullptr) attached_->deleteBackward();
}

const std::string& IMEDispatcher::getContentText() {
  return attached_ != nullptr ? attached_->getContentText() : kEmptyText;
}

// A delegate may leave the list from inside a notification; walk a copy.
void IMEDispatcher::dispatchKeyboardWillShow(IMEKeyboardNotificationInfo& info) {
  // isListed is asked again at each step because the copy may still hold a delegate that an
  // earlier call destroyed.
  for (IMEDelegate* d : std::list<IMEDelegate*>(delegates_))
    if (isListed(d)) d->keyboardWillShow(info);
}

void IMEDispatcher::dispatchKeyboardDidShow(IMEKeyboardNotificationInfo& info) {
  for (IMEDelegate* d : std::list<IMEDelegate*>(delegates_))
    if (isListed(d)) d->keyboardDidShow(info);
}

void IMEDispatcher::dispatchKeyboardWillHide(IMEKeyboardNotificationInfo& info) {
  for (IMEDelegate* d : std::list<IMEDelegate*>(delegates_))
    if (isListed(d)) d->keyboardWillHide(info);
}

void IMEDispatcher::dispatchKeyboardDidHide(IMEKeyboardNotificationInfo& info) {
  for (IMEDelegate* d : std::list<IMEDelegate*>(delegates_))
    if (isListed(d)) d->keyboardDidHide(info);
}

}  // namespace ge
