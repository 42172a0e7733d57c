/*
 * Steers the camera around one volume and passes display settings to the actor that draws it.
 * Input arrives as numbered notifications: the trackball posts to its window, command() turns the
 * id into an orbit, zoom, window or preset call, and requestRender() asks the actor to send a
 * camera that was marked changed. The actor is created with the first image data, so the methods
 * that use it test it for null. A keyed timer drives the turntable through rotationTick(); its
 * callback captures the viewer, so it has to be unscheduled before the viewer is destroyed.
 */
#include "public/imageSDK/viewer/rzViewerVR.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/Scheduler.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

constexpr float kStep = 0.0872665f;  // 5 degrees
constexpr float kPi = 3.14159265358979f;

enum : int {
  kCmdOrbit = 9009,
  kCmdDefaultWindow = 9028,
  kCmdWindowLevel = 9035,
  kCmdEndWindowDrag = 9036,
  kCmdClut = 9037,
  // command() finds the interactor mode by subtracting 9042 from the id, so these four ids must
  // stay consecutive and in the order of its table.
  kCmdModeWindow = 9042,
  kCmdModeZoom = 9043,
  kCmdModePan = 9044,
  kCmdModeOrbit = 9045,
  kCmdRoll = 9050,
  kCmdRotate = 9068,
  kCmdSlower = 9069,
  kCmdFaster = 9070,
  kPostRotation = 9071,
  kCmdPreset = 9072,
  kPostCurrentWindow = 9135,
  kPostActivatedViewer = 9136,
  kPostRemoved = 9138,
  kPostMaximised = 9141,
  kCmdVRPreset = 9149,
};

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

// The matrix is stored column by column with four floats to a column: c = 3 reads elements 12 to
// 14, the translation.
ge::Vec3 column(const ge::Mat4& m, int c) { return ge::Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]); }

// The value is fetched as text and parsed with atof, so text that is not a number gives 0, which
// adds nothing to a pan or a window drag.
float jsonNumber(const std::string& text, const char* key) {
  return static_cast<float>(std::atof(KyUI::UIJson::getJsonString(text, key).c_str()));
}

}  // namespace

// ---- Trackball interactor -----------------------------------------------------------------

rzInteractorTrackVR* rzInteractorTrackVR::create() {
  auto* interactor = new rzInteractorTrackVR();
  if (!interactor->init()) {
    interactor->release();
    return nullptr;
  }
  interactor->autorelease();
  return interactor;
}

bool rzInteractorTrackVR::init() {
  if (!rzInteractorImage::init()) return false;
  kind_ = kKindTrackVR;
  setMode(kModeOrbit);
  return true;
}

// The roll is not applied here: the increment goes out scoped to window_, and the viewer's
// command() hands it to roll().
void rzInteractorTrackVR::onRotate(float angle) {
  centre()->postFloatNotification(this, kCmdRoll, angle, window_, true);
}

// ---- Viewer --------------------------------------------------------------------------------

rzViewerVR* rzViewerVR::create() {
  auto* viewer = new rzViewerVR();
  if (!viewer->init()) {
    // The destructor runs cleanup(), so cleanup() must cope with a viewer whose init() stopped
    // half-way.
    delete viewer;
    return nullptr;
  }
  viewer->autorelease();
  return viewer;
}

rzViewerVR::rzViewerVR() { clearReferences(); }

rzViewerVR::~rzViewerVR() { rzViewerVR::cleanup(); }

// Nulls the pointers without releasing them. An actor that is still held has to go through
// releaseActor() first, or its reference leaks.
void rzViewerVR::clearReferences() {
  rzRenderWindow::clearReferences();
  actor_ = nullptr;
  owner_ = nullptr;
}

bool rzViewerVR::init() {
  if (!rzRenderWindow::init()) return false;
  frameCount_ = 36;
  frameIndex_ = 0;
  rotating_ = false;
  tick_ = 0;
  ticksPerStep_ = 60;
  return true;
}

void rzViewerVR::registerMessages() {
  rzRenderWindow::registerMessages();
  for (int id : {9085, 9091, 9045, 9042, 9082, 9083, 9084, 9050, 9134}) messageIds_.push_back(id);
}

