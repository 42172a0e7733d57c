/*
 * Defines the defaulted constructor and destructor; ge::Ref does the counting.
 */
#include "public/kyui/KyObject.h"

namespace KyUI {

KyObject::KyObject() = default;

KyObject::~KyObject() = default;

}  // namespace KyUI
