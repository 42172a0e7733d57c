#include "public/imageSDK/viewer/rzActorVR.h"

#include <cstring>
#include <vector>

#include "engine/2d/Sprite.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThreadRequest.h"

namespace rzImageSDK {

namespace {

constexpr int kMsgInteractionFactor = 9152;

// A finished pass: the caster's image record with its own copy of the RGB bytes.
struct vrResult {
  vrImage image;
  std::vector<uint8_t> pixels;
};

// A pass of one caster; a result that never reaches the main thread goes with it.
class vrRequest : public KyUI::KyThreadRequest {
 public:
  ~vrRequest() override { delete static_cast<vrResult*>(getResult()); }
  vrResult* takeResult() {
    auto* r = static_cast<vrResult*>(getResult());
    setResult(nullptr);
    return r;
  }
  bool resetAbort = true;
};

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

}  // namespace

// ---- Worker threads ------------------------------------------------------------------------

bool rzVRThreadRT::addRequest(KyUI::KyThreadRequest* request) {
  {
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    for (KyUI::KyThreadRequest* queued : requests_) queued->release();
    requests_.clear();
  }
  return KyUI::KyThread::addRequest(request);
}

bool rzVRThreadBest::addRequest(KyUI::KyThreadRequest* request) {
  clearRequests();
  return KyUI::KyThread::addRequest(request);
}

void rzVRThreadRT::run(KyUI::KyThreadRequest* request) {
  auto* pass = static_cast<vrRequest*>(request);
  auto* caster = static_cast<vrRayCaster*>(pass->getPointer());
  if (!caster) return;
  if (pass->resetAbort) caster->setAbort(false);
  caster->render();
  if (best_ && caster->abortRequested()) return;
  const vrImage image = caster->getImage();
  if (!image.pixels || image.width <= 0 || image.height <= 0) return;
  auto* result = new vrResult();
  result->image = image;
  result->pixels.assign(image.pixels,
                        image.pixels + static_cast<size_t>(image.width) * image.height * 3);
  result->image.pixels = result->pixels.data();
  pass->setResult(result);
}

bool rzVRThreadRT::idle() {
  for (int round = 0; round < 2; ++round) {
    if (isBusy()) return false;
    std::vector<KyUI::KyThreadRequest*> all;
    lockAll();
    getAllRequests(all);
    unlockAll();
    const bool empty = all.empty();
    freeRequestVector(all);
    if (!empty) return false;
  }
  return true;
}

// ---- Driver --------------------------------------------------------------------------------

rzVRCreater::rzVRCreater() { startThreads(); }

rzVRCreater::~rzVRCreater() { stop(); }

void rzVRCreater::startThreads() {
  realtimeThread_ = new rzVRThreadRT();
  bestThread_ = new rzVRThreadBest();
  realtimeThread_->setResultCallback([this](KyUI::KyThreadRequest* r) { onRealtimeImage(r); });
  bestThread_->setResultCallback([this](KyUI::KyThreadRequest* r) { onBestImage(r); });
}

void rzVRCreater::createGpuView(const ge::Size& size) { viewport_ = size; }

void rzVRCreater::setImageData(rzImageData* data, const void*, const void*) {
  if (data == data_) return;
  if (data_) data_->release();
  data_ = nullptr;
  if (!data || !data->formsVolume() || !data->hasVolumeBuffer()) return;
  data->retain();
  data_ = data;
  volume_ = vrVolumeInfo();
  data->getDimensions(volume_.dims);
  data->getSpacing(volume_.spacing);
  rzImageData* shown = data->hasPhases() ? data->getPhase(data->getCurrentPhase()) : data;
  volume_.voxels = shown && shown->hasVolumeBuffer() ? shown->getVolumeBuffer()
                                                     : data->getVolumeBuffer();
  volume_.pixelType = data->getPixelType();
  volume_.matrix = data->getMatrix();
  data->getBodyPosition(&volume_.bodyPose, &volume_.bodyEntry);
  const rzSlice* first = data->getSliceInfo(0);
  firstModality_ = first ? first->modality : 0;
  for (vrRayCaster* caster : {&realtime_, &best_}) {
    caster->setVolume(&volume_);
    if (first) caster->setWindowLevel(first->windowWidth, first->windowCenter);
    if (volume_.pixelType == kPixelFloat && firstModality_ == kModalityPT) caster->setRenderMode(3);
  }
}

void rzVRCreater::setCamera(rzCamera* camera, const ge::Size& size) {
  viewport_ = size;
  if (!camera || !realtimeThread_ || !bestThread_) return;
  best_.setAbort(true);
  bestThread_->clearRequests();
  realtime_.setCamera(camera, true);
  auto* request = new vrRequest();
  request->setPointer(&realtime_);
  realtimeThread_->addRequest(request);
  request->release();
}

void rzVRCreater::setWindowLevel(float width, float centre) {
  realtime_.setWindowLevel(width, centre);
  best_.setWindowLevel(width, centre);
}

void rzVRCreater::getWindowLevel(float* width, float* centre) const {
  realtime_.getWindowLevel(width, centre);
}

void rzVRCreater::changeWindowLevel(float dw, float dc) {
  float w = 0, c = 0;
  realtime_.getWindowLevel(&w, &c);
  w += dw;
  if (w < 2.0f) w = 2.0f;
  setWindowLevel(w, c + dc);
}

void rzVRCreater::setColors(const unsigned char* rgb) {
  if (!rgb) return;
  realtime_.setColors(rgb);
  best_.setColors(rgb);
}

void rzVRCreater::setPhase(int index, rzCamera* camera) {
  if (data_) {
    data_->setCurrentPhase(index);
    if (index >= 0 && index < data_->getPhaseCount()) {
      rzImageData* phase = data_->getPhase(index);
      if (phase && phase->hasVolumeBuffer()) {
        volume_.voxels = phase->getVolumeBuffer();
        realtime_.onPhaseChanged();
        best_.onPhaseChanged();
      }
    }
  }
  if (camera) camera->markChanged();
}

void rzVRCreater::show(KyUI::KyThreadRequest* request, bool best) {
  auto* pass = static_cast<vrRequest*>(request);
  vrResult* result = pass->takeResult();
  if (!result) return;
  if (pass->isCancelled() || (best && result->image.width <= 0)) {
    delete result;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    auto* texture = new ge::Texture2D();
    const ge::Size size(static_cast<float>(result->image.width),
                        static_cast<float>(result->image.height));
    if (texture->initWithData(result->pixels.data(),
                              static_cast<ssize_t>(result->pixels.size()),
                              ge::Texture2D::PixelFormat::RGB888, result->image.width,
                              result->image.height, size)) {
      ++imagesShown_;
      setTexture(texture, result->image.inverseScale);
    }
    texture->release();
  }
  delete result;
}

void rzVRCreater::onRealtimeImage(KyUI::KyThreadRequest* request) {
  show(request, false);
  if (!realtimeThread_ || !bestThread_ || !realtimeThread_->idle()) return;
  best_.setCamera(realtime_.getCamera(), false);
  auto* next = new vrRequest();
  next->setPointer(&best_);
  bestThread_->addRequest(next);
  next->release();
}

void rzVRCreater::onBestImage(KyUI::KyThreadRequest* request) { show(request, true); }

bool rzVRCreater::queuesIdle() { return realtimeThread_ && realtimeThread_->idle(); }

void rzVRCreater::stop() {
  KyUI::KyThreadSafeDestroy waiter;
  if (realtimeThread_) {
    realtime_.setAbort(true);
    waiter.destroyThread(realtimeThread_);
    realtimeThread_ = nullptr;
  }
  if (bestThread_) {
    best_.setAbort(true);
    waiter.destroyThread(bestThread_);
    bestThread_ = nullptr;
  }
  if (data_) data_->release();
  data_ = nullptr;
}

// ---- Actor ---------------------------------------------------------------------------------

rzActorVR* rzActorVR::create() {
  auto* actor = new rzActorVR();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorVR::~rzActorVR() { rzActorVR::clear(); }

bool rzActorVR::init() {
  if (!rzActorObject::init()) return false;
  sprite_ = nullptr;
  interacting_ = hintPending_ = false;
  idle_ = true;
  interactionFactor_ = 1.0f;
  return true;
}

void rzActorVR::clear() {
  stop();
  centre()->removeObserver(this);
  detachNodes();
  rzActorObject::clear();
  if (sprite_) sprite_->release();
  sprite_ = nullptr;
}

void rzActorVR::setRenderWindow(rzRenderWindowBase* window) {
  if (!window) return;
  rzActorObject::setRenderWindow(window);
  createGpuView(window->getContentSize());
  if (!sprite_) {
    sprite_ = ge::Sprite::create();
    if (!sprite_) return;
    sprite_->setTexture("imageSDK/spriteExample.png");
    sprite_->setAnchorPoint(ge::Vec2(0, 0));
    sprite_->setPosition(0, 0);
    sprite_->retain();
    sprite_->setVisible(false);
    addNode(sprite_);
  }
  centre()->removeObserver(this);
  auto callback = [this](ge::Ref*, int id, KyUI::KyNotificationData* data) {
    onNotification(id, data);
  };
  for (int id : {kMsgWindowDrawn, kMsgInteractionBegan, kMsgInteractionEnded})
    centre()->addObserver(this, window, callback, id, nullptr);
  centre()->addObserver(this, nullptr, callback, kMsgInteractionFactor, nullptr);
}

void rzActorVR::onNotification(int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case kMsgInteractionBegan:
      interacting_ = hintPending_ = true;
      break;
    case kMsgWindowDrawn:
      if (interacting_ && window_ && window_->getCamera()->hasChanged()) {
        // The interaction hints are for a volume view; the processor path renders the
        // real-time pass during the interaction in any case.
        if (hintPending_) {
          hintPending_ = false;
          idle_ = false;
        }
        requestRender();
      }
      break;
    case kMsgInteractionEnded:
      idle_ = true;
      interacting_ = hintPending_ = false;
      break;
    case kMsgInteractionFactor:
      if (data) interactionFactor_ = data->getFloatValue();
      break;
    default:
      break;
  }
}

void rzActorVR::requestRender() {
  if (!window_ || !shown_) return;
  rzCamera* camera = window_->getCamera();
  if (!camera || !camera->hasChanged()) return;
  camera->clearChanged();
  setCamera(camera, window_->getContentSize());
}

void rzActorVR::setTexture(ge::Texture2D* texture, const float* scale) {
  if (!sprite_ || !texture) return;
  sprite_->setTexture(texture);
  sprite_->setTextureRect(ge::Rect(ge::Vec2::ZERO, texture->getContentSize()));
  sprite_->setScale(scale[0], scale[1]);
  if (shown_ && !sprite_->isVisible()) sprite_->setVisible(true);
}

}  // namespace rzImageSDK
