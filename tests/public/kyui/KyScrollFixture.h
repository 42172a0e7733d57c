#pragma once
#include <string>
#include <vector>

#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TempDir.h"

namespace ge {
class EventListenerMouse;
}

namespace zxtest {

/// The window of UiGlTest with fixed frame times: step() runs the scheduler only (per-frame
/// updates and actions), so drags, flings and bounces replay exactly. The indicator images
/// "UIRes/white.png" and "UIRes/blue22.png" (4 x 8 pixels) lie on the search path.
class KyScrollGl : public UiGlTest {
 protected:
  static constexpr float kDt = 1.0f / 60;
  // Mouse event types for mouse().
  static constexpr int kMouseDown = 1, kMouseUp = 2, kMouseScroll = 4;

  void SetUp() override;
  void TearDown() override;
  /// Runs the scheduler n times with kDt.
  void step(int n = 1);
  /// Sends a mouse event in design coordinates (y up); returns whether it reached a
  /// listener behind the scene graph (not consumed).
  bool mouse(int type, float x, float y, int button = -1, float scrollY = 0);

  std::vector<std::string> savedPaths;
  TempDir resources;
  ge::EventListenerMouse* behind = nullptr;
  int behindCount = 0;
};

}  // namespace zxtest
