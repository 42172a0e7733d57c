/*
 * Connects the engine's scene graph and notification centre to an off-screen viewer node.
 * startRendering has to succeed before commands, presets or volumes have any effect; until then
 * those calls do nothing. Notifications choose whether a mask or a volume is the current target,
 * and later presets are routed to it. Finished frames travel the other way, from the child through
 * receive and onFrame to the frame sink.
 */
#include "desktop/qPane/qPane/VRView.h"

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {
constexpr int kNotifyApplyPreset = 20000;
constexpr int kNotifyMaskVolume = 20004;
constexpr int kNotifySelectMask = 20005;
constexpr int kNotifySelectVolume = 20006;
}  // namespace

VRView* VRView::create() {
  auto* view = new VRView();
  if (!view->init()) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

// The observers capture this node, so they must be gone before it is, even if cleanup was not
// called earlier. The base cleanup is named explicitly because an override in a derived class no
// longer exists at this point.
VRView::~VRView() {
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

bool VRView::init() {
  if (!ge::Node::init()) return false;
  child_ = nullptr;
  maskTarget_ = -1;
  volumeTarget_ = 0;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  for (int id : {kNotifyMaskVolume, kNotifySelectMask, kNotifySelectVolume, kNotifyApplyPreset})
    centre->addObserver(
        this, this,
        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          onNotification(sender, messageId, data);
        },
        id, nullptr);
  return true;
}

void VRView::setContentSize(const ge::Size& size) {
  ge::Node::setContentSize(size);
  if (child_) child_->setContentSize(size);
}

void VRView::cleanup() {
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

bool VRView::startRendering() {
  // A second call keeps the existing child and does not start another view.
  if (child_) return true;
  const ge::Size size = getContentSize();
  ge::Rect rect;
  rect.setRect(kOffscreenX, 0.0f, size.width, size.height);
  MedicalViewNode* child = MedicalViewNode::create();
  if (!child) return false;
  addChild(child);
  if (!child->startView(MedicalViewNode::kVolumeViewKind, rect)) {
    // A refused view takes its child out of the scene graph again. Tag, frame sink and child_ are
    // set only after success, so the other methods do not find a child whose view failed to start.
    removeChild(child, true);
    return false;
  }
  child->setTag(kChildTag);
  child->setFrameSink(this);
  child_ = child;
  return true;
}

void VRView::stopRendering() {
  if (child_) child_->stopWorker();
}

void VRView::postCommand(int type, KyUI::KyNotificationData* data) {
  if (child_) child_->postCommand(type, data);
}

void VRView::setPreset(const rzImageSDK::rzVRPreset* preset) {
  if (child_) child_->setPreset(preset);
}

void VRView::setVolume(rzImageSDK::rzImageData* volume, const rzImageSDK::rzVRPreset* preset,
                       const CameraRecord* camera) {
  // Found by tag, which startRendering assigns together with child_. A null volume is ignored and
  // does not clear the one shown.
  auto* child = static_cast<MedicalViewNode*>(getChildByTag(kChildTag));
  if (volume && child) child->setVolume(volume, preset, camera);
}

void VRView::getWindowLevel(float* width, float* level) const {
  if (child_) child_->getWindowLevel(width, level);
}

void VRView::onFrame(int kind, QMSDK::FrameRecord* frame) {
  if (frameSink_) frameSink_->receive(kind, frame);
}

// At most one target is non-negative, since selecting one kind sets the other to -1. After mask 3
// is selected, a preset has its integer value overwritten with 3 and goes out as kViewMaskPreset.
// Before any selection, presets go to volume 0.
void VRView::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  switch (messageId) {
    case kNotifyApplyPreset:
      if (!child_ || !data) return;
      if (volumeTarget_ >= 0) {
        data->setIntValue(volumeTarget_);
        child_->postCommand(kViewPreset, data);
      } else if (maskTarget_ >= 0) {
        data->setIntValue(maskTarget_);
        child_->postCommand(kViewMaskPreset, data);
      }
      return;
    case kNotifyMaskVolume:
      if (child_ && data) child_->postCommand(kViewMaskVolume, data);
      return;
    case kNotifySelectMask:
      volumeTarget_ = -1;
      // Without data both targets are -1, and presets are dropped until the next selection.
      maskTarget_ = data ? data->getIntValue() : -1;
      return;
    case kNotifySelectVolume:
      maskTarget_ = -1;
      volumeTarget_ = data ? data->getIntValue() : 0;
      return;
    default:
      return;
  }
}
