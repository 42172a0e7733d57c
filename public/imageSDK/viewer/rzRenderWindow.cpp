/*
 * Runs one image view: it holds the image data and the manager of the actors that draw it, and
 * turns mouse input into pan, zoom and label painting, while touches go to the interactor. Mouse
 * drags and notifications meet in command, which applies a request here or forwards it to the
 * linked window, depending on the sender. Drag steps are applied locally and summed, and the sums
 * go to the linked window on mouse-up. The letters at the edges come from the view axes and the
 * patient's body position. What init acquires, cleanup gives back.
 */
#include "public/imageSDK/viewer/rzRenderWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "public/imageSDK/viewer/rzActorCrossLine.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSegment.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* messages() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kTouchPriority = 100;
// Used twice: a direction component smaller than this counts as zero, and two magnitudes closer
// than this count as equal in orientationLabels.
constexpr float kZeroComponent = 0.00001f;

template <typename T>
void assign(T** slot, T* value) {
  // The new value is retained before the old one is released, so assigning the object already held
  // cannot destroy it in between.
  if (value) value->retain();
  if (*slot) (*slot)->release();
  *slot = value;
}

// Letters of the world axes x, y and z: positive direction, then negative.
struct AxisLetters {
  char letters[3][2];
};

AxisLetters axisLetters(int pose, int entry) {
  // An unspecified entry is read as head-first supine.
  if (entry == rzRenderWindow::kEntryUnknown) {
    pose = rzRenderWindow::kSupine;
    entry = rzRenderWindow::kHeadFirst;
  }
  const bool feetFirst = entry != rzRenderWindow::kHeadFirst;
  static const AxisLetters kHeadFirst[4] = {
      {{{'L', 'R'}, {'S', 'I'}, {'A', 'P'}}},
      {{{'R', 'L'}, {'S', 'I'}, {'P', 'A'}}},
      {{{'P', 'A'}, {'S', 'I'}, {'L', 'R'}}},
      {{{'A', 'P'}, {'S', 'I'}, {'R', 'L'}}},
  };
  // Each row is the head-first row of the same pose with the x and y pairs swapped and z
  // unchanged, which is half a turn about z. A change to one table therefore needs the matching
  // change in the other.
  static const AxisLetters kFeetFirst[4] = {
      {{{'R', 'L'}, {'I', 'S'}, {'A', 'P'}}},
      {{{'L', 'R'}, {'I', 'S'}, {'P', 'A'}}},
      {{{'A', 'P'}, {'I', 'S'}, {'L', 'R'}}},
      {{{'P', 'A'}, {'I', 'S'}, {'R', 'L'}}},
  };
  // A pose outside 0 to 3 falls back to the first row, which also keeps the index inside the
  // tables.
  if (pose < 0 || pose > 3) pose = 0;
  return feetFirst ? kFeetFirst[pose] : kHeadFirst[pose];
}

// The letters of a direction (first) and its opposite (second), from its two strongest
// components; also the two strongest axes.
void edgeLetters(const ge::Vec3& direction, const AxisLetters& axes, std::string* forward,
                 std::string* backward, int order[3], float magnitude[3]) {
  const float c[3] = {direction.x, direction.y, direction.z};
  float v[3];
  // Rounding noise is cut to zero here, so an almost axis-aligned direction gets one letter and
  // not a stray second one.
  for (int i = 0; i < 3; ++i) {
    v[i] = std::fabs(c[i]) < kZeroComponent ? 0.0f : c[i];
    magnitude[i] = std::fabs(v[i]);
    order[i] = i;
  }
  // Decreasing magnitude; on ties the earlier axis first.
  std::stable_sort(order, order + 3, [&](int a, int b) { return magnitude[a] > magnitude[b]; });
  forward->clear();
  backward->clear();
  // At most two letters, the stronger axis first. With x as L/R and z as A/P, the direction (0.8,
  // 0, -0.6) gives "LP" forward and "RA" backward. A zero direction leaves both strings empty.
  for (int k = 0; k < 2; ++k) {
    const int axis = order[k];
    if (v[axis] == 0.0f) continue;
    const bool positive = v[axis] > 0;
    forward->push_back(axes.letters[axis][positive ? 0 : 1]);
    backward->push_back(axes.letters[axis][positive ? 1 : 0]);
  }
}

