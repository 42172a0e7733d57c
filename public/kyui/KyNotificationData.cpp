/*
 * Keeps two ownerships apart: a heap buffer freed through its deleter, and an object held by
 * retain and release.
 */
#include "public/kyui/KyNotificationData.h"

#include <cstdlib>

namespace KyUI {

KyNotificationData::KyNotificationData() = default;

KyNotificationData::~KyNotificationData() {
  freeOwnedData();
  if (object_ != nullptr) object_->release();
}

void KyNotificationData::setOwnedData(void* data, Deleter deleter) {
  // Passing the same buffer again must not free it, so only the deleter changes.
  if (data == ownedData_) {
    ownedDeleter_ = deleter;
    data_ = data;
    return;
  }
  freeOwnedData();
  ownedData_ = data;
  ownedDeleter_ = deleter;
  data_ = data;
}

void KyNotificationData::freeOwnedData() {
  if (ownedData_ == nullptr) return;
  if (ownedDeleter_ != nullptr) {
    ownedDeleter_(ownedData_);
  } else {
    std::free(ownedData_);
  }
  // A pointer stored later through setData is left alone.
  if (data_ == ownedData_) data_ = nullptr;
  ownedData_ = nullptr;
  ownedDeleter_ = nullptr;
}

void KyNotificationData::setObject(ge::Ref* object) {
  if (object == object_) return;
  if (object != nullptr) object->retain();
  ge::Ref* old = object_;
  object_ = object;
  if (old != nullptr) old->release();
}

}  // namespace KyUI
