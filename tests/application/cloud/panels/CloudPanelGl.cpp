/*
 * Runs a scene in a real X window and gives tests ways to act on it: direct touches, real clicks
 * and posted notifications. SetUp registers a mouse listener that records where the view sees the
 * pointer and each left release, and clickAt compares those records with the pixel it aimed at.
 * Waits keep calling the director's main loop rather than blocking, so the window goes on handling
 * events. Touches skip X and call the widget itself, while clicks are made by the xdotool program.
 */
#include "CloudPanelGl.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "application/notes/cloudLink.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Widget.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestPaths.h"

namespace cloudgl {

void PanelWindowTest::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  ge::connectEngineServices();
  view_ = zxtest::retryWhileDisplayBusy(
      [] { return ge::GLViewImpl::createWithRect("cloud", ge::Rect(0, 0, 960, 640)); });
  ASSERT_NE(nullptr, view_) << ge::GLViewImpl::getLastError();
  zxtest::pinLoadedLibraries();
  // The fixture holds its own reference, so the view lives until TearDown releases it, after the
  // director has ended.
  view_->retain();
  director_ = ge::Director::getInstance();
  director_->setOpenGLView(view_);
  KyUI::setMainScheduler(director_->getScheduler());
  // The search paths belong to a shared instance, so the old ones are kept for TearDown to put
  // back.
  saved_ = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths(
      {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
  KyUI::UILocalConfig::loadLanguageTable();
  scene_ = ge::Scene::create();
  director_->runWithScene(scene_);

  mouse_ = ge::EventListenerMouse::create();
  mouse_->onMouseMove = [this](ge::Event* event) {
    pointer_ = static_cast<ge::EventMouse*>(event)->getLocationInView();
    pointerSeen_ = true;
  };
  mouse_->onMouseUp = [this](ge::Event* event) {
    auto* mouse = static_cast<ge::EventMouse*>(event);
    // Releases of other buttons are ignored, so they neither raise the count nor overwrite the
    // position clickAt checks.
    if (mouse->getMouseButton() != 0) return;
    up_ = mouse->getLocationInView();
    ++ups_;
  };
  mouse_->retain();
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(mouse_, -1000);
  frames();
}

void PanelWindowTest::TearDown() {
  // gtest runs TearDown even after a failed assertion in SetUp. A null director means SetUp
  // stopped early, so the rest of the cleanup has nothing to work on.
  if (director_ == nullptr) {
    ge::disconnectEngineServices();
    return;
  }
  if (mouse_ != nullptr) {
    // The callbacks capture this fixture, so the listener must leave the dispatcher before the
    // fixture is destroyed.
    if (ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(mouse_);
    mouse_->release();
    mouse_ = nullptr;
  }
  AppConfig::destroyInstance();
  ge::FileUtils::getInstance()->setSearchPaths(saved_);
  KyUI::KyNotificationCenter::destroyInstance();
  KyUI::setMainScheduler(nullptr);
  if (ge::Director::exists()) {
    director_->end();
    director_->mainLoop();
  }
  // Clearing the pool after the last loop pass releases what was autoreleased during it, while the
  // view and the services still exist.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  if (view_) view_->release();
  ge::UserDefault::destroyInstance();
  ge::disconnectEngineServices();
}

void PanelWindowTest::frames(int count) {
  for (int i = 0; i < count; ++i) director_->mainLoop();
}

bool PanelWindowTest::pumpUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that already holds costs no frame, and one
  // met by a frame that overran the deadline still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

zxtest::RunResult PanelWindowTest::runWhileDrawing(const std::vector<std::string>& argv,
                                                   double seconds) {
  std::atomic<bool> done{false};
  zxtest::RunResult result;
  // The program blocks its caller, so it runs on a worker while this thread keeps drawing. The
  // worker uses locals by reference, and the join makes result complete and ends that use before
  // they go.
  std::thread worker([&] {
    result = zxtest::run(argv, seconds);
    done = true;
  });
  while (!done.load()) frames(1);
  worker.join();
  return result;
}

void PanelWindowTest::tapWidget(ge::ui::Widget* widget, const ge::Vec2& world) {
  ASSERT_NE(nullptr, widget);
  auto* touch = new ge::Touch();
  // This call takes y counted down from the top: with a height of 640, a world y of 200 is passed
  // as 440.
  touch->setTouchInfo(0, world.x, director_->getWinSize().height - world.y);
  touch->setLocation(world);
  ASSERT_NEAR(world.x, touch->getLocation().x, 0.01f);
  // The end of the touch is delivered only if the widget accepted its beginning.
  if (widget->onTouchBegan(touch, nullptr)) widget->onTouchEnded(touch, nullptr);
  touch->release();
  frames();
}

ge::Vec2 PanelWindowTest::middleOf(ge::Node* node) {
  const ge::Size size = node->getContentSize();
  return node->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
}

void PanelWindowTest::tapNode(ge::Node* node) {
  ASSERT_NE(nullptr, node);
  // A node that is not a widget casts to null, which tapWidget reports as a failure.
  tapWidget(dynamic_cast<ge::ui::Widget*>(node), middleOf(node));
}

void PanelWindowTest::clickAt(const ge::Vec2& world) {
  const std::string window = std::to_string(reinterpret_cast<uintptr_t>(view_->getCocoaWindow()));
  const ge::Vec2 pixel = director_->convertToUI(world);
  const long x = std::lround(pixel.x);
  const long y = std::lround(pixel.y);
  // The view's mouse events give the pointer in its own terms: window pixels through the
  // view port and scale, y up from the view port's top.
  float zoomX = 1, zoomY = 1;
  view_->getFrameZoomFactor(&zoomX, &zoomY);
  const ge::Rect& port = view_->getViewPortRect();
  // The target comes from the rounded pixel, so rounding is not mistaken for a miss. With zoom and
  // scale 1 and a view port at the origin, 640 high, pixel (300, 200) gives (300, 440).
  const ge::Vec2 target((static_cast<float>(x) / zoomX - port.origin.x) / view_->getScaleX(),
                        (port.origin.y + port.size.height - static_cast<float>(y) / zoomY) /
                            view_->getScaleY());
  const auto near = [&](const ge::Vec2& p) {
    return std::fabs(p.x - target.x) < 0.75f && std::fabs(p.y - target.y) < 0.75f;
  };
  // The pointer first goes to a pixel beside the target, so that reaching it is a move the
  // view must see even when the pointer already lay there.
  bool there = false;
  for (int attempt = 0; attempt < 5 && !there; ++attempt) {
    const zxtest::RunResult moved = runWhileDrawing(
        {"xdotool", "windowraise", window, "mousemove", "--window", window, std::to_string(x + 7),
         std::to_string(y + 5), "mousemove", "--window", window, std::to_string(x),
         std::to_string(y)},
        30);
    ASSERT_EQ(0, moved.exitCode) << moved.output;
    there = pumpUntil([&] { return pointerSeen_ && near(pointer_); }, 3);
  }
  ASSERT_TRUE(there) << "the view never saw the pointer at " << x << "," << y << " (last "
                     << pointer_.x << "," << pointer_.y << ")";
  // The pointer goes there once more right before the click, in the same run: a pointer
  // moved by someone else in between would otherwise place the click.
  const int before = ups_;
  const zxtest::RunResult clicked = runWhileDrawing(
      {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
       "--window", window, "1"},
      30);
  ASSERT_EQ(0, clicked.exitCode) << clicked.output;
  // A higher count tells this click from an earlier one at the same place. The count is read
  // before xdotool runs, because the release may be recorded while it is still running.
  ASSERT_TRUE(pumpUntil([&] { return ups_ > before; }, 10)) << "the click never arrived";
  ASSERT_TRUE(near(up_)) << "the click arrived at " << up_.x << "," << up_.y << ", not at "
                         << target.x << "," << target.y;
  frames(3);
}

void PanelWindowTest::clickNode(ge::Node* node) {
  ASSERT_NE(nullptr, node);
  clickAt(middleOf(node));
}

void post(int id, const std::string& text, int value, KyUI::KyDBDataModel* table, ge::Ref* scope) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(text);
  data->setIntValue(value);
  if (table != nullptr)
    data->setOwnedData(table, [](void* p) { delete static_cast<KyUI::KyDBDataModel*>(p); });
  // The data holds the table's deleter, so table must not be deleted by the caller. Releasing data
  // afterwards gives up only this function's reference.
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, true);
  data->release();
}

KyUI::KyDBDataModel* table(const std::vector<std::vector<std::string>>& rows) {
  auto* model = new KyUI::KyDBDataModel();
  for (const auto& row : rows) {
    for (const std::string& v : row) model->addValue(v);
    model->endRow();
  }
  return model;
}

cloudLink* linkWindowOf(ge::Scene* scene) {
  // Only the children of the scene's children are searched, and the first match wins; a cloudLink
  // directly under the scene is not found.
  for (ge::Node* window : scene->getChildren())
    for (ge::Node* child : window->getChildren())
      if (auto* found = dynamic_cast<cloudLink*>(child)) return found;
  return nullptr;
}

}  // namespace cloudgl
