// The 2D slice viewer's camera, linked-view, cursor, oblique-turn, cut-plane and capture
// commands.
#include <cmath>
#include <string>

#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* linkedCentre() { return KyUI::KyNotificationCenter::getInstance(); }

// Passes 0 as the fallback, so the commands below read x, y, ww and wl without first testing that
// the key is there.
float jsonFloat(const std::string& text, const char* key) {
  return KyUI::UIJson::getJsonFloat(text, key, 0.0f);
}

ge::Vec3 jsonPoint(const std::string& text, const char* x, const char* y, const char* z) {
  return ge::Vec3(jsonFloat(text, x), jsonFloat(text, y), jsonFloat(text, z));
}

void writePoint(std::string* text, const char* x, const char* y, const char* z,
                const ge::Vec3& p) {
  KyUI::UIJson::setJsonFloat(*text, x, p.x);
  KyUI::UIJson::setJsonFloat(*text, y, p.y);
  KyUI::UIJson::setJsonFloat(*text, z, p.z);
}

// Turns the out-parameter form into a returned value, so that cross products can be nested as in
// postCutPlane.
ge::Vec3 crossed(const ge::Vec3& a, const ge::Vec3& b) {
  ge::Vec3 out;
  ge::Vec3::cross(a, b, &out);
  return out;
}

// Drag pixels to radians of an oblique turn.
constexpr float kTurnPerPixel = static_cast<float>(M_PI / 2.0) / 122.0f;
// Just under one half: margins of this fraction taken from two opposite sides add up to 0.9998 of
// the length and so cannot meet.
constexpr float kMaxMargin = 0.4999f;
constexpr float kMargin = 0.15f;

}  // namespace

// False without a group, even when origin is null too, so a viewer outside a group does not
// mistake a null origin for its own group.
bool rzViewerImage::fromGroup(ge::Ref* origin) const {
  return groupNode_ && origin == groupNode_;
}

bool rzViewerImage::hasVolume() const { return imageData_ && imageData_->formsVolume(); }

