#pragma once

#include <string>

#include "engine/base/Ref.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {

/// Payload of a notification. Made empty with count 1 (`new KyNotificationData`); the
/// poster fills it, posts it and releases its own reference: the notification centre
/// holds one reference per pending delivery and releases it on the main thread after
/// the observer's callback.
/// The poster fills it on its own thread before posting; observers read it on the main
/// thread. It has no lock of its own.
class KyNotificationData : public ge::Ref, public KyNotificationKey {
 public:
  /// Frees an owned buffer; `std::free` unless setOwnedData was given another one.
  using Deleter = void (*)(void*);

  KyNotificationData();
  ~KyNotificationData() override;

  KyNotificationData(const KyNotificationData&) = delete;
  KyNotificationData& operator=(const KyNotificationData&) = delete;

  int getIntValue() const { return intValue_; }
  void setIntValue(int value) { intValue_ = value; }

  float getFloatValue() const { return floatValue_; }
  void setFloatValue(float value) { floatValue_ = value; }

  /// Plain text or a JSON text.
  const std::string& getString() const { return string_; }
  void setString(const std::string& text) { string_ = text; }

  /// The serial id of an object (ge::Ref::getObjectID), 0 when none.
  int getObjectId() const { return objectId_; }
  void setObjectId(int objectId) { objectId_ = objectId; }

  /// A raw pointer that the data does not own (it is not freed with the data).
  void* getData() const { return data_; }
  void setData(void* data) { data_ = data; }

  /// Stores a heap buffer that the data owns: getData returns it, and it is freed with
  /// `deleter` when the data is destroyed (or when another owned buffer replaces it).
  /// @param data [in] buffer or null; ownership passes to the data object.
  /// @param deleter [in] how to free it; std::free for malloc'ed buffers, a function
  ///                that deletes the right type for objects made with new.
  void setOwnedData(void* data, Deleter deleter = nullptr);

  /// The retained object, null when none.
  ge::Ref* getObject() const { return object_; }
  /// Replaces the object: retains the new one, then releases the old one.
  void setObject(ge::Ref* object);

 private:
  void freeOwnedData();

  int intValue_ = 0;
  float floatValue_ = 0.0f;
  std::string string_;
  int objectId_ = 0;
  void* data_ = nullptr;
  void* ownedData_ = nullptr;
  Deleter ownedDeleter_ = nullptr;
  ge::Ref* object_ = nullptr;
};

}  // namespace KyUI
