#include "desktop/qPane/qPane/VolumeViewHook.h"

#include <cstring>
#include <vector>

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/VRView.h"
#include "desktop/qPane/qPane/VolumeViewHookInternal.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

// The view adapter: a VRView behind the image SDK's volume view interface, with the driver's
// scene turned into the view's world; the thumbnails of the preset menus are rendered in
// VolumeViewHookThumbnails.cpp.
namespace {

static_assert(sizeof(CameraRecord) == sizeof(rzImageSDK::rzVolumeCamera),
              "the hook's camera is the view's camera record");

// From the driver's scene millimetres to the view's world. The view places a volume by its
// slice records: the scene axes turned into the patient's, the slice normal the cross
// product of row and column. A volume whose slices run against that normal comes out
// mirrored; its frames are then turned back row by row.
struct SceneToViewMap {
  double linear[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
  double offset[3] = {0, 0, 0};
  bool mirrored = false;

  void point(const double in[3], double out[3]) const {
    for (int r = 0; r < 3; ++r)
      out[r] = linear[r * 3] * in[0] + linear[r * 3 + 1] * in[1] + linear[r * 3 + 2] * in[2] + offset[r];
  }
  void vector(const double in[3], double out[3]) const {
    for (int r = 0; r < 3; ++r)
      out[r] = linear[r * 3] * in[0] + linear[r * 3 + 1] * in[1] + linear[r * 3 + 2] * in[2];
  }
};

void crossOfVolumeAxes(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

SceneToViewMap sceneToViewOf(rzImageSDK::rzImageData* volume) {
  SceneToViewMap map;
  if (!volume) return map;
  int pose = 0, entry = 0;
  volume->getBodyPosition(&pose, &entry);
  const ge::Mat4& m = volume->getMatrix();
  // Scene axes (columns of the volume's matrix) and their images in the view's world.
  double scene[4][3], world[4][3];
  for (int c = 0; c < 4; ++c) {
    const ge::Vec3 s(m.getElement(0, c), m.getElement(1, c), m.getElement(2, c));
    const ge::Vec3 w = rzImageSDK::patientFromScene(pose, entry, s);
    scene[c][0] = s.x, scene[c][1] = s.y, scene[c][2] = s.z;
    world[c][0] = w.x, world[c][1] = w.y, world[c][2] = w.z;
  }
  crossOfVolumeAxes(world[0], world[1], world[2]);
  // linear = W * S^-1 over the three axes; S is orthonormal, so S^-1 = S^T.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      for (int a = 0; a < 3; ++a) v += world[a][r] * scene[a][k];
      map.linear[r * 3 + k] = v;
    }
  double moved[3];
  map.vector(scene[3], moved);
  for (int r = 0; r < 3; ++r) map.offset[r] = world[3][r] - moved[r];
  const double* l = map.linear;
  const double det = l[0] * (l[4] * l[8] - l[5] * l[7]) - l[1] * (l[3] * l[8] - l[5] * l[6]) +
                     l[2] * (l[3] * l[7] - l[4] * l[6]);
  map.mirrored = det < 0;
  return map;
}

CameraRecord toCamera(const rzImageSDK::rzVolumeCamera& c, const SceneToViewMap& map) {
  CameraRecord r;
  map.point(c.position, r.position);
  map.point(c.focalPoint, r.focalPoint);
  map.vector(c.viewUp, r.viewUp);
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
    map_ = sceneToViewOf(volume);
    if (camera) {
      const CameraRecord record = toCamera(*camera, map_);
      view_->setVolume(volume, preset, &record);
    } else {
      view_->setVolume(volume, preset, nullptr);
    }
  }
  void setPreset(const rzImageSDK::rzVRPreset& preset) override { view_->setPreset(&preset); }
  void setCamera(const rzImageSDK::rzVolumeCamera& camera) override {
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new CameraRecord(toCamera(camera, map_)), &deleteCamera);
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
    if (!map_.mirrored || frame->width <= 0 || frame->height <= 0) {
      receiver_->onVolumeFrame(rzImageSDK::rzVolumeFrame{frame->pixels, frame->width, frame->height});
      return;
    }
    const size_t w = static_cast<size_t>(frame->width);
    turned_.resize(w * static_cast<size_t>(frame->height) * 4);
    for (int y = 0; y < frame->height; ++y) {
      const uint8_t* src = frame->pixels + y * w * 4;
      uint8_t* dst = turned_.data() + y * w * 4;
      for (size_t x = 0; x < w; ++x) std::memcpy(dst + (w - 1 - x) * 4, src + x * 4, 4);
    }
    receiver_->onVolumeFrame(rzImageSDK::rzVolumeFrame{turned_.data(), frame->width, frame->height});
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
  SceneToViewMap map_;  // of the volume shown last
  std::vector<uint8_t> turned_;
  bool stopped_ = false;
};

}  // namespace

namespace volumeViewHook {

rzImageSDK::rzVolumeViewSource* makeSource(float width, float height,
                                           rzImageSDK::rzVolumeFrameReceiver* receiver) {
  VRView* view = VRView::create();
  if (!view) return nullptr;
  view->setAnchorPoint(ge::Vec2(0, 0));
  view->setContentSize(ge::Size(width, height));
  if (!view->startRendering()) return nullptr;  // autoreleased: nothing kept
  return new VRViewSource(view, receiver);
}

}  // namespace volumeViewHook

namespace {

// The preset menus' thumbnails, rendered on a view of the hook.
class hookThumbnails final : public rzImageSDK::rzPresetThumbnailRenderer {
 public:
  void render(rzImageSDK::rzImageData* data, const rzImageSDK::rzVRPreset& preset) override {
    volumeViewHook::renderThumbnail(data, preset);
  }
};

hookThumbnails s_thumbnails;

}  // namespace

void installVolumeViewHook() {
  rzImageSDK::setVolumeViewFactory(&volumeViewHook::makeSource);
  rzImageSDK::rzPresetReader::setThumbnailRenderer(&s_thumbnails);
}

void removeVolumeViewHook() {
  rzImageSDK::rzPresetReader::setThumbnailRenderer(nullptr);
  volumeViewHook::clearThumbnails();
  rzImageSDK::setVolumeViewFactory(nullptr);
}
