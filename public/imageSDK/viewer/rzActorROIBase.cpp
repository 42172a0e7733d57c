/*
 * Holds what the ROI actors have in common: the retained ROI, the active handle, the label and the
 * number tag. Drag and camera messages draw nothing themselves; they set flags, and the next
 * window-drawn message calls update, which acts on them once. Here update just resets the flags,
 * and the shape actors override it with their drawing. The callbacks capture a bare this, so clear
 * removes the registrations before it releases the ROI.
 */
#include "public/imageSDK/viewer/rzActorROIBase.h"

#include "engine/ui/LayoutParameter.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeText.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyStringFunctions.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

int gap() { return KyUI::millimeterToPixel(2); }

}  // namespace

rzActorROIBase* rzActorROIBase::create() {
  rzActorROIBase* actor = new rzActorROIBase();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorROIBase::~rzActorROIBase() { rzActorROIBase::clear(); }

bool rzActorROIBase::init() {
  if (!rzActorObject::init()) return false;
  roi_ = nullptr;
  dirty_ = labelDragged_ = cameraMoved_ = false;
  activeHandle_ = -1;
  label_ = numberTag_ = nullptr;
  number_ = 0;
  // 20 on every platform: at the desktop's design scale 15 points drew readouts about 10
  // window pixels high.
  fontSize_ = 20;
  labelWithoutTouchScale_ = false;
  handleSize_ = KyUI::isMobileDevice() ? static_cast<float>(KyUI::millimeterToPixel(1)) : 10;
  return true;
}

void rzActorROIBase::clear() {
  // Messages still pending would name an actor that is gone (or answer a later one).
  centre()->cancelNotification(this, kMsgROISelection, nullptr);
  if (window_) {
    centre()->cancelNotification(this, kMsgROIInProgress, window_);
    centre()->cancelNotification(this, kMsgMeasurement, window_);
  }
  rzActorObject::clear();  // also drops the label and tag with the node lists
  centre()->removeObserver(this);
  label_ = numberTag_ = nullptr;
  // The pointer is nulled after the release, so the destructor's call after an explicit clear does
  // not release the ROI twice.
  if (roi_) roi_->release();
  roi_ = nullptr;
}

void rzActorROIBase::setRenderWindow(rzRenderWindowBase* window) {
  rzActorObject::setRenderWindow(window);  // the first window stays
  centre()->removeObserver(this);
  if (!window_) return;
  auto deliver = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  centre()->addObserver(this, window_, deliver, kMsgLabelDragged, nullptr);
  centre()->addObserver(this, window_, deliver, kMsgWindowDrawn, nullptr);
  centre()->addObserver(this, window_, deliver, kMsgCameraChanged, nullptr);
  // These two are scoped to the actor itself, so one actor's label messages do not reach the
  // others in the window.
  centre()->addObserver(this, this, deliver, kMsgLabelReleased, nullptr);
  centre()->addObserver(this, this, deliver, kMsgNoteText, nullptr);
}

void rzActorROIBase::setROIData(ROIData* roi) {
  // Two objects with the same id count as the same ROI, and the old pointer stays. The next check
  // then covers null over null.
  if (roi && roi_ && roi->getObjectID() == roi_->getObjectID()) return;
  if (roi == roi_) return;
  if (roi) roi->retain();
  if (roi_) roi_->release();
  roi_ = roi;
  dirty_ = true;
}

void rzActorROIBase::moveActivePoint(const ge::Vec3&) { dirty_ = true; }

int rzActorROIBase::getType() const { return roi_ ? roi_->getType() : 0; }

void rzActorROIBase::update() {
  if ((dirty_ || labelDragged_ || cameraMoved_) && window_)
    dirty_ = labelDragged_ = cameraMoved_ = false;
}

void rzActorROIBase::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case kMsgWindowDrawn:
      update();
      break;
    case kMsgCameraChanged:
      cameraMoved_ = true;
      break;
    case kMsgLabelDragged:
      // An actor whose ROI the message names only needs a redraw. A drag of its own label also
      // sets labelDragged_, by which a label ROI's update tells a drag from a camera move.
      if (data && data->getObject() && roi_ &&
          data->getObject()->getObjectID() == roi_->getObjectID())
        dirty_ = true;
      if (sender && label_ && sender == static_cast<ge::Ref*>(label_))
        dirty_ = labelDragged_ = true;
      break;
    case kMsgLabelReleased:
      if (roi_ && roi_->getType() == kROILabel) {
        selectHandle(1);
        auto* payload = new KyUI::KyNotificationData();
        payload->setData(this);
        centre()->postNotification(this, kMsgROIInProgress, payload, window_, true);
        payload->release();
      }
      break;
    case kMsgNoteText:
      if (roi_ && data && roi_->getType() == kROILabel) {
        roi_->setText(data->getString());
        setLabelText(data->getString());
      }
      break;
    default:
      break;
  }
}

