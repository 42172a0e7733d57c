#pragma once
#include "public/kyui/KyScene.h"

/// The placeholder home scene: an empty panel (named "patientList") under the top bar. The
/// program's home is the patient list (the start-up's home screen); this one is the home of
/// the kit alone. Main thread only.
class mainUI : public KyUI::KyScene {
 public:
  static ge::Scene* createScene();
  static mainUI* create();
  bool init() override;

 protected:
  mainUI() = default;
};
