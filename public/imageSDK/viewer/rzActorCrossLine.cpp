/*
 * Draws two crossing lines over a multi-planar view and posts the messages that ask for a coloured
 * frame around it. Window messages drive the drawing: a plane message fills planeFrame_, a camera
 * message just marks the lines dirty, and the drawn message calls redraw, which rebuilds the line
 * node and starts the hide timer. The node is made by the first setVisible call, so no line
 * appears before that. Timer and observers hold a bare pointer to the actor, and clear cuts both.
 */
#include "public/imageSDK/viewer/rzActorCrossLine.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/base/Scheduler.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeLine.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {
KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }
}  // namespace

rzActorCrossLine* rzActorCrossLine::create() {
  rzActorCrossLine* actor = new rzActorCrossLine();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorCrossLine::~rzActorCrossLine() { rzActorCrossLine::clear(); }

bool rzActorCrossLine::init() {
  if (!rzActorObject::init()) return false;
  dirty_ = visible_ = muted_ = false;
  // Magenta, orange and blue for planes 0, 1 and 2. redraw paints with the other planes' colours,
  // postViewFrame with the plane's own.
  planeColors_[0] = ge::Color4F(1, 0, 1, 1);
  planeColors_[1] = ge::Color4F(1, 0.5f, 0, 1);
  planeColors_[2] = ge::Color4F(0, 0, 1, 1);
  planeIndex_ = 0;
  planeFrame_ = ge::Mat4::IDENTITY;
  return true;
}

// The destructor runs this too, so it must work a second time; the nulled lineNode_ also lets
// setVisible build a new node.
void rzActorCrossLine::clear() {
  rzActorObject::clear();
  stopHideTimer();
  centre()->removeObserver(this);
  if (lineNode_) lineNode_->release();
  lineNode_ = nullptr;
}

void rzActorCrossLine::setRenderWindow(rzRenderWindowBase* window) {
  rzActorObject::setRenderWindow(window);  // the first window stays
  // Registering again without this would deliver each message twice.
  centre()->removeObserver(this);
  if (!window_) return;
  for (int id : {kMsgViewPlane, kMsgWindowDrawn, kMsgCameraChanged})
    centre()->addObserver(
        this, window_,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          onNotification(messageId, data ? data->getString() : std::string());
        },
        id, nullptr);
}

// Changes visibility alone; the geometry is renewed by redraw when dirty_ is set.
void rzActorCrossLine::setVisible(bool visible) {
  if (!lineNode_) {
    lineNode_ = rzNodeLine::create();
    if (!lineNode_) return;
    lineNode_->retain();
    lineNode_->setLineWidth(4);
    lineNode_->setVisible(visible_);
    addActorNode(lineNode_);
  }
  if (visible == visible_) return;
  visible_ = visible;
  lineNode_->setVisible(visible);
}

void rzActorCrossLine::setPlaneIndex(int index) {
  if (index == planeIndex_) return;
  planeIndex_ = index;
  postViewFrame(false);
}

// The matrix is stored by columns, so elements 12 to 14 are its translation.
ge::Vec3 rzActorCrossLine::getCenter() const {
  return ge::Vec3(planeFrame_.m[12], planeFrame_.m[13], planeFrame_.m[14]);
}

void rzActorCrossLine::onNotification(int id, const std::string& payload) {
  if (id == kMsgViewPlane) {
    dirty_ = true;
    // atof gives 0 for text that is not a number, so an unreadable value becomes 0.
    auto read = [&payload](const char* key) {
      return static_cast<float>(std::atof(KyUI::UIJson::getJsonString(payload, key).c_str()));
    };
    static const char* const kKeys[4][3] = {
        {"nx1", "nx2", "nx3"}, {"ny1", "ny2", "ny3"}, {"nz1", "nz2", "nz3"}, {"x", "y", "z"}};
    // Each key row fills one matrix column: "nz2" (c 2, r 1) goes to m[9], "y" (c 3, r 1) to
    // m[13]. The fourth element of each column keeps its identity value.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) planeFrame_.m[c * 4 + r] = read(kKeys[c][r]);
  } else if (id == kMsgCameraChanged) {
    dirty_ = true;
  } else if (id == kMsgWindowDrawn) {
    // Waiting for the frame merges several plane or camera changes into one rebuild.
    redraw();
  }
}

