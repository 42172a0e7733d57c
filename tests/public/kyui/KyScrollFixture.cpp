/*
 * Gives kyui tests a window in which input and time are driven by hand. SetUp() writes the images
 * into a temporary directory, puts that directory on the search path and registers a mouse
 * listener that only counts. step() moves time by a constant amount, and mouse() compares that
 * count before and after a dispatch. TearDown() removes the listener and restores the search paths
 * before the base class shuts down.
 */
#include "tests/public/kyui/KyScrollFixture.h"

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"

namespace zxtest {

namespace {

// The buffer holds 4 x 8 pixels of 4 bytes, 128 in all, each opaque. False means that either the
// image or the file could not be made.
bool writeImage(const std::string& file, unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> rgba(4 * 8 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  ge::Image image;
  return image.initWithRawData(rgba.data(), rgba.size(), 4, 8, 8) && image.saveToFile(file);
}

}  // namespace

void KyScrollGl::SetUp() {
  UiGlTest::SetUp();
  // A fatal assertion in the base SetUp() only leaves that function, so it has to be checked here
  // before the view is used.
  if (HasFatalFailure()) return;
  // The mouse's design coordinates need the viewport that a design resolution sets.
  view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::EXACT_FIT);
  ASSERT_TRUE(writeFile(resources.file("UIRes/keep"), ""));
  ASSERT_TRUE(writeImage(resources.file("UIRes/white.png"), 255, 255, 255));
  ASSERT_TRUE(writeImage(resources.file("UIRes/blue22.png"), 40, 80, 255));
  ge::FileUtils* files = ge::FileUtils::getInstance();
  savedPaths = files->getSearchPaths();
  files->addSearchPath(resources.path(), true);
  behind = ge::EventListenerMouse::create();
  auto count = [this](ge::Event*) { ++behindCount; };
  behind->onMouseScroll = count;
  behind->onMouseDown = count;
  behind->onMouseUp = count;
  behind->onMouseMove = count;
  // A priority above 0 puts this listener after those of the scene graph.
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(behind, 1);
}

void KyScrollGl::TearDown() {
  // The pointer is still null if SetUp() stopped at an assertion.
  if (behind && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(behind);
  ge::FileUtils::getInstance()->setSearchPaths(savedPaths);
  UiGlTest::TearDown();
}

void KyScrollGl::step(int n) {
  for (int i = 0; i < n; ++i) director->getScheduler()->update(kDt);
}

bool KyScrollGl::mouse(int type, float x, float y, int button, float scrollY) {
  ge::EventMouse event(static_cast<ge::EventMouse::MouseEventType>(type));
  event.setCursorPosition(x, y);
  event.setMouseButton(button);
  event.setScrollData(0, scrollY);
  const int before = behindCount;
  ge::getEventDispatcher()->dispatchEvent(&event);
  return behindCount > before;
}

}  // namespace zxtest