// 0 axial, 1 sagittal, 2 coronal, 255 other, from the first letters of the edges.
int viewKindOf(const std::string labels[4]) {
  // Adding the letters makes the result independent of which edge carries which one. Opposite
  // edges give opposite letters, so the sums are made of the pairs A+P = 145, S+I = 156 and L+R =
  // 158. Their mixtures 303, 301 and 314 differ from each other and from a doubled pair (290, 312,
  // 316), so no two cases collide.
  int sum = 0;
  for (int i = 0; i < 4; ++i)
    if (!labels[i].empty()) sum += labels[i][0];
  switch (sum) {
    case 'A' + 'P' + 'L' + 'R': return 0;
    case 'S' + 'I' + 'A' + 'P': return 1;
    case 'S' + 'I' + 'L' + 'R': return 2;
    default: return 255;
  }
}

// The matrix is stored column by column, so column c starts at element 4 * c; its fourth element
// is dropped. Columns 0 to 2 serve as axis directions, column 3 as the origin.
ge::Vec3 column(const ge::Mat4& m, int c) { return ge::Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]); }

}  // namespace

rzRenderWindow* rzRenderWindow::create() {
  auto* window = new rzRenderWindow();
  if (!window->init()) {
    window->cleanup();
    delete window;
    return nullptr;
  }
  window->autorelease();
  return window;
}

// The class is named in the call because derived parts are already gone at this point. After a
// failed create this is the second cleanup; the pointers released in the first are null by then.
rzRenderWindow::~rzRenderWindow() { rzRenderWindow::cleanup(); }

// Only sets the pointers to null and releases nothing; the counted references are given up in
// cleanup.
void rzRenderWindow::clearReferences() {
  rzRenderWindowBase::clearReferences();
  actorManager_ = nullptr;
  imageData_ = nullptr;
  fusionData_ = nullptr;
  linkedWindow_ = nullptr;
}

bool rzRenderWindow::init() {
  if (!rzRenderWindowBase::init()) return false;
  overlayCleared_ = roisCleared_ = false;
  maximized_ = false;
  wheelEnabled_ = true;
  linkedWindow_ = nullptr;
  interactor_ = nullptr;

  // The callbacks capture this window as a bare pointer, so the listener must be taken out of the
  // dispatcher before the window goes; cleanup does that. Without a dispatcher the window simply
  // gets no touch listener.
  if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher()) {
    touchListener_ = ge::EventListenerTouchAllAtOnce::create();
    touchListener_->retain();
    touchListener_->onTouchesBegan = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
      onTouchesBegan(t, e);
    };
    touchListener_->onTouchesMoved = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
      onTouchesMoved(t, e);
    };
    touchListener_->onTouchesEnded = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
      onTouchesEnded(t, e);
    };
    touchListener_->onTouchesCancelled = [this](const std::vector<ge::Touch*>& t, ge::Event* e) {
      onTouchesCancelled(t, e);
    };
    dispatcher->addEventListenerWithFixedPriority(touchListener_, kTouchPriority);
  }
  setMouseEnabled(true, 0);
  panTotal_ = ge::Vec2::ZERO;
  zoomTotal_ = 1.0f;
  // Overlay texts and measurement labels are placed by their relative layout parameters.
  setLayoutType(ge::ui::Layout::Type::RELATIVE);

  // The manager holds this window and the window retains the manager, a cycle that cleanup has to
  // break. A failure here returns before any observer is registered.
  actorManager_ = rzActorManager::create();
  if (!actorManager_) return false;
  actorManager_->retain();
  actorManager_->setRenderWindow(this);
  actorManager_->setNotificationKey(getNotificationKey(), nullptr);
  imageData_ = fusionData_ = nullptr;

  // Has to run before the loop over messageIds_ below, since an id that enters the list later gets
  // no observer from here.
  registerMessages();
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : messageIds_) messages()->addObserver(this, this, callback, id, nullptr);
  for (int id : {kMsgMaximise, kMsgCaptureRegion, kMsgLinkBrowsers})
    messages()->addObserver(this, nullptr, callback, id, nullptr);
  return true;
}