void rzViewerVR::cleanup() {
  // Read before the base cleanup runs, because the decision to announce the removal depends on the
  // state the viewer had on entry.
  const bool live = actorManager_ != nullptr;
  // The timer goes first: a tick that fired during the teardown would orbit a camera whose window
  // is being taken apart.
  if (rotating_) unschedule(rotationKey());
  rotating_ = false;
  rzRenderWindow::cleanup();
  releaseActor();
  if (live) {
    auto* data = new KyUI::KyNotificationData();
    data->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    centre()->postNotification(nullptr, kPostRemoved, data, nullptr, false);
    data->release();
  }
}

// Both volume kinds share the trackball, so switching between them keeps the existing one. If no
// trackball can be made, the kind still changes and the old interactor stays.
void rzViewerVR::setKind(int kind) {
  if (viewKind_ == kind) return;
  if (!interactor_ || interactor_->getKind() != rzInteractorBase::kKindTrackVR) {
    if (rzInteractorTrackVR* trackball = rzInteractorTrackVR::create()) setInteractor(trackball);
  }
  viewKind_ = kind;
}

void rzViewerVR::setVR() { setKind(kViewVR); }
void rzViewerVR::setMIP() { setKind(kViewMIP); }

void rzViewerVR::setImageData(rzImageData* data) {
  // Setting the same data again returns here, which keeps the user's camera; new data ends in
  // preset 3 and so resets the orientation.
  if (data == imageData_) return;
  rzRenderWindow::setImageData(data);
  // With null data the base has already dropped the image, while the actor stays for the next
  // volume.
  if (!data) return;
  const rzSlice* first = data->getSliceCount() > 0 ? data->getSliceInfo(0) : nullptr;
  const bool pet = first && first->modality == kModalityPT;
  if (pet) setScaleBarWhite(true);
  if (!actor_) {
    // The viewer holds its actor itself, so that new data does not drop it with the
    // window's other actors.
    actor_ = rzActorVR::create();
    if (!actor_) return;
    actor_->retain();
    actor_->setRenderWindow(this);
  }
  actor_->setImageData(imageData_, nullptr, nullptr);
  if (pet && data->getPixelType() == kPixelFloat) {
    unsigned char rgb[768];
    // An inverted grey ramp: entry 0 becomes 255 (white) and entry 255 becomes 0 (black), so high
    // values show dark.
    for (int k = 0; k < 256; ++k) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = static_cast<unsigned char>(255 - k);
    actor_->setColors(rgb);
  }
  setViewPreset(3);
  if (!actor_->isShown()) actor_->setShown(true);
  requestRender();
}

bool rzViewerVR::getWindowLevel(float* width, float* centre) const {
  if (!actor_) return false;
  actor_->getWindowLevel(width, centre);
  return true;
}

// The camera is marked changed although it has not moved, because the actor sends it on that mark;
// a new window alone would not trigger a new frame.
void rzViewerVR::setWindowLevel(float width, float centre) {
  if (!actor_) return;
  actor_->setWindowLevel(width, centre);
  getCamera()->markChanged();
  requestRender();
}

void rzViewerVR::setColors(const unsigned char* rgb) {
  if (!actor_) return;
  actor_->setColors(rgb);
  getCamera()->markChanged();
}

// Names of zero or one character are ignored, and an unreadable table leaves the current colours.
// The camera is not marked here; the colour table command does that after the call.
void rzViewerVR::loadClut(const std::string& name) {
  if (name.size() <= 1) return;
  unsigned char* rgb = rzClut::readClutPlist(name);
  if (!rgb) return;
  if (name == "Perfusion.plist")
    for (int k = 0; k < 256; ++k) std::swap(rgb[3 * k], rgb[3 * k + 2]);
  if (actor_) actor_->setColors(rgb);
  // The buffer belongs to this method and comes from the C heap, so it is given back with free,
  // not delete.
  std::free(rgb);
}

void rzViewerVR::setPhase(int index) {
  if (actor_) actor_->setPhase(index, getCamera());
  requestRender();
}