// Returns true for each id in the switch, even when a missing payload, volume or actor means that
// nothing happens; false says the id is not one of these. Many linked commands pass through twice:
// the viewer first addressed posts them to groupNode_, and a call whose origin is groupNode_ then
// does the local work.
bool rzViewerImage::linkedCommand(int id, KyUI::KyNotificationData* data, ge::Ref* origin) {
  const std::string text = data ? data->getString() : std::string();
  // False for a viewer without a group and also for a command that came through the group. The
  // second case must not post again, or the command would circle in the group without end.
  const bool grouped = groupNode_ && origin != groupNode_;
  switch (id) {
    case kCmdFlipHorizontal:
      flipHorizontal();
      return true;
    case kCmdFlipVertical:
      flipVertical();
      return true;
    case kCmdRoll:
      if (data) roll(data->getFloatValue());
      return true;
    case kCmdZoom:
      if (data) zoomBy(data->getFloatValue());
      return true;
    case kCmdPan:
      // A viewer whose images form no volume takes no part in group panning and moves just itself.
      if (grouped && hasVolume()) {
        linkedCentre()->postNotification(this, id, data, groupNode_, true);
        return true;
      }
      panByPixels(jsonFloat(text, "x"), jsonFloat(text, "y"));
      return true;
    case kCmdZoomFollow:
      if (grouped && imageData_) {
        linkedCentre()->postNotification(this, id, data, groupNode_, true);
        return true;
      }
      if (data) zoomFollow(data->getFloatValue(), data->getIntValue() == 1);
      return true;
    case kCmdWindowDrag:
      if (forwardToGroup(id, data, origin, true)) return true;
      if (imageActor_) imageActor_->adjustWindow(jsonFloat(text, "ww"), jsonFloat(text, "wl"));
      return true;
    case kCmdBrowseSpeed:
    case kCmdBrowseEnded:
    case kCmdCineSpeed:
      forwardToGroup(id, data, origin, true);
      return true;
    case kCmdLinkedPan:
      // Unlike kCmdPan, an ungrouped viewer does nothing here, because both tests need a group.
      // The same holds for kCmdLinkedZoom and kCmdLinkedWindow.
      if (grouped && hasVolume())
        linkedCentre()->postNotification(this, id, data, groupNode_, false);
      else if (fromGroup(origin))
        panByPixels(jsonFloat(text, "x"), jsonFloat(text, "y"));
      return true;
    case kCmdLinkedZoom:
      if (grouped && hasVolume() && data) {
        postLinkedZoom(data);
      } else if (fromGroup(origin) && hasVolume() && data) {
        zoomBy(data->getFloatValue());
      }
      return true;
    case kCmdLinkedWindow:
      if (grouped && imageActor_) {
        float width = 0.0f, centre = 0.0f;
        // The incoming payload is not passed on. The group gets the window this actor has now, cut
        // to whole numbers, so a width of 350.7 goes out as 350.
        imageActor_->getWindowF(&width, &centre);
        std::string json;
        KyUI::UIJson::setJsonInt(json, "ww", static_cast<int>(width));
        KyUI::UIJson::setJsonInt(json, "wl", static_cast<int>(centre));
        linkedCentre()->postStringNotification(this, id, json, groupNode_, false);
      } else if (fromGroup(origin) && imageActor_) {
        imageActor_->setWindowF(jsonFloat(text, "ww"), jsonFloat(text, "wl"));
      }
      return true;
    case kCmdFusionWindow:
      if (fromGroup(origin) && imageActor_)
        imageActor_->setFusionWindowF(jsonFloat(text, "ww"), jsonFloat(text, "wl"));
      return true;
    case kCmdKeepCursor:
      if (grouped && hasVolume() && !KyUI::isMobileDevice()) {
        linkedCentre()->postNotification(this, id, data, groupNode_, true);
        return true;
      }
      keepCursorInView();
      return true;
    case kCmdTurnPlane:
      if (!forwardToGroup(id, data, origin, true))
        turnObliquePlane(jsonFloat(text, "x"), jsonFloat(text, "y"));
      return true;
    case kCmdSetCursor: {
      const ge::Vec3 p = jsonPoint(text, "x", "y", "z");
      // With a group, this pass moves no slice and at most posts the point; the slice is set on a
      // call that is ungrouped or comes from the group. The cursor itself is updated in both
      // cases.
      if (grouped) {
        if (hasVolume()) linkedCentre()->postNotification(this, id, data, groupNode_, true);
      } else if (imageActor_) {
        imageActor_->setSliceAtPoint(p.x, p.y, p.z);
      }
      cursorPoint_ = p;
      setCursorColumn();
      postPlane();
      return true;
    }
    case kCmdMoveCursor: {
      rzSlice* slice = getSliceInfo();
      if (!slice) return true;
      const ge::Vec3 n = ge::Vec3(slice->matrix.m + 8).getNormalized();
      const ge::Vec3 p = jsonPoint(text, "x", "y", "z");
      // Removes the part of the move that lies along the slice normal, so the cursor keeps its
      // depth. With normal (0,0,1), cursor (5,5,10) and target (20,30,14), the depth change of 4
      // is taken off and the cursor lands at (20,30,10).
      cursorPoint_ = p - n * (p - cursorPoint_).dot(n);
      setCursorColumn();
      postPlane();
      return true;
    }
    case kCmdCreateCrossLines:
      if (!forwardToGroup(id, data, origin, false) && actorManager_)
        actorManager_->getCrossLineActor();
      return true;
    case kCmdCutPlane:
      if (grouped && data) postCutPlane(data);
      return true;
    case kCmdCaptureRegion:
      // Object id 0 addresses any viewer with a matching key; another value must be this viewer's
      // own id. captureRegion relies on the actor and data tests made here.
      if (keyMatches(data) && imageActor_ &&
          (data->getObjectId() == 0 || data->getObjectId() == static_cast<int>(getObjectID())))
        captureRegion(data);
      return true;
    case kCmdVisibleRegion: {
      ge::Vec3 corners[4];
      if (keyMatches(data) && imageActor_ && visibleCorners(corners))
        imageActor_->exportRegion(corners[0], corners[1], corners[2], corners[3]);
      return true;
    }
    default:
      return false;
  }
}

// Writes just the translation elements 12 to 14, so the orientation held in planeMatrix_ stays.
// Call it after each change of cursorPoint_ and before postPlane.
void rzViewerImage::setCursorColumn() {
  planeMatrix_.m[12] = cursorPoint_.x;
  planeMatrix_.m[13] = cursorPoint_.y;
  planeMatrix_.m[14] = cursorPoint_.z;
}

