/*
 * Feeds scripted touches to render windows and turns the notifications they receive into texts
 * that tests compare. SetUp installs the script clock and the listener, addWindow puts windows in
 * the scene, and listen registers the callbacks that write to the log. replay then sets the clock,
 * hands each step to the GL view and calls deliver, which runs frames until the log rests. listen
 * has to come before replay, as messages delivered earlier than its callbacks exist are not
 * logged.
 */
#include "tests/public/imageSDK/viewer/rzInteractFixture.h"

#include <cstdio>

#include "engine/2d/Scene.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rztest {

using namespace rzImageSDK;

int64_t g_scriptClock = 0;

namespace {

int64_t scriptClock() { return g_scriptClock; }

// Script points are GL points as they are: the touches' view points are taken unchanged
// while a step is fed (the director's conversion adds float noise of a few millionths,
// enough to move a step across a threshold).
struct PlainView : ge::TouchView {
  ge::Vec2 convertToGL(const ge::Vec2& p) const override { return p; }
  ge::Vec2 convertToUI(const ge::Vec2& p) const override { return p; }
};
// replay puts this view back after feeding a step, so the frames that deliver runs convert points
// through the director again.
struct DirectorView : ge::TouchView {
  ge::Vec2 convertToGL(const ge::Vec2& p) const override {
    return ge::Director::getInstance()->convertToGL(p);
  }
  ge::Vec2 convertToUI(const ge::Vec2& p) const override {
    return ge::Director::getInstance()->convertToUI(p);
  }
};
const PlainView kPlainView;
const DirectorView kDirectorView;

enum class Payload { None, Int, Float, Text };

// The messages of interaction and how their payload is shown.
const std::map<int, Payload>& recorded() {
  static const std::map<int, Payload> ids = {
      {kMsgNextSlice, Payload::Int},        {kMsgPreviousSlice, Payload::Int},
      {kMsgPanPixels, Payload::Text},       {kMsgZoomFollow, Payload::Float},
      {kMsgZoom, Payload::Float},           {kMsgWindowDrag, Payload::Text},
      {kMsgBrowseEnded, Payload::Float},    {kMsgCineSpeed, Payload::Int},
      {kMsgLinkedPan, Payload::Text},       {kMsgLinkedZoom, Payload::Float},
      {kMsgLinkedWindow, Payload::None},    {kMsgKeepCursor, Payload::None},
      {kMsgTurnPlane, Payload::Text},       {kMsgProbePoint, Payload::Text},
      {kMsgSetCursor, Payload::Text},       {kMsgInteractionBegan, Payload::None},
      {kMsgInteractionEnded, Payload::None}, {kMsgCutPlaneDrag, Payload::Text},
      {kMsgViewActivated, Payload::None},   {kMsgEdgeLetters, Payload::Text},
      {kMsgFitCamera, Payload::None},
  };
  return ids;
}

}  // namespace

// Carries no state: it is the identity under which listen registers its callbacks, so one
// removeObserver call in TearDown drops them together.
class InteractGlTest::Listener : public ge::Ref {};

PlaneWindow* PlaneWindow::make() {
  auto* window = new PlaneWindow();
  if (!window->init()) {
    window->cleanup();
    delete window;
    return nullptr;
  }
  window->autorelease();
  return window;
}

bool PlaneWindow::init() {
  if (!rzRenderWindow::init()) return false;
  setInteractor(rzInteractorImage::create());
  return true;
}

// Assigns the whole list without calling the base method, so ids already in messageIds_ are
// replaced.
void PlaneWindow::registerMessages() {
  messageIds_ = {kMsgFitCamera,    kMsgPanPixels,     kMsgZoomFollow,
                 kMsgZoom,         kMsgLinkedPan,     kMsgLinkedZoom,
                 kMsgViewActivated, kMsgMuteCrossLines, kMsgWheelOff};
}

bool PlaneWindow::pickPoint(const ge::Vec2& location, ge::Vec3* world) {
  // As the slice viewer: an engine world point, taken into the window's space.
  const ge::Vec2 p = convertToNodeSpace(location);
  // Two depths under one window point give a ray, which meets z = 0 at the fraction -a.z / (b.z -
  // a.z): with a.z = -10 and b.z = 30 that is a quarter of the way from a to b.
  const ge::Vec3 a = screenToWorld(ge::Vec3(p.x, p.y, 0)), b = screenToWorld(ge::Vec3(p.x, p.y, 1));
  // A ray parallel to the plane would divide by zero below; *world stays untouched then.
  if (b.z == a.z) return false;
  *world = a + (b - a) * (-a.z / (b.z - a.z));
  world->z = 0;
  return true;
}