void rzActorCrossLine::redraw() {
  if (!dirty_ || !window_) return;
  if (!lineNode_ || !visible_) {
    dirty_ = false;
    return;
  }
  lineNode_->clear();
  lineNode_->setVisible(true);
  // World length of 30 screen points, so the hole keeps its screen size when zooming. If they span
  // 12 units the lines start 12 from the centre; if 1.5, the minimum of 2 applies.
  const float d = window_->screenToWorldAtFar(0, 0).distance(window_->screenToWorldAtFar(0, 30));
  const float gap = std::max(2.0f, d);
  // Plane 0 gets colours 2 and 1, plane 1 gets 2 and 0, plane 2 gets 1 and 0.
  const int xColour = planeIndex_ == 0 || planeIndex_ == 1 ? 2 : 1;
  const int yColour = planeIndex_ == 0 ? 1 : 0;
  const ge::Vec3 c = getCenter();
  const ge::Vec3 x(planeFrame_.m[0], planeFrame_.m[1], planeFrame_.m[2]);
  const ge::Vec3 y(planeFrame_.m[4], planeFrame_.m[5], planeFrame_.m[6]);
  // The axes must have unit length, or the hole would grow or shrink with them.
  lineNode_->addLine(c + x * gap, c + x * 10000.0f, planeColors_[xColour]);
  lineNode_->addLine(c - x * gap, c - x * 10000.0f, planeColors_[xColour]);
  lineNode_->addLine(c + y * gap, c + y * 10000.0f, planeColors_[yColour]);
  lineNode_->addLine(c - y * gap, c - y * 10000.0f, planeColors_[yColour]);
  setHideTimer();
  dirty_ = false;
}

void rzActorCrossLine::setHideTimer() {
  ge::Scheduler* scheduler = KyUI::getMainScheduler();
  if (!scheduler) return;
  // Key and target must match those in stopHideTimer, or clear could not cancel the callback.
  scheduler->schedule([this](float) { onHideTimer(); }, this, 0.5f, 1, 0.0f, false, kHideTimerKey);
}

void rzActorCrossLine::stopHideTimer() {
  if (ge::Scheduler* scheduler = KyUI::getMainScheduler())
    scheduler->unschedule(kHideTimerKey, this);
}

void rzActorCrossLine::onHideTimer() {
  // Reset together with the node, so that the next setVisible (true) counts as a change and is not
  // ignored.
  visible_ = false;
  if (lineNode_) lineNode_->setVisible(false);
}

void rzActorCrossLine::postViewFrame(bool flag) {
  if (muted_ || KyUI::isMobileLayout() || !window_) return;
  std::string json;
  const ge::Size& size = window_->getContentSize();
  const ge::Vec2 place = window_->getWorldPosition();
  KyUI::UIJson::setJsonFloat(json, "width", size.width, false);
  KyUI::UIJson::setJsonFloat(json, "height", size.height, false);
  KyUI::UIJson::setJsonFloat(json, "x", place.x, false);
  KyUI::UIJson::setJsonFloat(json, "y", place.y, false);
  // An index outside 0 to 2 falls back to the first colour.
  const ge::Color4F& colour = planeColors_[planeIndex_ >= 0 && planeIndex_ < 3 ? planeIndex_ : 0];
  KyUI::UIJson::setJsonFloat(json, "r", colour.r, false);
  KyUI::UIJson::setJsonFloat(json, "g", colour.g, false);
  KyUI::UIJson::setJsonFloat(json, "b", colour.b, false);
  KyUI::UIJson::setJsonInt(json, "f", flag ? 1 : 0, false);
  centre()->postStringNotification(this, kMsgViewFrame, json, nullptr, true);
}

void rzActorCrossLine::hideViewFrame() {
  // Needs neither a window nor the desktop layout, unlike postViewFrame.
  if (!muted_) centre()->postNotification(this, kMsgHideViewFrame, nullptr, nullptr, true);
}

}  // namespace rzImageSDK
