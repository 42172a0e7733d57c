/*
 * Shows a volume in an inner viewer and passes plane messages between it and the surroundings.
 * setImageData makes the viewer on first use and reuses it for later volumes; onNotification turns
 * incoming plane messages into viewer commands and sends cut line moves outward. Plane messages
 * arriving before the first volume are dropped, so the plane has to be sent after setImageData.
 */
#include "application/viewtools/obliqueLocator.h"

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {

enum : int {
  kMsgShowCutLine = 9052,
  kMsgCutLineMoved = 9131,
  kMsgRefresh = 9147,
  kMsgPlaneCentre = 9160,
  kMsgPlaneNormal = 9161,
};
constexpr int kAxial = 1;

obliqueLocator::ViewerFactory& factory() {
  static obliqueLocator::ViewerFactory f;
  return f;
}

}  // namespace

void obliqueLocator::TEST_setViewerFactory(ViewerFactory f) { factory() = std::move(f); }

obliqueLocator* obliqueLocator::create() {
  return KyUI::initAutoreleased(new (std::nothrow) obliqueLocator());
}

obliqueLocator::~obliqueLocator() {
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (innerViewer_ != nullptr) innerViewer_->release();
}

bool obliqueLocator::init() {
  if (!ge::Node::init()) return false;
  innerViewer_ = nullptr;
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  // The node itself is the scope, so a locator receives what is addressed to it and not the
  // messages meant for another one.
  for (int id : {kMsgPlaneCentre, kMsgPlaneNormal, kMsgCutLineMoved})
    centre->addObserver(this, this, callback, id, nullptr);
  return true;
}

void obliqueLocator::cleanup() {
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (innerViewer_ != nullptr) {
    innerViewer_->release();
    // Cleared so that the destructor does not release the viewer a second time.
    innerViewer_ = nullptr;
  }
}

void obliqueLocator::setImageData(rzImageSDK::rzImageData* data) {
  if (innerViewer_ != nullptr) {
    if (innerViewer_->getActiveImageData() == data) return;
    // Another volume replaces the series but keeps the viewer, its parent and the reference held
    // on it.
    innerViewer_->removeAllSeries();
  } else {
    innerViewer_ = factory() ? factory()() : rzImageSDK::rzViewerMulti::create();
    if (innerViewer_ == nullptr) return;
    innerViewer_->retain();
    addChild(innerViewer_, getLocalZOrder());
    innerViewer_->setAnchorPoint(ge::Vec2::ZERO);
  }
  // The size is taken at this moment only; the node must have its final size before the call, as
  // later changes are not passed on.
  const ge::Size size = getContentSize();
  innerViewer_->setContentSize(size);
  innerViewer_->addSeries(kAxial, false, ge::Rect(0, 0, size.width, size.height), data, nullptr);
  innerViewer_->clearOverlays();
  innerViewer_->clearMeasurements();
  innerViewer_->command(kMsgRefresh, nullptr);
}

void obliqueLocator::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  switch (messageId) {
    case kMsgCutLineMoved:
      if (data == nullptr) return;
      // The owner's key replaces whatever key the data carried, so receivers can tell which owner
      // the move belongs to.
      data->setNotificationKey(getNotificationKey(), nullptr);
      KyUI::KyNotificationCenter::getInstance()->postNotification(this, kMsgCutLineMoved, data,
                                                                  nullptr, true);
      return;
    case kMsgPlaneCentre:
      if (innerViewer_ == nullptr) return;
      innerViewer_->command(kMsgPlaneCentre, data);
      // The new centre is followed by a refresh, whereas a new normal is followed by the command
      // that shows the cut line.
      innerViewer_->command(kMsgRefresh, nullptr);
      return;
    case kMsgPlaneNormal:
      if (innerViewer_ == nullptr) return;
      innerViewer_->command(kMsgPlaneNormal, data);
      innerViewer_->command(kMsgShowCutLine, nullptr);
      return;
    default:
      return;
  }
}
