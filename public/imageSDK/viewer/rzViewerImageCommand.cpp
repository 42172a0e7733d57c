// The 2D slice viewer's command dispatcher: the group rule and the navigation, display,
// window, colour, information-overlay, activation and maximise commands.
#include <string>

#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* commandCentre() { return KyUI::KyNotificationCenter::getInstance(); }

const char* const kFullInfoSetting = "sdk_show_dcmFullInfo";
// Where maximise parks the other viewers that share the key; their size and camera stay untouched,
// so restoring the position is enough to bring them back.
const ge::Vec2 kOutOfSight(10000.0f, 10000.0f);

}  // namespace

// The origin test is what ends the round trip: when the group hands the command back with its own
// node as origin, this returns false and the viewer acts. A null origin counts as elsewhere, so
// inside a group it is forwarded too.
bool rzViewerImage::forwardToGroup(int id, KyUI::KyNotificationData* data, ge::Ref* origin,
                                   bool immediate) {
  if (!groupNode_ || origin == groupNode_) return false;
  commandCentre()->postNotification(this, id, data, groupNode_, immediate);
  return true;
}

// False for null data, so a caller may dereference `data` once this has returned true.
bool rzViewerImage::keyMatches(const KyUI::KyNotificationData* data) const {
  return data && data->getNotificationKey() == getNotificationKey();
}

void rzViewerImage::command(int id, KyUI::KyNotificationData* data, ge::Ref* origin) {
  const std::string text = data ? data->getString() : std::string();
  switch (id) {
    case kCmdNextSlice:
    case kCmdPreviousSlice: {
      // Forwarding is tried before the actor is checked, so a viewer without an image still passes
      // the step on to its group.
      if (forwardToGroup(id, data, origin, true) || !imageActor_) return;
      // The step is 1 without data. From slice 12 with a value of 3, 9001 asks for slice 15 and
      // 9002 for slice 9; a negative value reverses the direction.
      const int n = data ? data->getIntValue() : 1;
      setSliceIndex(imageActor_->getSliceIndex() + (id == kCmdNextSlice ? n : -n), false);
      return;
    }
    case kCmdMiddleSlice:
      if (!forwardToGroup(id, data, origin, false)) showMiddleSlice();
      return;
    case kCmdSlabMode:
      if (!forwardToGroup(id, data, origin, false) && imageActor_ && data)
        imageActor_->setSlabMode(data->getIntValue());
      return;
    case kCmdSlabStep:
      if (!forwardToGroup(id, data, origin, false) && imageActor_ && data)
        imageActor_->addSlabThickness(data->getFloatValue());
      return;
    case kCmdSlabThickness:
      if (!forwardToGroup(id, data, origin, false) && imageActor_ && data)
        imageActor_->setSlabThickness(data->getFloatValue());
      return;
    // Acts on this viewer alone, without asking the group. The oblique plane starts from the slice
    // now displayed, and the view kind changes only if there is one.
    case kCmdOblique:
      if (imageActor_)
        if (rzSlice* slice = imageActor_->getDisplayedSliceInfo()) {
          imageActor_->setObliquePlane(slice->matrix);
          viewKind_ = kViewOblique;
        }
      return;
    case kCmdAxial:
    case kCmdSagittal:
    case kCmdCoronal:
    case kCmdNative:
      if (forwardToGroup(id, data, origin, false)) return;
      if (id == kCmdAxial) showAxial();
      else if (id == kCmdSagittal) showSagittal();
      else if (id == kCmdCoronal) showCoronal();
      else showNativeSlice();
      return;
    case kCmdResetCamera:
      if (!forwardToGroup(id, data, origin, false)) cameraChanged(false);
      return;
    case kCmdDefaultWindow: {
      if (forwardToGroup(id, data, origin, false) || !imageData_ || !imageActor_) return;
      float width = 0.0f, centre = 0.0f;
      if (imageData_->getDefaultWindowLevel(&width, &centre)) imageActor_->setWindowF(width, centre);
      return;
    }
    case kCmdWindowTapped:
      if (groupNode_) commandCentre()->postNotification(this, id, data, groupNode_, false);
      return;
    case kCmdRampLinear:
    case kCmdRampLog:
    case kCmdRampInverseLog: {
      if (forwardToGroup(id, data, origin, false) || !imageActor_) return;
      // Relies on the three ramp ids being consecutive and in the order of the ramp modes: 9032
      // gives 0, 9033 gives 1, 9034 gives 2.
      const int ramp = id - kCmdRampLinear;
      if (imageActor_->getClut() && imageActor_->getClut()->getRampMode() != ramp)
        imageActor_->setRampMode(ramp);
      return;
    }
    case kCmdWindowJson:
      if (forwardToGroup(id, data, origin, false) || !imageData_ || !imageActor_) return;
      imageActor_->setWindowF(KyUI::UIJson::getJsonFloat(text, "ww", 0.0f),
                              KyUI::UIJson::getJsonFloat(text, "wl", 0.0f));
      return;
    case kCmdClutByName:
      if (data) loadClut(text);
      return;
    case kCmdHideFullInfo:
    case kCmdShowFullInfo: {
      const bool show = id == kCmdShowFullInfo;
      // The notification has to carry this viewer's key, and a repeat of the current state stops
      // here, before the setting is written or the overlay dropped.
      if (!keyMatches(data) || showFullDicomInfo_ == show) return;
      KyUI::UILocalConfig::setBoolForKey(kFullInfoSetting, show, true);
      showFullDicomInfo_ = show;
      // The built overlay holds texts for the old setting, so it is released and marked dirty
      // instead of being edited in place.
      if (actorManager_) actorManager_->releaseOverlayActor();
      overlayDirty_ = true;
      return;
    }
    // Three immediate posts in a fixed order: the key object under 9135, the original command to
    // the group if there is one, then the viewer itself under 9136. Each new data object is
    // released here once posted, giving up the reference that creating it gave.
    case kCmdActivated: {
      auto* activated = new KyUI::KyNotificationData();
      activated->setObject(getNotificationKeyObject());
      commandCentre()->postNotification(this, kPostActivatedKey, activated, nullptr, true);
      activated->release();
      if (groupNode_) commandCentre()->postNotification(this, id, data, groupNode_, true);
      auto* viewer = new KyUI::KyNotificationData();
      viewer->setObject(this);
      viewer->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
      commandCentre()->postNotification(this, kPostActivatedViewer, viewer, nullptr, true);
      viewer->release();
      return;
    }
    case kCmdMaximise:
      // keyMatches has to come first, since it also guards the `data` dereference after it.
      if (keyMatches(data) && data->getNotificationKeyObject() == getNotificationKeyObject())
        maximise(data);
      return;
    case kCmdLinkBrowsers:
      // Of the viewers sharing a key, only the one whose object id is named forwards the command,
      // so the group gets it once.
      if (keyMatches(data) && data->getObjectId() == static_cast<int>(getObjectID()))
        forwardToGroup(id, data, origin, false);
      return;
    default:
      // Each handler returns false for ids that aren't its own, so the base class sees only what
      // both have declined.
      if (!linkedCommand(id, data, origin) && !toolCommand(id, data, origin))
        rzRenderWindow::command(id, data, origin);
      return;
  }
}