std::string rzViewerVR::getSeriesText() {
  if (!imageData_ || imageData_->getSliceCount() == 0) return std::string();
  return imageData_->getSliceInfo(0)->name;
}

void rzViewerVR::setCrossLinesActive(bool active) {
  if (actorManager_) actorManager_->setCrossLinesActive(active);
}

void rzViewerVR::releaseActor() {
  if (!actor_) return;
  rzActorVR* actor = actor_;
  // The member is cleared before the actor is, so a call that reaches the viewer during clear()
  // finds no actor instead of a half-cleared one.
  actor_ = nullptr;
  actor->clear();
  actor->release();
}

void rzViewerVR::requestRender() {
  if (actor_) actor_->requestRender();
}

// Clockwise is the negative angle, the same direction in which the turntable runs.
void rzViewerVR::rotateStep(bool clockwise) {
  orbitHorizontal(clockwise ? -kStep : kStep);
  requestRender();
}

// Scheduling and unscheduling must use the same text. The object id keeps the timers of several
// viewers apart: id 17 gives "vrmip:17".
std::string rzViewerVR::rotationKey() const {
  char key[32];
  std::snprintf(key, sizeof key, "vrmip:%i", static_cast<int>(getObjectID()));
  return key;
}

void rzViewerVR::postRotationState() {
  centre()->postIntNotification(this, kPostRotation, rotating_ ? 1 : 0, owner_, true);
}

void rzViewerVR::toggleRotation() {
  if (!rotating_) {
    // A turntable needs at least two slices. When the start is refused, the state is still posted
    // below, so listeners are told 0.
    if (imageData_ && imageData_->getSliceCount() >= 2) {
      rotating_ = true;
      frameIndex_ = 0;
      tick_ = 0;
      // The timer runs much faster than the turntable: at 60 ticks per step, a 0.005 s interval
      // means nominally 0.3 s between steps. Speed can then change through ticksPerStep_ without
      // rescheduling.
      schedule([this](float) { rotationTick(); }, 0.005f, ge::kRepeatForever, 0.1f, rotationKey());
    }
  } else {
    rotating_ = false;
    unschedule(rotationKey());
  }
  postRotationState();
}

void rzViewerVR::rotationTick() {
  if (!rotating_) return;
  // Since tick_ starts at 0, the first tick turns at once. The modulo relies on ticksPerStep_
  // staying above 0; the speed commands hold it between 5 and 120.
  if (imageData_ && frameCount_ >= 2 && tick_ % ticksPerStep_ == 0) {
    // The index wraps after 36 steps of 5 degrees, which is 180 degrees of turning; the camera
    // itself just keeps going.
    frameIndex_ = (frameIndex_ + 1) % frameCount_;
    orbitHorizontal(-kStep);
    requestRender();
  }
  ++tick_;
}

// May be called at any time: the step index is reset even when nothing turns, but the state is
// posted only if a rotation really ended.
void rzViewerVR::stopRotation() {
  frameIndex_ = 0;
  if (!rotating_) return;
  rotating_ = false;
  unschedule(rotationKey());
  centre()->postIntNotification(this, kPostRotation, 0, owner_, true);
}

void rzViewerVR::onSizeChanged() {
  rzRenderWindow::onSizeChanged();
  const ge::Size& size = getContentSize();
  // A size with no area is skipped, as there is nothing to draw into; the next real size marks the
  // camera and asks for the frame.
  if (size.width > 0 && size.height > 0 && actor_) {
    getCamera()->markChanged();
    requestRender();
  }
}

// One scroll event turns 5 degrees whatever its strength. A viewer that is not on screen returns
// false and leaves the event unused.
bool rzViewerVR::onMouseScroll(float, float, float scroll) {
  if (!isShownOnScreen()) return false;
  if (scroll < 0) orbitHorizontal(-kStep);
  if (scroll > 0) orbitHorizontal(kStep);
  requestRender();
  return true;
}

