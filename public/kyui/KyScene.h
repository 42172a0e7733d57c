#pragma once

#include "engine/2d/Scene.h"
#include "public/kyui/KyNotificationKey.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIHttpPhisical.h"

namespace KyUI {

/// Base of the application's scenes: a scene that is its own control node, HTTP owner
/// and control generator; cleanup (and the destructor) cancels its HTTP requests. Main
/// thread only.
class KyScene : public ge::Scene,
                public UIControlBase,
                public UIControlGenerater,
                public UIHttpPhisical,
                public KyNotificationKey {
 public:
  /// @return an autoreleased scene, or null on failure.
  static KyScene* create();
  ~KyScene() override;

  bool init() override;
  void cleanup() override;

 protected:
  KyScene() = default;
};

}  // namespace KyUI