void rzRenderWindow::cleanup() {
  rzRenderWindowBase::cleanup();
  if (touchListener_) {
    if (ge::EventDispatcher* dispatcher = ge::getEventDispatcher())
      dispatcher->removeEventListener(touchListener_);
    touchListener_->release();
    touchListener_ = nullptr;
  }
  assign<rzInteractorBase>(&interactor_, nullptr);
  // The manager and its actors hold this window; letting them go breaks the cycle.
  if (rzActorManager* manager = actorManager_) {
    // The field is cleared before the manager is told, so any call back into the window during the
    // teardown finds no manager and returns early.
    actorManager_ = nullptr;
    manager->setRenderWindow(nullptr);
    manager->release();
  }
  assign<rzImageData>(&imageData_, nullptr);
  assign<rzImageData>(&fusionData_, nullptr);
  messages()->removeObserver(this);
}

void rzRenderWindow::setInteractor(rzInteractorBase* interactor) {
  // Passing null releases the current interactor. A new one is told its window only after it has
  // been retained.
  assign(&interactor_, interactor);
  if (interactor_) interactor_->setRenderWindow(this);
}

void rzRenderWindow::setNotificationKey(int key, ge::Ref* object) {
  rzRenderWindowBase::setNotificationKey(key, object);
  if (actorManager_) actorManager_->setNotificationKey(key, nullptr);
}

// ---- Data ---------------------------------------------------------------------------------

void rzRenderWindow::setImageData(rzImageData* data) {
  // Setting the same object again does nothing, so changed contents of the same data do not
  // refresh the view this way.
  if (data == imageData_) return;
  assign(&imageData_, data);
  if (actorManager_) {
    // Actors built for the previous data are let go first; the ROI actor fetched afterwards is
    // then tied to the new data's id. With null data nothing is tied, and refresh posts no
    // letters.
    actorManager_->releaseActors();
    if (data)
      if (rzActorROI* rois = actorManager_->getROIActor()) rois->setDataId(data->getUserData());
  }
  updateOverlay(false);
  refresh();
}

// Only swaps the counted reference. Unlike setImageData it neither releases actors nor refreshes
// the overlay.
void rzRenderWindow::setFusionData(rzImageData* data) {
  if (data != fusionData_) assign(&fusionData_, data);
}

rzActorCrossLine* rzRenderWindow::getCrossLineActor() {
  return actorManager_ ? actorManager_->getCrossLineActor() : nullptr;
}

rzActorROI* rzRenderWindow::getROIActor() {
  return actorManager_ ? actorManager_->getROIActor() : nullptr;
}

void rzRenderWindow::clearOverlay() {
  if (!actorManager_) return;
  if (rzActorOverlay* overlay = actorManager_->getOverlayActor()) overlay->reset();
  overlayCleared_ = true;
}

void rzRenderWindow::clearROIs() {
  if (!actorManager_) return;
  if (rzActorROI* rois = actorManager_->getROIActor()) {
    rois->clearActors();
    // Frozen after the clearing, and left so: nothing in this class's clearing path thaws the
    // actor again.
    rois->setFrozen(true);
  }
  roisCleared_ = true;
}

void rzRenderWindow::layoutOverlay() {
  if (!actorManager_) return;
  if (rzActorOverlay* overlay = actorManager_->getOverlayActor()) overlay->relayout();
}

// ---- Commands -----------------------------------------------------------------------------

void rzRenderWindow::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  command(id, data, sender);
}

void rzRenderWindow::forward(int id, KyUI::KyNotificationData* data, bool immediate) {
  messages()->postNotification(this, id, data, linkedWindow_, immediate);
}