// The window point gets the screen depth of the camera focus, so the result lies level with the
// focus and is not a hit on the volume's surface.
bool rzViewerVR::pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world) {
  const ge::Vec3 target = worldToScreen(getCameraFocus());
  if (world) *world = screenToWorld(ge::Vec3(windowPoint.x, windowPoint.y, target.z));
  return true;
}

// ---- Orientations --------------------------------------------------------------------------

void rzViewerVR::setViewPreset(int preset) {
  if (!imageData_) return;
  // Presets pair up by plane: 1 and 2 use plane 0, 3 and 4 use plane 2, and 5 and 6 use plane 1.
  // The second view of a pair is made by the half turn at the end.
  const int planeKind = preset <= 2 ? 0 : (preset <= 4 ? 2 : 1);
  const int e = findViewAxes(planeKind);
  const ge::Mat4& m = imageData_->getMatrix();
  int dims[3];
  float spacing[3];
  imageData_->getDimensions(dims);
  imageData_->getSpacing(spacing);
  int pose = 0, entry = 0;
  imageData_->getBodyPosition(&pose, &entry);
  float h[3];
  // Half the distance between the first and last voxel centres, hence dims - 1: 101 voxels at 2 mm
  // give 100 mm.
  for (int i = 0; i < 3; ++i) h[i] = static_cast<float>(double(spacing[i]) * (dims[i] - 1) * 0.5);
  const ge::Vec3 c = column(m, 3) + column(m, 0) * h[0] + column(m, 1) * h[1] + column(m, 2) * h[2];

  ge::Vec3 A, B, C;
  // o is the matrix column that B comes from and q the one that A comes from; they later select
  // the matching half extents.
  int o, q;
  if (e == 1) {
    A = column(m, 2), B = column(m, 1), C = -column(m, 0), o = 1, q = 2;
  } else if (e == 2) {
    A = column(m, 2), B = column(m, 0), C = column(m, 1), o = 0, q = 2;
  } else {
    A = column(m, 0), B = column(m, 1), C = column(m, 2), o = 1, q = 0;
  }
  std::string labels[4];
  orientationLabels(A, B, pose, entry, labels);
  // Each direction carries the letter of the edge opposite to it.
  const ge::Vec3 directions[4] = {B, -A, -B, A};
  const ge::Vec3* found[3] = {nullptr, nullptr, nullptr};  // S, R, A
  for (int i = 0; i < 4; ++i) {
    const char letter = labels[i].empty() ? 0 : labels[i][0];
    if (letter == 'S') found[0] = &directions[i];
    if (letter == 'R') found[1] = &directions[i];
    if (letter == 'A') found[2] = &directions[i];
  }
  ge::Vec3 n, u;
  // Any two of the three letters fix the view: their cross product is the viewing axis n, and u
  // comes from A when R is the other letter, else from S. Without two letters the plane's own axes
  // are used.
  if (found[2] && found[1]) {
    n = *found[2], u = *found[1];
    n.cross(u);
    u = *found[2];
  } else if (found[2] && found[0]) {
    n = *found[0];
    n.cross(*found[2]);
    u = *found[0];
  } else if (found[1] && found[0]) {
    n = *found[0];
    n.cross(*found[1]);
    u = *found[0];
  } else {
    n = C;
    u = -B;
  }
  n.normalize();
  u.normalize();
  // One unit from the centre is enough here, since only the direction matters; fitCamera() sets
  // the real distance.
  setCameraPosition(c + n);
  setCameraLookAt(c, -u);

  ge::Vec3 axisO = column(m, o);
  axisO.normalize();
  // Rounding can push the dot product just past 1, for which acos returns NaN, so it is clamped.
  const float alpha = std::acos(std::max(-1.0f, std::min(1.0f, u.dot(axisO))));
  float R = h[o], S = h[q];
  // An angle near 90 degrees (1.5 to 1.58 rad) means u runs along the other in-plane axis, so the
  // two half extents change places.
  if (alpha > 1.5f && alpha < 1.58f) R = h[q], S = h[o];
  const ge::Vec3 r = getViewport().right;
  const ge::Vec3 corners[4] = {c + u * R + r * S, c + u * R - r * S, c - u * R + r * S,
                               c - u * R - r * S};
  fitCamera(corners, c);
  if (preset == 1 || preset == 4 || preset == 5) orbitHorizontal(kPi);
}

