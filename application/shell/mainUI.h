#pragma once
#include "public/kyui/KyScene.h"

/// The home scene: the patient list's panel under the top bar. Remote viewing switched on
/// (2066) adds the web server's node "http_service" once and starts it on "http_port".
/// Main thread only.
class mainUI : public KyUI::KyScene {
 public:
  static ge::Scene* createScene();
  static mainUI* create();
  bool init() override;
  void startRemoteView();

 protected:
  mainUI() = default;
  ~mainUI() override;
};
