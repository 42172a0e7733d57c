#include "desktop/qPane/qPane/VolumeViewHook.h"

#include <cstring>

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/VRView.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace {

static_assert(sizeof(CameraRecord) == sizeof(rzImageSDK::rzVolumeCamera),
              "the hook's camera is the view's camera record");

CameraRecord toCamera(const rzImageSDK::rzVolumeCamera& c) {
  CameraRecord r;
  std::memcpy(r.position, c.position, sizeof r.position);
  std::memcpy(r.focalPoint, c.focalPoint, sizeof r.focalPoint);
  std::memcpy(r.viewUp, c.viewUp, sizeof r.viewUp);
  std::memcpy(r.clippingRange, c.clippingRange, sizeof r.clippingRange);
  r.parallelScale = c.parallelScale;
  return r;
}

void deleteCamera(void* p) { delete static_cast<CameraRecord*>(p); }
void deleteTable(void* p) { delete[] static_cast<uint8_t*>(p); }

// A retained VRView behind the hook's interface; frames go on to the receiver.
class VRViewSource : public rzImageSDK::rzVolumeViewSource, public QMSDK::CCallbackBase {
 public:
  VRViewSource(VRView* view, rzImageSDK::rzVolumeFrameReceiver* receiver)
      : view_(view), receiver_(receiver) {
    view_->retain();
    view_->setFrameSink(this);
  }
  ~VRViewSource() override {
    stop();
    view_->setFrameSink(nullptr);
    view_->cleanup();  // the child gives its host view back
    view_->release();
  }

  void setSize(float width, float height) override {
    view_->setContentSize(ge::Size(width, height));
  }
  void getSize(float* width, float* height) const override {
    const ge::Size& s = view_->getContentSize();
    if (width) *width = s.width;
    if (height) *height = s.height;
  }
  void setVolume(rzImageSDK::rzImageData* volume, const rzImageSDK::rzVRPreset* preset,
                 const rzImageSDK::rzVolumeCamera* camera) override {
    if (camera) {
      const CameraRecord record = toCamera(*camera);
      view_->setVolume(volume, preset, &record);
    } else {
      view_->setVolume(volume, preset, nullptr);
    }
  }
  void setPreset(const rzImageSDK::rzVRPreset& preset) override { view_->setPreset(&preset); }
  void setCamera(const rzImageSDK::rzVolumeCamera& camera) override {
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new CameraRecord(toCamera(camera)), &deleteCamera);
    post(kViewCamera, data);
  }
  void setWindowLevel(float width, float centre) override { postWindow(kViewWindowLevel, width, centre); }
  void changeWindowLevel(float widthDelta, float centreDelta) override {
    postWindow(kViewWindowDelta, widthDelta, centreDelta);
  }
  void setColors(const uint8_t table[768]) override {
    auto* copy = new uint8_t[768];
    std::memcpy(copy, table, 768);
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(copy, &deleteTable);
    post(kViewColors, data);
  }
  void beginInteraction() override { post(kViewInteractive, nullptr); }
  void endInteraction(float factor) override {
    auto* data = new KyUI::KyNotificationData();
    data->setFloatValue(factor);
    post(kViewQuality, data);
  }
  void getWindowLevel(float* width, float* centre) const override {
    view_->getWindowLevel(width, centre);
  }
  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    view_->stopRendering();
    // Deliveries already queued are dropped with the child's clean-up.
    if (MedicalViewNode* child = view_->getChild()) child->cleanup();
  }

  void receive(int, QMSDK::FrameRecord* frame) override {
    if (stopped_ || !receiver_ || !frame) return;
    const rzImageSDK::rzVolumeFrame out{frame->pixels, frame->width, frame->height};
    receiver_->onVolumeFrame(out);
  }

 private:
  void post(int type, KyUI::KyNotificationData* data) {
    view_->postCommand(type, data);
    if (data) data->release();
  }
  void postWindow(int type, float width, float centre) {
    std::string text;
    KyUI::UIJson::setJsonFloat(text, "ww", width);
    KyUI::UIJson::setJsonFloat(text, "wl", centre);
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    post(type, data);
  }

  VRView* view_;
  rzImageSDK::rzVolumeFrameReceiver* receiver_;
  bool stopped_ = false;
};

rzImageSDK::rzVolumeViewSource* makeSource(float width, float height,
                                           rzImageSDK::rzVolumeFrameReceiver* receiver) {
  VRView* view = VRView::create();
  if (!view) return nullptr;
  view->setAnchorPoint(ge::Vec2(0, 0));
  view->setContentSize(ge::Size(width, height));
  if (!view->startRendering()) return nullptr;  // autoreleased: nothing kept
  return new VRViewSource(view, receiver);
}

}  // namespace

void installVolumeViewHook() { rzImageSDK::setVolumeViewFactory(&makeSource); }

void removeVolumeViewHook() { rzImageSDK::setVolumeViewFactory(nullptr); }
