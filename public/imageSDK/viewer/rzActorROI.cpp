/*
 * Keeps the drawing actors for the ROIs of the slice a window shows. A window message changes one
 * part of the view key, drops the old view's actors and has refresh build new ones from the ROI
 * manager. The create methods make an ROI and hand it to adopt, which stamps it with the current
 * key and registers it. The key is cached: 0 means not computed yet, and a setter that changes a
 * part resets it.
 */
#include "public/imageSDK/viewer/rzActorROI.h"

#include <functional>
#include <utility>

#include "public/imageSDK/viewer/rzActorROIShapes.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {
KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }
}  // namespace

rzActorROI* rzActorROI::create() {
  rzActorROI* actor = new rzActorROI();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorROI::~rzActorROI() { rzActorROI::clear(); }

bool rzActorROI::init() {
  if (!rzActorObject::init()) return false;
  dataId_ = 0;
  orientation_ = sliceIndex_ = -1;
  viewKey_ = 0;
  nextNumber_ = 1;
  frozen_ = false;
  return true;
}

// Only cut-plane ROIs are taken out of the manager. refresh skips that kind, so one left behind
// would get no actor again, while the others stay stored and can be rebuilt from their key.
void rzActorROI::clear() {
  for (rzActorROIBase* actor : actors_) {
    if (actor->getType() == kROICutPlane) rzROIManager::getInstance()->remove(actor->getROIData());
    // Their nodes would otherwise stay drawn, and observing, in the window.
    actor->detachNodes();
  }
  actors_.clear();
  rzActorObject::clear();
  centre()->removeObserver(this);
}

void rzActorROI::setRenderWindow(rzRenderWindowBase* window) {
  rzActorObject::setRenderWindow(window);  // the first window stays
  centre()->removeObserver(this);
  if (!window_) return;
  for (int id : {kMsgOrientation, kMsgSliceShown})
    centre()->addObserver(
        this, window_,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          onNotification(messageId, data ? data->getString() : std::string());
        },
        id, nullptr);
}

void rzActorROI::setDataId(uint64_t id) {
  if (id == dataId_) return;
  invalidate();
  dataId_ = id;
  dropViewActors();
}

void rzActorROI::setOrientation(int orientation) {
  if (orientation == orientation_) return;
  invalidate();
  orientation_ = orientation;
  dropViewActors();
}

void rzActorROI::setSliceIndex(int index) {
  if (index == sliceIndex_) return;
  invalidate();
  sliceIndex_ = index;
  dropViewActors();
}

uintptr_t rzActorROI::viewKey(uint64_t dataId, int orientation, int sliceIndex) {
  // Series 7, orientation 0 and slice 12 hash the text "7,0,12"; the commas keep 1,12 apart from
  // 11,2. std::hash promises equal results only within one run, so the key is not fit for storing.
  return static_cast<uintptr_t>(std::hash<std::string>()(
      KyUI::format("%lu,%i,%i", static_cast<unsigned long>(dataId), orientation, sliceIndex)));
}

uintptr_t rzActorROI::getViewKey() {
  if (viewKey_ == 0) viewKey_ = viewKey(dataId_, orientation_, sliceIndex_);
  return viewKey_;
}

void rzActorROI::onNotification(int id, const std::string& payload) {
  if (id == kMsgOrientation)
    setOrientation(KyUI::UIJson::getJsonInt(payload, "orient", 0));
  else if (id == kMsgSliceShown)
    setSliceIndex(KyUI::UIJson::getJsonInt(payload, "index", 0));
  else
    return;
  // Runs even when the setter found no change, so a repeated message still rebuilds the actors.
  refresh();
}

void rzActorROI::dropViewActors() {
  // Filling a second list avoids erasing from actors_ during the loop, and it holds the cut planes
  // while the old list is replaced.
  ge::Vector<rzActorROIBase*> kept;
  for (rzActorROIBase* actor : actors_) {
    if (actor->getType() == kROICutPlane)
      kept.pushBack(actor);
    else
      actor->detachNodes();
  }
  actors_ = std::move(kept);
}

