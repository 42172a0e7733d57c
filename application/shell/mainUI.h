#pragma once
#include "public/kyui/KyScene.h"

/// The home scene: the patient list's panel under the top bar. Main thread only.
class mainUI : public KyUI::KyScene {
 public:
  static ge::Scene* createScene();
  static mainUI* create();
  bool init() override;

 protected:
  mainUI() = default;
};