void rzViewerVR::fitCamera(const ge::Vec3 corners[4], const ge::Vec3& centre) {
  if (!actor_) return;
  const rzViewport view = getViewport();
  setCameraFocus(centre);
  // The camera is centred at its old distance first, because the fits below are computed from its
  // current pose.
  setCameraPosition(centre - view.direction * view.distance);
  const std::vector<ge::Vec3> points(corners, corners + 4);
  // A parallel view is sized by zoom, as distance does not change its scale; a perspective view
  // keeps its zoom and is fitted by distance.
  if (!getCamera()->usesPerspective()) setZoom(getCamera()->fitZoom(points));
  const float distance = std::max(10.0f, getCamera()->fitDistance(points));
  setCameraPosition(centre - view.direction * distance);
}

// ---- Commands ------------------------------------------------------------------------------

void rzViewerVR::activate(KyUI::KyNotificationData* data, ge::Ref* sender) {
  // A message from the owner, or a viewer without one, just stops the turntable. Otherwise the
  // activation is announced and passed on to the owner's scope.
  if (!owner_ || sender == owner_) {
    stopRotation();
    return;
  }
  auto* current = new KyUI::KyNotificationData();
  current->setObject(getNotificationKeyObject());
  centre()->postNotification(this, kPostCurrentWindow, current, nullptr, true);
  current->release();
  setCrossLinesActive(true);
  centre()->postNotification(this, kMsgViewActivated, data, owner_, true);
  auto* viewer = new KyUI::KyNotificationData();
  viewer->setNotificationKey(getNotificationKey(), nullptr);
  viewer->setObject(this);
  centre()->postNotification(this, kPostActivatedViewer, viewer, nullptr, true);
  viewer->release();
}

void rzViewerVR::maximise(KyUI::KyNotificationData* data) {
  // The message names another viewer, so this one makes room: it is parked at (10000, 10000) and
  // comes back on the next such message. Its size is untouched, so just the position is restored.
  if (data->getObjectId() != static_cast<int>(getObjectID())) {
    if (maximized_) {
      maximized_ = false;
      setPosition(savedPosition_);
    } else {
      savedPosition_ = getPosition();
      savedSize_ = getContentSize();
      maximized_ = true;
      setPosition(ge::Vec2(10000, 10000));
    }
    getCamera()->clearChanged();
    return;
  }
  // Taken before the resize and put back after it, so the view stays the same in the new size.
  const rzViewport view = getViewport();
  if (maximized_) {
    maximized_ = false;
    setPosition(savedPosition_);
    setContentSize(savedSize_);
  } else {
    savedPosition_ = getPosition();
    savedSize_ = getContentSize();
    maximized_ = true;
    const std::string& text = data->getString();
    setPosition(ge::Vec2(0, 0));
    setContentSize(ge::Size(KyUI::UIJson::getJsonFloat(text, "w", 0.0f),
                            KyUI::UIJson::getJsonFloat(text, "h", 0.0f)));
  }
  setCameraPosition(view.position);
  setCameraLookAt(view.focus, view.up);
  setZoom(view.zoom);
  layoutOverlay();
  auto* state = new KyUI::KyNotificationData();
  state->setIntValue(maximized_ ? 1 : 0);
  state->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
  centre()->postNotification(this, kPostMaximised, state, nullptr, false);
  state->release();
  requestRender();
}

