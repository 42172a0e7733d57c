#pragma once

namespace ge {
class Ref;
}

namespace KyUI {

/// Mixin holding a notification key: an int key and an object pointer (not retained).
/// Panels, menus, editors, readers and notification data carry keys; a receiver compares
/// the key of a notification's data with its own.
/// Not thread-safe: set and read by the owner's thread.
class KyNotificationKey {
 public:
  KyNotificationKey() = default;

  /// Stores both values. Classes that pass their key down to children override it.
  /// @param key [in] the key; 0 means none.
  /// @param object [in] the key object or null; not retained.
  virtual void setNotificationKey(int key, ge::Ref* object);

  /// The same as setNotificationKey (so overrides are reached through either name).
  void setKey(int key, ge::Ref* object) { setNotificationKey(key, object); }

  int getNotificationKey() const { return notificationKey_; }
  ge::Ref* getNotificationKeyObject() const { return notificationKeyObject_; }

 protected:
  // Not deleted through this base.
  ~KyNotificationKey() = default;
  KyNotificationKey(const KyNotificationKey&) = default;
  KyNotificationKey& operator=(const KyNotificationKey&) = default;

  int notificationKey_ = 0;
  ge::Ref* notificationKeyObject_ = nullptr;
};

}  // namespace KyUI
