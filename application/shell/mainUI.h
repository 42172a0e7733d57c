#pragma once
#include "public/kyui/KyScene.h"

/// The home scene: the patient list's panel under the top bar. The program registers the
/// patient list as the home (setHomeScene); without it the panel stays empty. Main thread only.
class mainUI : public KyUI::KyScene {
 public:
  using HomeFactory = ge::Scene* (*)();
  /// The scene createScene gives from now on; null gives the empty panel again.
  static void setHomeScene(HomeFactory factory);
  static ge::Scene* createScene();
  static mainUI* create();
  bool init() override;

 protected:
  mainUI() = default;
};
