/*
 * Stores the key and a borrowed object pointer without retaining it.
 */
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {

void KyNotificationKey::setNotificationKey(int key, ge::Ref* object) {
  notificationKey_ = key;
  notificationKeyObject_ = object;
}

}  // namespace KyUI
