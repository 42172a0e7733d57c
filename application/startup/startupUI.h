#pragma once
#include "public/kyui/KyScene.h"

class appScreens;

/// The start scene: "res/startup.png" over the window for two seconds, then the start-up
/// job, then the home scene in its place. Main thread only.
class startupUI : public KyUI::KyScene {
 public:
  /// The screens' composition is kept (not owned) for the start-up job.
  static ge::Scene* createScene(appScreens& screens);
  static startupUI* create(appScreens& screens);
  bool init() override;

  /// Starts the services in their order, handing the data and cloud services their hosts,
  /// and replaces the running scene with the home scene. Public for tests that run it
  /// without the wait.
  static void startServices(appScreens& screens);
  /// Adds the start image, scaled to cover the window, to the node.
  static void addStartImage(ge::Node* node);

  /// The discovery port: "quick_link_port" of "config.ini" when it is a valid port, else
  /// the default.
  static unsigned short discoveryPort();

  static constexpr float kShowSeconds = 2.0f;
  /// The statistics go to the web service at start-up and then this often.
  static constexpr float kStatisticsUploadSeconds = 1800.0f;

 protected:
  explicit startupUI(appScreens& screens) : screens_(screens) {}

 private:
  appScreens& screens_;
};