// Common end of notifications and of the command helpers. Messages that concern the link are
// applied when they come from the linked window and forwarded when they do not, so a request makes
// one hop and stops.
void rzRenderWindow::command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) {
  // The test for a link comes first, so that a null sender in an unlinked window is not taken for
  // the linked one.
  const bool fromLinked = linkedWindow_ && sender == linkedWindow_;
  const std::string text = data ? data->getString() : std::string();
  switch (id) {
    case kMsgFitCamera:
      // With a link, a fit request from elsewhere is only passed on, queued; the camera change is
      // reported here when there is no link or the request came from the other window.
      if (!linkedWindow_ || fromLinked)
        cameraChanged(false);
      else
        forward(id, data, false);
      break;
    case kMsgPanPixels:
      panByPixels(KyUI::UIJson::getJsonFloat(text, "x", 0), KyUI::UIJson::getJsonFloat(text, "y", 0));
      break;
    case kMsgZoomFollow:
    case kMsgZoom:
      if (data) zoomBy(data->getFloatValue());
      break;
    case kMsgLinkedPan:
      if (fromLinked)
        panByPixels(KyUI::UIJson::getJsonFloat(text, "x", 0),
                    KyUI::UIJson::getJsonFloat(text, "y", 0));
      else if (linkedWindow_)
        forward(id, data, true);
      break;
    case kMsgLinkedZoom:
      if (fromLinked) {
        if (data) zoomBy(data->getFloatValue());
      } else if (linkedWindow_) {
        forward(id, data, true);
      }
      break;
    case kMsgViewActivated:
      // Not back to the window it came from: two windows linked both ways would pass it
      // to and fro for ever.
      if (linkedWindow_ && !fromLinked) forward(id, data, true);
      break;
    case kMsgMuteCrossLines:
      if (rzActorCrossLine* lines = getCrossLineActor()) lines->setMuted();
      break;
    case kMsgWheelOff:
      // Nothing in this switch turns the wheel on again; init does.
      wheelEnabled_ = false;
      break;
    default:
      break;
  }
}

// Like the three helpers after it, this runs command directly with a null sender, which marks the
// request as local. The payload made here starts with one reference, which is given up when
// command returns.
void rzRenderWindow::commandInt(int id, int value) {
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(value);
  command(id, data, nullptr);
  data->release();
}

void rzRenderWindow::commandString(int id, const std::string& value) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(value);
  command(id, data, nullptr);
  data->release();
}

void rzRenderWindow::commandFloat(int id, float value) {
  auto* data = new KyUI::KyNotificationData();
  data->setFloatValue(value);
  command(id, data, nullptr);
  data->release();
}

void rzRenderWindow::commandData(int id, KyUI::KyNotificationData* data) {
  command(id, data, nullptr);
}

void rzRenderWindow::cameraChanged(bool) { postCameraChanged(); }

// ---- Size and visibility ------------------------------------------------------------------

void rzRenderWindow::setContentSize(const ge::Size& size) {
  // Compared before the base class stores the new size, as afterwards the two would be equal. The
  // camera change is reported after the store, so that observers read the new size.
  const bool changed = !size.equals(getContentSize());
  rzRenderWindowBase::setContentSize(size);
  if (changed) cameraChanged(false);
}

void rzRenderWindow::onSizeChanged() {
  rzRenderWindowBase::onSizeChanged();
  if (actorManager_) actorManager_->setCrossLinesActive(false);
}

void rzRenderWindow::setVisible(bool visible) {
  rzRenderWindowBase::setVisible(visible);
  if (actorManager_)
    if (rzActorOverlay* overlay = actorManager_->getOverlayActor()) overlay->setVisible(visible);
}

// A hidden ancestor hides the window even when its own flag says visible, so the whole parent
// chain is walked. The mouse handlers and the start and movement of touches depend on this.
bool rzRenderWindow::isShownOnScreen() const {
  for (const ge::Node* node = this; node; node = node->getParent())
    if (!node->isVisible()) return false;
  return true;
}

// ---- Orientation letters ------------------------------------------------------------------

void rzRenderWindow::orientationLabels(const ge::Vec3& right, const ge::Vec3& down, int pose,
                                       int entry, std::string labels[4]) {
  const AxisLetters axes = axisLetters(pose, entry);
  int order[3];
  float magnitude[3];
  // The top edge points against the down direction, hence the sign. The second call overwrites
  // order and magnitude, so the diagonal test below looks at the right direction only.
  edgeLetters(-down, axes, &labels[kTop], &labels[kBottom], order, magnitude);
  edgeLetters(right, axes, &labels[kRight], &labels[kLeft], order, magnitude);
  // A diagonal right direction: its letters go in the order that does not repeat the
  // first letter of the top or bottom edge.
  if (std::fabs(magnitude[order[0]] - magnitude[order[1]]) < kZeroComponent &&
      !labels[kRight].empty() &&
      ((!labels[kTop].empty() && labels[kRight][0] == labels[kTop][0]) ||
       (!labels[kBottom].empty() && labels[kRight][0] == labels[kBottom][0]))) {
    // Example with x as L/R and z as A/P: up (0.7, 0, -0.7) gives top "LP" and bottom "RA", and
    // right (0.7, 0, 0.7) gives "LA". Both start with L, so right becomes "AL" and left "PR". The
    // first letters are then L, A, R and P, which viewKindOf reads as axial; unreversed they would
    // sum to 316 and give 255.
    std::reverse(labels[kRight].begin(), labels[kRight].end());
    std::reverse(labels[kLeft].begin(), labels[kLeft].end());
  }
}