// Passing -1 clears the handle without a message; deselect is the way that also tells the
// observers.
void rzActorROIBase::selectHandle(int index) {
  if (index != activeHandle_) {
    activeHandle_ = index;
    dirty_ = true;
  }
  if (index >= 0) centre()->postIntNotification(this, kMsgROISelection, 1, nullptr, false);
}

void rzActorROIBase::deselect() {
  if (activeHandle_ < 0) return;
  activeHandle_ = -1;
  dirty_ = true;
  centre()->postIntNotification(this, kMsgROISelection, -1, nullptr, false);
}

// When the result is false, *point is left as it was.
bool rzActorROIBase::getActivePoint(ge::Vec3* point) const {
  if (activeHandle_ < 0 || !roi_) return false;
  *point = roi_->getPosition(activeHandle_);
  return true;
}

float rzActorROIBase::getPointLength() const {
  if (!window_ || window_->getCamera()->usesPerspective()) return 1.0f;
  // Two far-plane points one window point apart give the scale. Without perspective it is the same
  // at every depth, so one value serves the whole view.
  return window_->screenToWorldAtFar(0, 0).distance(window_->screenToWorldAtFar(1, 0));
}

// Unlike rzActorROI::hitTest, this tests one ROI and leaves the active handle unchanged. A handle
// 4 world units off, at 0.2 units per window point, lies 20 points away and is hit if 5 mm make
// more than 20 pixels. The check on u keeps the division from running on zero.
int rzActorROIBase::hitHandle(const ge::Vec3& origin, const ge::Vec3& direction) {
  if (!roi_) return -1;
  float d = 999999.0f;
  int i = -1;
  roi_->hitTest(origin, direction, &d, &i);
  const float candidate = d < 999999.0f && i >= 0 ? d : 999999.0f;
  if (window_ && window_->getCamera()->usesPerspective()) return candidate <= 10 ? i : -1;
  const float u = getPointLength();
  const int limit = KyUI::millimeterToPixel(5);
  return u > 0 && candidate / u <= limit ? i : -1;
}

rzNodeText* rzActorROIBase::makeText() {
  rzNodeText* text = rzNodeText::create();
  if (!text) return nullptr;
  text->setFontSize(fontSize_);
  text->setTextColor(ge::Color4B(255, 255, 255, 255));
  auto* layout = ge::ui::RelativeLayoutParameter::create();
  layout->setAlign(ge::ui::RelativeLayoutParameter::RelativeAlign::PARENT_LEFT_BOTTOM);
  text->setLayoutParameter(layout);
  addNode(text);
  return text;
}

void rzActorROIBase::setLabelText(const std::string& text) {
  if (!label_) {
    label_ = makeText();
    if (!label_) return;
    label_->setAnchorPoint(ge::Vec2(0, 0));
    label_->setTarget(this);
    label_->setTouchEnabled(true);
    label_->setLocalZOrder(1000);
    // The flag is read just once, when the label is made, so a derived class has to set it before
    // its first setLabelText.
    if (labelWithoutTouchScale_) label_->setTouchScaleChangeEnabled(false);
  }
  // Number 3 with "12.5mm" reads "3. 12.5mm" once dragged, matching the tag left at the shape.
  // Empty text stays empty, and number 0 adds no prefix.
  if (!text.empty() && number_ > 0 && label_->isDragged())
    label_->setString(KyUI::format("%i. %s", number_, text.c_str()));
  else
    label_->setString(text);
}

void rzActorROIBase::placeLabel(float x, float y) {
  if (!label_) return;
  // A label the user dragged stays where the user left it.
  if (!label_->isDragged()) label_->setPosition(ge::Vec2(x, y + gap()));
}

void rzActorROIBase::placeNumber(float x, float y) {
  if (!label_ || !label_->isDragged()) return;
  if (!numberTag_) {
    numberTag_ = makeText();
    if (!numberTag_) return;
    // The anchor is the middle of the right edge, so the tag grows to the left: at x 100 with a
    // gap of 12 it ends at 88.
    numberTag_->setAnchorPoint(ge::Vec2(1, 0.5f));
  }
  numberTag_->setPosition(ge::Vec2(x - gap(), y));
  // A negative number hides the tag, and a later number of 0 or more shows it again.
  if (number_ < 0) {
    numberTag_->setVisible(false);
    return;
  }
  if (!numberTag_->isVisible()) numberTag_->setVisible(true);
  numberTag_->setString(KyUI::format("%i ", number_));
}

bool rzActorROIBase::hasDraggedLabel() const { return label_ && label_->isDragged(); }

}  // namespace rzImageSDK
