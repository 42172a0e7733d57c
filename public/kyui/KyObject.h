#pragma once

#include "engine/base/Ref.h"

namespace KyUI {

/// The framework's plain reference-counted base object: count 1 after construction,
/// destroyed by the release that brings it to 0 (see ge::Ref).
class KyObject : public ge::Ref {
 public:
  KyObject();
  ~KyObject() override;

  KyObject(const KyObject&) = delete;
  KyObject& operator=(const KyObject&) = delete;
};

}  // namespace KyUI