void rzViewerVR::command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) {
  const std::string text = data ? data->getString() : std::string();
  auto* trackball = interactor_ && interactor_->getKind() == rzInteractorBase::kKindTrackVR
                        ? static_cast<rzInteractorTrackVR*>(interactor_)
                        : nullptr;
  switch (id) {
    case kCmdOrbit:
      if (!rotating_ && data) {
        orbitHorizontal(data->getFloatValue());
        requestRender();
      }
      return;
    case kCmdDefaultWindow: {
      float w = 0, c = 0;
      if (imageData_ && actor_ && imageData_->getDefaultWindowLevel(&w, &c)) {
        actor_->setWindowLevel(w, c);
        getCamera()->markChanged();
        requestRender();
      }
      return;
    }
    case kCmdWindowLevel:
      if (actor_) {
        actor_->setWindowLevel(KyUI::UIJson::getJsonFloat(text, "ww", 0),
                               KyUI::UIJson::getJsonFloat(text, "wl", 0));
        getCamera()->markChanged();
        requestRender();
      }
      return;
    case kCmdEndWindowDrag:
      // Only window mode falls back to orbit; a zoom or pan mode chosen meanwhile is kept.
      if (trackball && trackball->getMode() == rzInteractorImage::kModeWindowLevel)
        trackball->setMode(rzInteractorImage::kModeOrbit);
      return;
    case kCmdClut:
      if (data) {
        loadClut(text);
        getCamera()->markChanged();
      }
      return;
    case kCmdModeWindow:
    case kCmdModeZoom:
    case kCmdModePan:
    case kCmdModeOrbit: {
      // Indexed by id - 9042: 9044 gives index 2, the move mode.
      static const int modes[4] = {rzInteractorImage::kModeWindowLevel, rzInteractorImage::kModeZoom,
                                   rzInteractorImage::kModeMove, rzInteractorImage::kModeOrbit};
      if (trackball) trackball->setMode(modes[id - kCmdModeWindow]);
      return;
    }
    // 9050 and 9082 to 9085 come from the interactor during an interaction: the actor
    // sends the moved camera with the next drawn frame (9119), at most once a frame and
    // after the interaction hint.
    case kCmdRoll:
      if (data) roll(data->getFloatValue());
      return;
    case kCmdRotate:
      toggleRotation();
      return;
    case kCmdSlower:
    case kCmdFaster:
      // While the turntable runs, these ids change its speed; when it stands still, they step it
      // back or forward by 5 degrees. From 60 ticks, slower gives 80, 100, 120 and faster gives
      // 40, 20, 5.
      if (rotating_) {
        if (id == kCmdSlower)
          ticksPerStep_ = ticksPerStep_ <= 100 ? ticksPerStep_ + 20 : 120;
        else
          ticksPerStep_ = ticksPerStep_ >= 25 ? ticksPerStep_ - 20 : 5;
        // Restarting the count makes the next tick turn, so the new speed shows at once.
        tick_ = 0;
      } else if (id == kCmdSlower) {
        frameIndex_ = frameIndex_ <= 0 ? frameCount_ - 1 : frameIndex_ - 1;
        orbitHorizontal(kStep);
        requestRender();
      } else {
        frameIndex_ = frameIndex_ + 1 >= frameCount_ ? 0 : frameIndex_ + 1;
        orbitHorizontal(-kStep);
        requestRender();
      }
      return;
    case kCmdPreset:
      if (data) setViewPreset(data->getIntValue());
      requestRender();
      return;
    case kMsgPanPixels:
      panByPixels(jsonNumber(text, "x"), jsonNumber(text, "y"));
      return;
    case kMsgZoomFollow:
    case kMsgZoom:
      if (data) zoomBy(data->getFloatValue());
      return;
    case kMsgWindowDrag:
      if (actor_) {
        actor_->changeWindowLevel(jsonNumber(text, "ww"), jsonNumber(text, "wl"));
        getCamera()->markChanged();
      }
      return;
    case kMsgViewActivated:
      activate(data, sender);
      return;
    case kMsgMaximise:
      // Key and key object must both match, so viewers of another group ignore the message.
      if (data && data->getNotificationKey() == getNotificationKey() &&
          data->getNotificationKeyObject() == getNotificationKeyObject())
        maximise(data);
      return;
    case kMsgCaptureRegion:
      // Returning here keeps the id from reaching the base class through the default case.
      return;
    case kCmdVRPreset:
      // The actor hands the preset record to its volume view; its processor path has no
      // use for it.
      if (actor_ && data) actor_->setPreset(data->getData());
      return;
    default:
      rzRenderWindow::command(id, data, sender);
      return;
  }
}

}  // namespace rzImageSDK
