#pragma once

namespace ge {
class Scene;
}

/// The home scene as the settings screens reach it: a new one replaces the running scene
/// once the data folder moved (the old one lists the old folder). The start-up implements
/// it with the patient list and hands it over in the screenLinks.
///
/// Threads: main thread only.
class homeScreen {
 public:
  virtual ~homeScreen() = default;
  /// A new home scene, autoreleased; null when it cannot be built.
  virtual ge::Scene* createHomeScene() = 0;
};