void rzViewerImage::zoomFollow(float factor, bool stay) {
  zoomBy(factor);
  if (factor > 0.0f && imageData_) {
    // Measured after zoomBy, because the zoom can push the cursor out of the view. A cursor
    // outside the content area, or stay, takes the zero pan instead of followCursor.
    const ge::Vec2 s = worldToScreenPoint(cursorPoint_);
    const ge::Size size = getContentSize();
    if (stay || s.x < 0.0f || s.x > size.width || s.y < 0.0f || s.y > size.height)
      panByPixels(0.0f, 0.0f);
    else
      followCursor();
  }
  if (factor > 1.0f) {
    // Zooming in widens the margin step by step up to the cap: from 0.15, two steps of factor 2
    // give 0.3 and then 0.6, which is cut to 0.4999. A factor of 1 or less puts it back to 0.15.
    panMarginFraction_ *= factor;
    if (panMarginFraction_ > 0.5f) panMarginFraction_ = kMaxMargin;
  } else {
    panMarginFraction_ = kMargin;
  }
}

// Adds the camera's focus, its on-screen distance from the cursor and the current scale to the
// payload. The caller's record is changed and posted itself, so its float value, by which the
// receiving branch zooms, travels along. data must not be null.
void rzViewerImage::postLinkedZoom(KyUI::KyNotificationData* data) {
  const rzViewport view = getViewport();
  const ge::Vec2 focus = worldToScreenPoint(view.focus);
  const ge::Vec2 cursor = worldToScreenPoint(cursorPoint_);
  std::string json = data->getString();
  KyUI::UIJson::setJsonFloat(json, "focal2center", focus.distance(cursor));
  writePoint(&json, "focal_x", "focal_y", "focal_z", view.focus);
  KyUI::UIJson::setJsonInt(json, "validFocal", 1);
  KyUI::UIJson::setJsonFloat(json, "zoomRatio", getScale());
  data->setString(json);
  linkedCentre()->postNotification(this, kCmdLinkedZoom, data, groupNode_, false);
}

void rzViewerImage::keepCursorInView() {
  const ge::Vec2 s = worldToScreenPoint(cursorPoint_);
  const ge::Size size = getContentSize();
  panMarginFraction_ = kMargin;
  // One margin for both axes, from the shorter side: a 400 by 200 view gives 30, so the cursor may
  // lie between 30 and 370 across and 30 and 170 up without any camera move.
  const float m = std::fmin(size.width * kMargin, size.height * kMargin);
  if (s.x >= m && s.x <= size.width - m && s.y >= m && s.y <= size.height - m) return;
  const rzViewport view = getViewport();
  const ge::Vec3 d = view.direction.getNormalized();
  // Takes the cursor's place across the view but the depth of the present focus, so centring
  // shifts the camera sideways and not along its direction.
  ge::Vec3 target = cursorPoint_ + d * (view.focus - cursorPoint_).dot(d);
  centerOn(&target);
}

// Turns the oblique plane by a drag, starting from the camera's axes, and then sets the camera
// square to the new plane at its old distance. Views of another kind are left alone.
void rzViewerImage::turnObliquePlane(float dx, float dy) {
  if (viewKind_ != kViewOblique || !imageActor_) return;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  const rzViewport view = getViewport();
  ge::Mat4 m;
  m.set(view.right, view.up, -view.direction, ge::Vec3());
  ge::Mat4 turn;
  // 122 pixels make a quarter turn, so a drag of 61 pixels turns by 45 degrees.
  ge::Mat4::createRotationY(dx * kTurnPerPixel, &turn);
  m.multiply(turn);
  ge::Mat4::createRotationX(-dy * kTurnPerPixel, &turn);
  m.multiply(turn);
  const ge::Vec3 origin(slice->matrix.m + 12);
  const ge::Vec3 n = ge::Vec3(slice->matrix.m + 8).getNormalized();
  // Drops the focus onto the slice plane, which keeps the turning point on the image. Origin and
  // normal are read from the slice before setObliquePlane replaces the plane.
  const ge::Vec3 p = view.focus - n * (view.focus - origin).dot(n);
  m.m[12] = p.x;
  m.m[13] = p.y;
  m.m[14] = p.z;
  m.m[15] = 1.0f;
  imageActor_->setObliquePlane(m);
  setCameraPosition(p + ge::Vec3(m.m + 8) * view.distance);
  setCameraLookAt(p, ge::Vec3(m.m + 4));
  // The earlier notification is cancelled first, so a run of drag steps does not pile up camera
  // changes.
  linkedCentre()->cancelNotification(this, kPostCameraChanged, nullptr);
  linkedCentre()->postNotification(this, kPostCameraChanged, nullptr, nullptr, false);
}