rzInteractorImage* PlaneWindow::image() const {
  return dynamic_cast<rzInteractorImage*>(getInteractor());
}

void InteractGlTest::SetUp() {
  ViewerUiTest::SetUp();
  if (HasFatalFailure()) return;
  g_scriptClock = 1000000000;
  rzInteractorBase::TEST_setClock(scriptClock);
  listener_ = new Listener();
  frames(scene, 1);
}

// The callbacks capture this fixture, so they are removed before it goes. listener_ is still null
// when SetUp stopped early on a fatal failure.
void InteractGlTest::TearDown() {
  rzInteractorBase::TEST_setClock(nullptr);
  for (PlaneWindow* window : windows) window->removeFromParentAndCleanup(true);
  windows.clear();
  if (listener_) {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
  }
  ViewerUiTest::TearDown();
}

// The windows list holds bare pointers, so a test that removes a window itself must also take it
// off the list before TearDown walks it.
PlaneWindow* InteractGlTest::addWindow(float x, float y, float w, float h) {
  PlaneWindow* window = PlaneWindow::make();
  window->setContentSize(ge::Size(w, h));
  window->setPosition(x, y);
  scene->addChild(window);
  windows.push_back(window);
  return window;
}

// Listening to a second window adds to the same log, and the texts do not tell which window a
// message reached.
void InteractGlTest::listen(rzRenderWindowBase* window) {
  for (const auto& entry : recorded()) {
    const int id = entry.first;
    const Payload kind = entry.second;
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener_, window,
        [this, kind](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          std::string text = std::to_string(messageId);
          char value[32];
          if (data && kind == Payload::Int) {
            text += " " + std::to_string(data->getIntValue());
          } else if (data && kind == Payload::Float) {
            std::snprintf(value, sizeof value, " %.4f", data->getFloatValue());
            text += value;
          } else if (data && kind == Payload::Text) {
            text += " " + data->getString();
          }
          log.push_back(text);
        },
        id, nullptr);
  }
}

// Windows post 9119 every frame, so the centre is never idle: the log must stay the same
// for a few passes (queued deliveries arrive one per pass).
void InteractGlTest::deliver() {
  size_t seen = log.size();
  // quiet counts the frames in a row without a new entry. With entries in frames 1 and 3 it runs
  // 0, 1, 0, 1, 2, 3, 4 and the loop ends after frame 7; the cap of 60 ends it even if the log
  // keeps growing.
  for (int quiet = 0, i = 0; quiet < 4 && i < 60; ++i) {
    frames(scene, 1);
    quiet = log.size() == seen ? quiet + 1 : 0;
    seen = log.size();
  }
}

void InteractGlTest::replay(const std::vector<TouchStep>& script) {
  for (const TouchStep& step : script) {
    // Step times count from the start of the test, not from the step before: 180 ms reads as
    // 1000180000. A later replay in the same test therefore goes on with larger times.
    g_scriptClock = 1000000000 + static_cast<int64_t>(step.ms) * 1000;
    std::vector<intptr_t> ids;
    std::vector<float> xs, ys;
    for (const std::vector<float>& t : step.touches) {
      ids.push_back(static_cast<intptr_t>(t[0]));
      // Frame pixels whose view point is the GL point.
      const ge::Rect& viewport = view->getViewPortRect();
      xs.push_back(t[1] * view->getScaleX() + viewport.origin.x);
      ys.push_back(t[2] * view->getScaleY() + viewport.origin.y);
    }
    const int n = static_cast<int>(ids.size());
    ge::Touch::setView(&kPlainView);
    switch (step.phase) {
      case TouchStep::Began: view->handleTouchesBegin(n, ids.data(), xs.data(), ys.data()); break;
      case TouchStep::Moved: view->handleTouchesMove(n, ids.data(), xs.data(), ys.data()); break;
      case TouchStep::Ended: view->handleTouchesEnd(n, ids.data(), xs.data(), ys.data()); break;
      case TouchStep::Cancelled:
        view->handleTouchesCancel(n, ids.data(), xs.data(), ys.data());
        break;
    }
    ge::Touch::setView(&kDirectorView);
    deliver();
  }
}

}  // namespace rztest