void rzRenderWindow::refresh() {
  if (!imageData_) return;
  const rzViewport v = getViewport();
  int pose = 0, entry = 0;
  imageData_->getBodyPosition(&pose, &entry);
  std::string labels[4];
  // The second direction is expected to point down the screen, so the view's up vector is negated.
  orientationLabels(v.right, -v.up, pose, entry, labels);
  std::string json;
  KyUI::UIJson::setJsonValue(json, "t", labels[kTop], false);
  KyUI::UIJson::setJsonValue(json, "r", labels[kRight], false);
  KyUI::UIJson::setJsonValue(json, "b", labels[kBottom], false);
  KyUI::UIJson::setJsonValue(json, "l", labels[kLeft], false);
  messages()->postStringNotification(this, kMsgEdgeLetters, json, this, true);
}

// Judges the stored image axes, columns 0 and 1 of the data's matrix, and not the current camera.
// Without data the result is -1, which differs from 255 for an oblique image.
int rzRenderWindow::getViewOrientation() {
  if (!imageData_) return -1;
  int pose = 0, entry = 0;
  imageData_->getBodyPosition(&pose, &entry);
  const ge::Mat4& m = imageData_->getMatrix();
  std::string labels[4];
  orientationLabels(column(m, 0), column(m, 1), pose, entry, labels);
  return viewKindOf(labels);
}

int rzRenderWindow::findViewAxes(int viewKind) {
  if (!imageData_) return 0;
  int pose = 0, entry = 0;
  imageData_->getBodyPosition(&pose, &entry);
  const ge::Mat4& m = imageData_->getMatrix();
  // Pairs of matrix columns tried as right and down. The index of the first pair that shows the
  // wanted kind is returned; 0 also stands for no data and for no match.
  static const int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  for (int i = 0; i < 3; ++i) {
    std::string labels[4];
    orientationLabels(column(m, kPairs[i][0]), column(m, kPairs[i][1]), pose, entry, labels);
    if (viewKindOf(labels) == viewKind) return i;
  }
  return 0;
}

// ---- Mouse --------------------------------------------------------------------------------

bool rzRenderWindow::onMouseScroll(float, float, float) {
  return isShownOnScreen() && wheelEnabled_;
}

bool rzRenderWindow::onMouseDown(float x, float y) {
  if (!isShownOnScreen()) return false;
  zoomTotal_ = 1.0f;
  messages()->postNotification(this, kMsgInteractionBegan, nullptr, this, true);
  if (getMouseButtons() & kLeftButton) segmentationClick(x, y);
  return true;
}

void rzRenderWindow::segmentationClick(float x, float y) {
  // The cast gives null for a missing interactor as well as for one of another kind, and the click
  // then has no effect on the labels. As onMouseMove calls this too while the left button is down,
  // a drag repeats the operation at each move.
  auto* image = dynamic_cast<rzInteractorImage*>(interactor_);
  if (!image) return;
  switch (image->getMode()) {
    case rzInteractorImage::kModeContour:
      if (actorManager_)
        if (rzActorFusionImage* actor = actorManager_->getImageActor()) actor->setLabelHighlight(2);
      regionGrowAt(255, x, y);
      break;
    case rzInteractorImage::kModeEraser:
      brushAt(x, y, 0);
      break;
    case rzInteractorImage::kModeHand:
      brushAt(x, y, 2);
      break;
    default:
      break;
  }
}