rzActorROIBase* rzActorROI::createActor(int type) {
  switch (type) {
    case kROILine:
      return rzActorROILine::create();
    case kROILabel:
      return rzActorROILabel::create();
    case kROIAngle:
      return rzActorROIAngle::create();
    case kROIPoint:
      return rzActorROIPoint::create();
    case kROICircle:
      return rzActorROICircle::create();
    case kROIPolygon:
      return rzActorROIPolygon::create();
    case kROICutPlane:
      return rzActorROICutPlane::create();
    default:
      return nullptr;
  }
}

void rzActorROI::refresh() {
  dropViewActors();
  if (frozen_) return;
  nextNumber_ = 1;
  std::vector<ROIData*> rois;
  rzROIManager::getInstance()->getByOwnerKey(getViewKey(), &rois);
  for (ROIData* roi : rois) {
    // Cut planes kept their actors in dropViewActors, so building them here would double them. A
    // skipped ROI uses up no number: if the second of three has no extent, the others become 1 and
    // 2.
    if (!roi->hasExtent() || roi->getType() == kROICutPlane) continue;
    rzActorROIBase* actor = createActor(roi->getType());
    if (!actor) continue;
    actor->setROIData(roi);
    actor->setRenderWindow(window_);
    actor->setNumber(nextNumber_++);
    actors_.pushBack(actor);
  }
}

// The common last step of the create methods; a null ROI from a failed create ends here as null.
// The manager gets the ROI only once an actor exists, so a kind that cannot be drawn is not
// registered.
rzActorROIBase* rzActorROI::adopt(ROIData* roi, int activeHandle) {
  if (!roi) return nullptr;
  roi->setOwnerKey(getViewKey());
  rzActorROIBase* actor = createActor(roi->getType());
  if (!actor) return nullptr;
  actor->setROIData(roi);
  actor->setRenderWindow(window_);
  actor->setNumber(nextNumber_++);
  actor->selectHandle(activeHandle);
  actors_.pushBack(actor);
  rzROIManager::getInstance()->add(roi);
  return actor;
}

namespace {

template <typename T>
T* twoPoints(const ge::Vec3& p0, const ge::Vec3& p1) {
  T* roi = T::create();
  if (!roi) return nullptr;
  roi->setPoint(0, p0);
  roi->setPoint(1, p1);
  return roi;
}

}  // namespace

rzActorROIBase* rzActorROI::createLine(const ge::Vec3& p0, const ge::Vec3& p1) {
  return adopt(twoPoints<ROILine>(p0, p1), 1);
}

rzActorROIBase* rzActorROI::createLabel(const ge::Vec3& anchor, const ge::Vec3& textPoint) {
  return adopt(twoPoints<ROILabel>(anchor, textPoint), 1);
}

rzActorROIBase* rzActorROI::createCircle(const ge::Vec3& centre, const ge::Vec3& rim) {
  return adopt(twoPoints<ROICircle>(centre, rim), 1);
}

rzActorROIBase* rzActorROI::createCutPlane(const ge::Vec3& p0, const ge::Vec3& p1) {
  return adopt(twoPoints<ROICutPlane>(p0, p1), 1);
}

rzActorROIBase* rzActorROI::createPolygon(const ge::Vec3& p0, const ge::Vec3& p1) {
  ROIPolygon* roi = ROIPolygon::create();
  if (!roi) return nullptr;
  roi->addPoint(p0);
  roi->addPoint(p1);
  return adopt(roi, 1);
}

rzActorROIBase* rzActorROI::createPoint(const ge::Vec3& point) {
  ROIPoint* roi = ROIPoint::create();
  if (!roi) return nullptr;
  roi->setPoint(0, point);
  return adopt(roi, 0);
}