// The actor moves first, so the slice read back is already the middle one. A volume keeps its
// camera and moves the cursor onto the slice; otherwise camera and plane are both taken from the
// slice. The plane is posted last, once it is up to date.
void rzViewerImage::showMiddleSlice() {
  if (imageActor_) imageActor_->showMiddleSlice();
  if (!imageData_ || !imageActor_) return;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  if (imageData_->formsVolume()) {
    projectCursorOnto(*slice);
  } else {
    placeCameraOnSlice(*slice);
    planeFromSlice(*slice);
  }
  postPlane();
}

// A toggle run by every viewer that shares the key and key object; `data` must not be null.
// `maximized_` is set both in the viewer that fills the screen and in those parked out of sight,
// so it means "displaced from its saved position" rather than "large".
void rzViewerImage::maximise(KyUI::KyNotificationData* data) {
  if (data->getObjectId() != static_cast<int>(getObjectID())) {
    // Another view of the same key fills the screen: this one steps aside or comes back.
    if (maximized_) {
      maximized_ = false;
      setPosition(savedPosition_);
    } else {
      savedPosition_ = getPosition();
      savedSize_ = getContentSize();
      maximized_ = true;
      setPosition(kOutOfSight);
    }
    return;
  }
  // Copied before the size changes, so the same position, focus and zoom can be put back
  // afterwards in both directions.
  const rzViewport view = getViewport();
  if (!maximized_) {
    savedPosition_ = getPosition();
    savedSize_ = getContentSize();
    maximized_ = true;
    const std::string& text = data->getString();
    const ge::Size size(KyUI::UIJson::getJsonFloat(text, "w", 0.0f),
                        KyUI::UIJson::getJsonFloat(text, "h", 0.0f));
    // Cancels the parent's offset: with the parent at (300, 200) the viewer goes to (-300, -200).
    // Without a parent it goes to the origin.
    setPosition(getParent() ? -getParent()->getPosition() : ge::Vec2());
    setContentSize(size);
    if (actorManager_) actorManager_->setCrossLinesActive(false);
  } else {
    maximized_ = false;
    setPosition(savedPosition_);
    setContentSize(savedSize_);
  }
  setCameraPosition(view.position);
  setCameraLookAt(view.focus, view.up);
  setZoom(view.zoom);
  // The scale bar and overlay depend on the final size and zoom, so they follow the camera calls.
  updateScaleBar();
  layoutOverlay();
  auto* state = new KyUI::KyNotificationData();
  // 1 after enlarging, 0 after restoring. Parked viewers returned earlier, so only the viewer
  // named in the command reports.
  state->setIntValue(maximized_ ? 1 : 0);
  state->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
  commandCentre()->postNotification(this, kPostMaximised, state, nullptr, false);
  state->release();
}

}  // namespace rzImageSDK