bool rzRenderWindow::onMouseMove(float x, float y) {
  if (!isShownOnScreen()) return false;
  auto* image = dynamic_cast<rzInteractorImage*>(interactor_);
  const int mode = image ? image->getMode() : -1;
  if (mode == rzInteractorImage::kModeEraser || mode == rzInteractorImage::kModeHand) {
    // The cursor message carries a world-space position in the two brush modes; in the other modes
    // a different type is sent without a position.
    const ge::Vec2 world = convertToWorldSpace(ge::Vec2(x, y));
    std::string json = numbersJson({{"x", world.x}, {"y", world.y}}, "%.6f");
    KyUI::UIJson::setJsonInt(json, "type", 1, false);
    messages()->postStringNotification(this, kMsgBrushCursor, json, nullptr, true);
  } else {
    std::string json;
    KyUI::UIJson::setJsonInt(json, "type", 100, false);
    messages()->postStringNotification(this, kMsgBrushCursor, json, nullptr, true);
  }
  const ge::Vec2& previous = getPreviousMouseLocation();
  const int buttons = getMouseButtons();
  if (buttons & kLeftButton) {
    segmentationClick(x, y);
    return false;
  }
  if (buttons & kRightButton) {
    const float dy = y - previous.y;
    // Only mostly vertical movement zooms, which also means dy cannot be zero below. The step is 5
    // percent per event, however far the mouse moved.
    if (std::fabs(x - previous.x) < std::fabs(dy)) {
      const float step = dy > 0 ? 1.05f : 0.95f;
      const float s = getScale();
      // Each limit blocks one direction only: above 10 the view can still shrink, and below 0.1 it
      // can still grow.
      if ((dy <= 0 || s <= 10) && (step >= 1 || s >= 0.1f)) {
        // Multiplied only when a step is really sent, so the total matches what was applied here.
        // Three steps up make 1.05 * 1.05 * 1.05, about 1.158.
        zoomTotal_ *= step;
        auto* data = new KyUI::KyNotificationData();
        data->setFloatValue(step);
        data->setIntValue(1);
        command(kMsgZoomFollow, data, nullptr);
        data->release();
      }
    }
    return true;
  }
  if (buttons & kMiddleButton) {
    const float dx = x - previous.x, dy = y - previous.y;
    // The total takes the same signs as the step sent below. Moving from (100, 50) to (110, 45)
    // sends x -10 and y -5 and changes the total by the same amounts.
    panTotal_.x -= dx;
    panTotal_.y += dy;
    commandString(kMsgPanPixels, numbersJson({{"x", -dx}, {"y", dy}}, "%.4f"));
    return true;
  }
  return false;
}

bool rzRenderWindow::onMouseUp(float, float) {
  if (!isShownOnScreen()) return false;
  const int buttons = getMouseButtons();
  const bool right = (buttons & kRightButton) != 0;
  const bool middle = (buttons & kMiddleButton) != 0;
  // With the window as sender these reach the linked window only.
  if (right && std::fabs(zoomTotal_ - 1.0f) > 0.001f) {
    auto* data = new KyUI::KyNotificationData();
    data->setFloatValue(zoomTotal_);
    command(kMsgLinkedZoom, data, this);
    data->release();
  }
  if (middle && (std::fabs(panTotal_.x) > 0.001f || std::fabs(panTotal_.y) > 0.001f)) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(numbersJson({{"x", panTotal_.x}, {"y", panTotal_.y}}, "%.4f"));
    command(kMsgLinkedPan, data, this);
    data->release();
  }
  if (right || middle) command(kMsgViewActivated, nullptr, this);
  // Both totals start afresh for the next drag, whichever button was used; otherwise the linked
  // window would get this movement twice.
  panTotal_ = ge::Vec2::ZERO;
  zoomTotal_ = 1.0f;
  messages()->postNotification(this, kMsgInteractionEnded, nullptr, this, true);
  return right || middle;
}

// ---- Touches ------------------------------------------------------------------------------

bool rzRenderWindow::onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  if (!isShownOnScreen() || !interactor_) return false;
  return interactor_->onTouchesBegan(touches, event);
}

void rzRenderWindow::onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  if (isShownOnScreen() && interactor_) interactor_->onTouchesMoved(touches, event);
}

