#pragma once
// Render windows in a real window for the gesture and mouse tests: a window that picks on
// the plane z = 0 (as the slice viewer picks on its slice), recorded touch scripts fed
// through the GL view on a clock the script sets, and a log of the notifications a window
// receives, in delivery order.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzRenderWindow.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"

namespace rztest {

/// A render window over the world plane z = 0 with an image interactor; it observes the
/// ids that the render window itself handles, as the viewers register them.
class PlaneWindow : public rzImageSDK::rzRenderWindow {
 public:
  static PlaneWindow* make();
  bool init() override;
  void registerMessages() override;
  bool pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world) override;
  void useInteractor(rzImageSDK::rzInteractorBase* interactor) { setInteractor(interactor); }
  rzImageSDK::rzInteractorImage* image() const;

 protected:
  PlaneWindow() = default;
};

/// One batch of a touch script: at `ms` on the script's clock, the touches (id, x, y in
/// engine GL points) begin, move, end or are cancelled together.
struct TouchStep {
  int ms;
  enum Phase { Began, Moved, Ended, Cancelled } phase;
  std::vector<std::vector<float>> touches;  // {id, x, y}
};

class InteractGlTest : public ViewerUiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// A window of the size at the place, in the scene (removed with cleanup at the end).
  PlaneWindow* addWindow(float x, float y, float w, float h);
  /// Records the interaction messages that reach the window, as "id payload" texts.
  void listen(rzImageSDK::rzRenderWindowBase* window);
  /// Feeds every step through the GL view, delivering what it posts before the next one.
  void replay(const std::vector<TouchStep>& script);
  /// Passes until nothing is pending in the notification centre.
  void deliver();

  std::vector<std::string> log;
  std::vector<PlaneWindow*> windows;

 private:
  class Listener;
  Listener* listener_ = nullptr;
};

/// The script's clock, in microseconds.
extern int64_t g_scriptClock;

}  // namespace rztest