void rzViewerImage::postCutPlane(KyUI::KyNotificationData* data) {
  std::string json = data->getString();
  const ge::Vec3 p1 = jsonPoint(json, "x1", "y1", "z1");
  const ge::Vec3 p2 = jsonPoint(json, "x2", "y2", "z2");
  const ge::Vec3 d = (p1 - p2).getNormalized();
  const ge::Vec3 v = getViewport().direction;
  // This is the part of the view direction at right angles to the line. For a line along (1,0,0)
  // seen along (0,0,1), the inner product is (0,1,0) and the result (0,0,1).
  const ge::Vec3 e = crossed(d, crossed(v, d)).getNormalized();
  writePoint(&json, "nx1", "ny1", "nz1", d);
  writePoint(&json, "nx2", "ny2", "nz2", e);
  data->setString(json);
  linkedCentre()->cancelNotification(this, kCmdCutPlane, groupNode_);
  linkedCentre()->postNotification(this, kCmdCutPlane, data, groupNode_, false);
}

// Gives the slice's corners in world space, in the order origin, along the row, opposite, down the
// column, each pulled into the content area. Returns false, with corners unwritten, when there is
// no slice.
bool rzViewerImage::visibleCorners(ge::Vec3 corners[4]) {
  rzSlice* slice = getSliceInfo();
  if (!slice) return false;
  const ge::Vec3 o(slice->matrix.m + 12);
  const ge::Vec3 x = ge::Vec3(slice->matrix.m) * (slice->columns * slice->spacingX);
  const ge::Vec3 y = ge::Vec3(slice->matrix.m + 4) * (slice->rows * slice->spacingY);
  const ge::Vec3 rectangle[4] = {o, o + x, o + x + y, o + y};
  const ge::Size size = getContentSize();
  for (int k = 0; k < 4; ++k) {
    ge::Vec3 s = worldToScreen(rectangle[k]);
    // Clamps x and y but keeps the depth, which screenToWorld needs to come back to the right
    // place. In a 300 wide view a corner at x = -40 moves to 0 and one at 340 to 300.
    s.x = std::fmin(std::fmax(s.x, 0.0f), size.width);
    s.y = std::fmin(std::fmax(s.y, 0.0f), size.height);
    corners[k] = screenToWorld(s);
  }
  return true;
}

void rzViewerImage::captureRegion(KyUI::KyNotificationData* data) {
  rzSlice* shown = imageActor_->getDisplayedSlice();
  ge::Vec3 corners[4];
  if (!shown || !shown->pixels || !visibleCorners(corners)) return;
  int box[4];
  if (!rzActorImage::regionBox(*shown, corners, box)) return;
  // Writing the own id claims a request that was open to any viewer: another one handed the same
  // record then fails the id test in linkedCommand. It comes after the region checks, so a viewer
  // with nothing to show claims nothing.
  if (data->getObjectId() == 0) data->setObjectId(static_cast<int>(getObjectID()));
  // The receiver owns the record: with nobody to receive it, none is made.
  if (!linkedCentre()->hasObservers(kPostCapture)) return;
  rzSlice* piece = rzActorImage::cropSlice(*shown, box);
  if (!piece) return;
  // The piece carries the window in use on screen at this moment, in place of the values copied
  // from the slice.
  imageActor_->getWindowF(&piece->windowWidth, &piece->windowCenter);
  auto* capture = new KyUI::KyNotificationData();
  capture->setData(piece);
  capture->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
  linkedCentre()->postNotification(this, kPostCapture, capture, nullptr, false);
  capture->release();
}

}  // namespace rzImageSDK