// Neither this nor the cancel handler asks whether the window is shown, so a gesture that began
// before the window was hidden still ends in the interactor.
void rzRenderWindow::onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event* event) {
  if (interactor_) interactor_->onTouchesEnded(touches, event);
}

void rzRenderWindow::onTouchesCancelled(const std::vector<ge::Touch*>& touches,
                                        ge::Event* event) {
  if (interactor_) interactor_->onTouchesCancelled(touches, event);
}

// ---- Segmentation clicks ------------------------------------------------------------------

bool rzRenderWindow::pickOnSlice(float x, float y, ge::Vec3* point) {
  rzActorFusionImage* actor = actorManager_ ? actorManager_->getImageActor() : nullptr;
  rzSlice* slice = actor ? actor->getDisplayedSliceInfo() : nullptr;
  if (!slice) return false;
  const ge::Vec3 origin = column(slice->matrix, 3);
  const ge::Vec3 normal = column(slice->matrix, 2);
  const float n2 = normal.lengthSquared();
  if (n2 == 0.0f) return false;
  // Moves the screen point's world position along the slice normal onto the slice plane. Dividing
  // by the squared length allows a normal that is not of unit length: with w (3,4,10), normal
  // (0,0,2) and plane origin (0,0,6), the factor is -8 / 4 = -2 and the result (3,4,6). A zero
  // normal was turned away above, as it would divide by zero.
  const ge::Vec3 w = screenToWorldAtFar(x, y);
  *point = w + normal * ((origin - w).dot(normal) / n2);
  return true;
}

void rzRenderWindow::postMaskChanged(rzImageData* mask) {
  messages()->postObjectIdNotification(this, kMsgLabelDataChanged, mask->getObjectID(), nullptr,
                                     true);
}

void rzRenderWindow::regionGrowAt(int label, float x, float y) {
  if (!imageData_ || !actorManager_) return;
  rzImageData* mask = imageData_->getDerivedCopy();
  if (!mask) return;
  rzSegment bridge;
  bridge.erasePoints(mask);
  ge::Vec3 picked;
  double value = 0;
  rzActorFusionImage* actor = actorManager_->getImageActor();
  // The order matters: pickOnSlice fails when there is no image actor, so the actor is used only
  // after it is known to exist.
  if (!pickOnSlice(x, y, &picked) || !actor->getPixelValue(picked, &value)) return;
  ge::Vec3 seed;
  // The picked point is in world space, while the seed has to be in the mask's own coordinates,
  // hence the inverse of its matrix.
  mask->getMatrix().getInversed().transformPoint(picked, &seed);
  const float point[3] = {seed.x, seed.y, seed.z};
  // The image value under the cursor goes along with the seed. The label passes through an
  // unsigned byte first, so 255 stays 255 and 256 would become 0.
  bridge.growRegion(imageData_, mask, point, 0, 1, static_cast<float>(value),
                    static_cast<float>(static_cast<uint8_t>(label)));
  postMaskChanged(mask);
}

void rzRenderWindow::brushAt(float x, float y, int operation) {
  if (!imageData_ || !actorManager_) return;
  rzImageData* mask = imageData_->getDerivedCopy();
  if (!mask) return;
  rzSegment bridge;
  bridge.erasePoints(mask);
  ge::Vec3 picked, a, b;
  const ge::Size& size = getContentSize();
  const ge::Vec2 centreOfWindow(size.width / 2, size.height / 2);
  // The two extra points lie 10 units apart on the window, at its centre. Their world distance is
  // passed to the brush below, so that length follows the zoom: if one window unit covers 0.5
  // world units, it is 5.
  if (!pickOnSlice(x, y, &picked) || !pickPoint(centreOfWindow, &a) ||
      !pickPoint(centreOfWindow + ge::Vec2(0, 10), &b))
    return;
  ge::Vec3 local;
  mask->getMatrix().getInversed().transformPoint(picked, &local);
  const float point[3] = {local.x, local.y, local.z};
  bridge.applyBrush(mask, nullptr, point, 1, static_cast<float>(operation), a.distance(b));
  postMaskChanged(mask);
  commandString(kMsgSetCursor, numbersJson({{"x", picked.x}, {"y", picked.y}, {"z", picked.z}},
                                           "%.2f"));
}

}  // namespace rzImageSDK