// All three points start at the vertex. Handle 1 is active first, and rzActorROIAngle::advance
// switches to handle 2 once the first arm is longer than 0.05.
rzActorROIBase* rzActorROI::createAngle(const ge::Vec3& vertex) {
  ROIAngle* roi = ROIAngle::create();
  if (!roi) return nullptr;
  for (int i = 0; i < 3; ++i) roi->setPoint(i, vertex);
  return adopt(roi, 1);
}

rzActorROIBase* rzActorROI::hitTest(const ge::Vec3& origin, const ge::Vec3& direction) {
  float best = 999999.0f;
  rzActorROIBase* candidate = nullptr;
  int handle = -1;
  for (rzActorROIBase* actor : actors_) {
    ROIData* roi = actor->getROIData();
    if (!roi) continue;
    float d = 999999.0f;
    int i = -1;
    roi->hitTest(origin, direction, &d, &i);
    if (best > d && i >= 0) {
      best = d;
      candidate = actor;
      handle = i;
    }
  }
  const float tolerance = KyUI::isMobileDevice() ? 30.0f : 15.0f;
  if (!candidate || !window_) return nullptr;
  float limit = best;
  // best is a world distance, turned into window points when there is no perspective. If one point
  // covers 0.5 world units, a distance of 6 becomes 12, within the desktop limit of 15; at 0.25 it
  // becomes 24 and passes only on a mobile device.
  if (!window_->getCamera()->usesPerspective()) {
    const float u = window_->screenToWorldAtFar(0, 0).distance(window_->screenToWorldAtFar(1, 0));
    if (u <= 0) return nullptr;
    limit = best / u;
  }
  if (limit > tolerance) return nullptr;
  candidate->selectHandle(handle);
  return candidate;
}

void rzActorROI::removeROI(rzActorROIBase* actor) {
  if (!actor) return;
  actor->retain();  // the list may hold the last reference
  actor->detachNodes();
  // Only the newest number is handed back. With 1, 2 and 3 in use, removing 3 makes the next one 3
  // again, while removing 2 leaves a gap until refresh renumbers.
  if (nextNumber_ == actor->getNumber() + 1) nextNumber_ = actor->getNumber();
  rzROIManager::getInstance()->remove(actor->getROIData());
  for (ssize_t i = 0; i < actors_.size(); ++i) {
    if (actors_.at(i) == actor) {
      actors_.erase(i);
      break;
    }
  }
  actor->release();
}

void rzActorROI::removeROIById(int objectId) {
  for (rzActorROIBase* actor : actors_) {
    if (actor->getROIData() && actor->getROIData()->getObjectID() == objectId) {
      // removeROI erases from the list this loop walks, so the loop must end right after it.
      // removeCutPlanes starts its search afresh for the same reason.
      removeROI(actor);
      return;
    }
  }
}

void rzActorROI::removeCutPlanes() {
  for (;;) {
    rzActorROIBase* found = nullptr;
    for (rzActorROIBase* actor : actors_)
      if (actor->getType() == kROICutPlane) {
        found = actor;
        break;
      }
    if (!found) return;
    removeROI(found);
  }
}

void rzActorROI::removeAllROIs() {
  for (rzActorROIBase* actor : actors_) {
    actor->detachNodes();
    rzROIManager::getInstance()->remove(actor->getROIData());
  }
  actors_.clear();
  nextNumber_ = 1;
}

// nextNumber_ is left alone, so ROIs created before the next refresh count on from the old
// numbers.
void rzActorROI::clearActors() {
  for (rzActorROIBase* actor : actors_) actor->detachNodes();
  actors_.clear();
}

// The flag is not stored, so actors that refresh or adopt make later do not take it over.
void rzActorROI::setActorsVisible(bool visible) {
  for (rzActorROIBase* actor : actors_) actor->setVisible(visible);
}

}  // namespace rzImageSDK
