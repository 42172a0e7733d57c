/*
 * Turns a volume and a moving camera into a sprite image, either through a view from the
 * volume-view hook or through two ray casters on worker threads. On the processor path setCamera
 * aborts the best pass and queues a real-time one; its result returns to the main thread, is
 * shown, and starts the best pass once no newer camera waits. On the view path the same calls are
 * forwarded and finished frames come back through onVolumeFrame. Both ways end in setTexture,
 * which the actor overrides. createGpuView comes before the volume is attached, because a view
 * that takes over drops the data held until then.
 */
#include "public/imageSDK/viewer/rzActorVR.h"

#include <algorithm>
#include <cmath>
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

// Carries a float that the actor keeps and hands to endInteraction when an interaction ends.
constexpr int kMsgInteractionFactor = 9152;

// A finished pass: the caster's image record with its own copy of the RGB bytes.
struct vrResult {
  // Its pixels pointer is aimed at the vector below, so a copied vrResult would still point into
  // the first one's bytes.
  vrImage image;
  std::vector<uint8_t> pixels;
};

// A pass of one caster; a result that never reaches the main thread goes with it.
class vrRequest : public KyUI::KyThreadRequest {
 public:
  // takeResult clears the stored pointer, so a result is freed either here or by whoever took it,
  // not twice.
  ~vrRequest() override { delete static_cast<vrResult*>(getResult()); }
  vrResult* takeResult() {
    auto* r = static_cast<vrResult*>(getResult());
    setResult(nullptr);
    return r;
  }
  // Lets run lower the caster's abort flag before rendering; with false, an abort raised earlier
  // would still hold for this pass.
  bool resetAbort = true;
};

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

}  // namespace

// ---- Worker threads ------------------------------------------------------------------------

bool rzVRThreadRT::addRequest(KyUI::KyThreadRequest* request) {
  {
    // The lock covers only the emptying of the queue, whose entries each give up one reference.
    // The abort flag is not touched, so a real-time pass already rendering goes on to its end.
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    for (KyUI::KyThreadRequest* queued : requests_) queued->release();
    requests_.clear();
  }
  return KyUI::KyThread::addRequest(request);
}

bool rzVRThreadBest::addRequest(KyUI::KyThreadRequest* request) {
  // Empties the queue only; a best pass that is already rendering is stopped by the abort flag
  // that setCamera raises.
  clearRequests();
  return KyUI::KyThread::addRequest(request);
}

// Runs on the worker thread. A request without a caster, or a pass without a usable image, leaves
// no result, and show then returns false for it.
void rzVRThreadRT::run(KyUI::KyThreadRequest* request) {
  auto* pass = static_cast<vrRequest*>(request);
  auto* caster = static_cast<vrRayCaster*>(pass->getPointer());
  if (!caster) return;
  // setCamera leaves the best caster's flag raised, so it has to be lowered here or the next best
  // pass would count as aborted.
  if (pass->resetAbort) caster->setAbort(false);
  caster->render();
  // An aborted best image belongs to an outdated camera and is dropped; the real-time thread has
  // best_ false and delivers what it has.
  if (best_ && caster->abortRequested()) return;
  const vrImage image = caster->getImage();
  if (!image.pixels || image.width <= 0 || image.height <= 0) return;
  auto* result = new vrResult();
  result->image = image;
  // Three bytes per pixel: 512 x 256 gives 393216 bytes. The width is widened first so that the
  // product is not computed in int. The copy keeps the result independent of the caster's next
  // pass.
  result->pixels.assign(image.pixels,
                        image.pixels + static_cast<size_t>(image.width) * image.height * 3);
  result->image.pixels = result->pixels.data();
  pass->setResult(result);
}

// Looks twice because the two tests are not one atomic step: a request can leave the queue and
// start running after isBusy was asked, and the second round then finds the thread busy. The
// fetched list goes back through freeRequestVector before either return.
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

// The callbacks capture this, so both threads must be gone before the driver is; the destructor
// sees to that through stop.
void rzVRCreater::startThreads() {
  realtimeThread_ = new rzVRThreadRT();
  bestThread_ = new rzVRThreadBest();
  realtimeThread_->setResultCallback([this](KyUI::KyThreadRequest* r) { onRealtimeImage(r); });
  bestThread_->setResultCallback([this](KyUI::KyThreadRequest* r) { onBestImage(r); });
}

// The abort is raised before each wait so that a running render can end early. The pointers become
// null, which makes a second call do nothing and tells setCamera and onRealtimeImage that there
// are no workers.
void rzVRCreater::stopThreads() {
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
}

void rzVRCreater::createGpuView(const ge::Size& size) {
  viewport_ = size;
  if (viewAsked_) return;
  // Set before the hook is asked, so a refusal is final as well; later calls only record the size.
  viewAsked_ = true;
  if (!hasVolumeViewFactory()) return;
  view_ = createVolumeViewSource(size.width, size.height, this);
  if (!view_) return;
  // The view renders from here on; the casters stay idle.
  stopThreads();
  // Without this, attaching the same volume again would hit the early return in setImageData and
  // never reach the view.
  if (data_) data_->release();
  data_ = nullptr;
}

// Geometry, pixel type and rescale come from the data itself; only the voxels come from the
// current phase, or from the data's own buffer when that phase has none.
void rzVRCreater::fillVolume(rzImageData* data) {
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
  rescaleSlope_ = first ? first->rescaleSlope : 1.0f;
  rescaleIntercept_ = first ? first->rescaleIntercept : 0.0f;
  // setWindowLevel divides by the slope, so zero or a non-finite value falls back to 1, which
  // leaves widths unchanged.
  if (rescaleSlope_ == 0.0f || !std::isfinite(rescaleSlope_)) rescaleSlope_ = 1.0f;
  if (!std::isfinite(rescaleIntercept_)) rescaleIntercept_ = 0.0f;
}

void rzVRCreater::setImageData(rzImageData* data, const void* preset, const void* extra) {
  // The same volume again changes nothing, and a preset or camera passed along with it is ignored.
  if (data == data_) return;
  // Released before the new data is checked: null or data that forms no volume leaves nothing
  // attached.
  if (data_) data_->release();
  data_ = nullptr;
  if (!data || !data->formsVolume() || !data->hasVolumeBuffer()) return;
  data->retain();
  data_ = data;
  fillVolume(data);
  if (view_) {
    // Remembered because setPhase must give the view its preset again along with the new voxels; a
    // null preset clears the memory.
    hasPreset_ = preset != nullptr;
    if (preset) preset_ = *static_cast<const rzVRPreset*>(preset);
    view_->setVolume(data, hasPreset_ ? &preset_ : nullptr,
                     static_cast<const rzVolumeCamera*>(extra));
    return;
  }
  const rzSlice* first = data->getSliceInfo(0);
  for (vrRayCaster* caster : {&realtime_, &best_}) {
    caster->setVolume(&volume_);
    if (volume_.pixelType == kPixelFloat && firstModality_ == kModalityPT) caster->setRenderMode(3);
  }
  // Must follow fillVolume, whose slope and intercept convert this window to stored values.
  if (first) setWindowLevel(first->windowWidth, first->windowCenter);
}

// data_, volume_ and preset_ stay as they were, so the clipping range in setCamera still follows
// the attached volume.
void rzVRCreater::setImageDataAndPreset(rzImageData* data, const void* preset, const void*) {
  if (!view_ || !data || !data->formsVolume() || !data->hasVolumeBuffer()) return;
  view_->setVolume(data, static_cast<const rzVRPreset*>(preset), nullptr);
}

void rzVRCreater::setPreset(const void* preset) {
  if (!view_ || !preset) return;
  preset_ = *static_cast<const rzVRPreset*>(preset);
  hasPreset_ = true;
  view_->setPreset(preset_);
}

void rzVRCreater::setCamera(rzCamera* camera, const ge::Size& size) {
  // Recorded even when there is no camera to render from.
  viewport_ = size;
  if (!camera) return;
  if (view_) {
    float w = 0, h = 0;
    view_->getSize(&w, &h);
    // Unordered sizes count as changed.
    if (!(w == size.width) || !(h == size.height)) view_->setSize(size.width, size.height);
    const rzViewport& v = camera->getViewport();
    rzVolumeCamera record{};
    const ge::Vec3* vectors[3] = {&v.position, &v.focus, &v.up};
    double* out[3] = {record.position, record.focalPoint, record.viewUp};
    for (int i = 0; i < 3; ++i) {
      out[i][0] = vectors[i]->x;
      out[i][1] = vectors[i]->y;
      out[i][2] = vectors[i]->z;
    }
    float nearPlane = 0, farPlane = 0;
    camera->getNearFar(&nearPlane, &farPlane);
    record.clippingRange[0] = nearPlane;
    record.clippingRange[1] = farPlane;
    // The window's own planes (100 and 5000) may cut through the volume; the view's range
    // holds the whole volume: its bounding sphere along the view direction. The view
    // projects in parallel, so where its camera stands along the view changes only what
    // the planes cut and where the headlight sits: a camera within the sphere (the window
    // keeps 100 mm to the focus, less than half a body) steps back along the view to the
    // distance at which a 30-degree view would take in the sphere, else the front of the
    // volume is cut away and its inside shown unlit.
    if (data_) {
      // The volume's centre is the matrix translation (elements 12 to 14) plus half of each axis's
      // length along its column. Lengths run between voxel centres: 512 voxels at 0.5 mm give
      // 255.5 mm. A dimension of zero counts as length zero.
      const ge::Mat4& m = volume_.matrix;
      double centre[3], extent2 = 0;
      for (int r = 0; r < 3; ++r) centre[r] = m.m[12 + r];
      for (int axis = 0; axis < 3; ++axis) {
        const double length = double(volume_.spacing[axis]) * std::max(0, volume_.dims[axis] - 1);
        double axis2 = 0;
        for (int r = 0; r < 3; ++r) {
          centre[r] += m.m[axis * 4 + r] * length * 0.5;
          axis2 += double(m.m[axis * 4 + r]) * m.m[axis * 4 + r];
        }
        extent2 += axis2 * length * length;
      }
      // Half the diagonal plus 1 mm of margin. With unit axes and edges of 200, 200 and 100 mm the
      // squares add up to 90000, the diagonal is 300 and the radius 151.
      const double radius = 0.5 * std::sqrt(extent2) + 1.0;
      double dir[3] = {v.direction.x, v.direction.y, v.direction.z};
      const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      // A zero direction cannot be normalised; it stays zero, along becomes 0 and the step back
      // below is skipped.
      if (length > 0)
        for (double& d : dir) d /= length;
      double along = 0;
      for (int r = 0; r < 3; ++r) along += (centre[r] - record.position[r]) * dir[r];
      // Example with radius 151 and the camera 100 mm before the centre: 100 - 151 is below 1, so
      // the standoff is 151 / sin 15, about 583.4. The camera moves back about 483.4 mm, and the
      // planes land near 432.4 and 734.4.
      if (length > 0 && along - radius < 1.0) {
        const double standoff = radius / std::sin(15.0 * M_PI / 180.0);
        for (int r = 0; r < 3; ++r) record.position[r] -= dir[r] * (standoff - along);
        along = standoff;
      }
      // The near plane stays at 0.1 or more and the far plane at least 1 behind it, so the range
      // is never empty or reversed.
      record.clippingRange[0] = std::max(0.1, along - radius);
      record.clippingRange[1] = std::max(record.clippingRange[0] + 1.0, along + radius);
    }
    if (!cameraSent_) {
      int pw = 0, ph = 0;
      camera->getViewportSize(&pw, &ph);
      referenceZoom_ = v.zoom;
      referenceScale_ = double(ph) * v.zoom * 0.5;
      cameraSent_ = true;
    }
    // A first camera with height 800 and zoom 0.5 fixes the scale at 200; zoom 0.25 later gives
    // 200 x 0.25 / 0.5 = 100. Later viewport heights do not enter. A first zoom of 0 would divide
    // by zero, so the reference scale is used as it is.
    record.parallelScale =
        referenceZoom_ != 0 ? referenceScale_ * v.zoom / referenceZoom_ : referenceScale_;
    // Kept, with the moved position and planes, for setPhase to send along with the next phase.
    lastCamera_ = record;
    view_->setCamera(record);
    return;
  }
  if (!realtimeThread_ || !bestThread_) return;
  // The best pass now shows an old view: it is aborted and its queue emptied before the real-time
  // pass is queued, so that it does not replace the newer image.
  best_.setAbort(true);
  bestThread_->clearRequests();
  realtime_.setCamera(camera, true);
  auto* request = new vrRequest();
  request->setPointer(&realtime_);
  realtimeThread_->addRequest(request);
  // Gives up the creating reference; the queue's own is released in addRequest if a newer request
  // pushes this one out.
  request->release();
}

void rzVRCreater::setWindowLevel(float width, float centre) {
  if (view_) {
    view_->setWindowLevel(width, centre);
    return;
  }
  // With slope 2 and intercept -1000, a window of width 400 and centre 40 becomes 200 and 520 in
  // stored values. The absolute slope keeps the width positive when the slope is negative.
  const float storedWidth = width / std::fabs(rescaleSlope_);
  const float storedCentre = (centre - rescaleIntercept_) / rescaleSlope_;
  realtime_.setWindowLevel(storedWidth, storedCentre);
  best_.setWindowLevel(storedWidth, storedCentre);
}

void rzVRCreater::getWindowLevel(float* width, float* centre) const {
  if (view_) {
    view_->getWindowLevel(width, centre);
    return;
  }
  float w = 0, c = 0;
  // Both casters are given the same window, so the real-time one answers for both. The conversion
  // is undone here: 520 x 2 - 1000 = 40.
  realtime_.getWindowLevel(&w, &c);
  if (width) *width = w * std::fabs(rescaleSlope_);
  if (centre) *centre = c * rescaleSlope_ + rescaleIntercept_;
}

void rzVRCreater::changeWindowLevel(float dw, float dc) {
  if (view_) {
    view_->changeWindowLevel(dw, dc);
    return;
  }
  float w = 0, c = 0;
  getWindowLevel(&w, &c);
  w += dw;
  // The limit applies in output units, before conversion: width 5 changed by -10 becomes 2, which
  // at slope 2 is a stored width of 1.
  if (w < 2.0f) w = 2.0f;
  setWindowLevel(w, c + dc);
}

void rzVRCreater::setColors(const unsigned char* rgb) {
  if (!rgb) return;
  if (view_) {
    view_->setColors(rgb);
    return;
  }
  realtime_.setColors(rgb);
  best_.setColors(rgb);
}

void rzVRCreater::setPhase(int index, rzCamera* camera) {
  if (data_) {
    data_->setCurrentPhase(index);
    // An index out of range, or a phase without a buffer, keeps the voxels already in use.
    if (index >= 0 && index < data_->getPhaseCount()) {
      rzImageData* phase = data_->getPhase(index);
      if (phase && phase->hasVolumeBuffer()) {
        // Written before onPhaseChanged, since the casters were given the address of volume_.
        volume_.voxels = phase->getVolumeBuffer();
        if (view_) {
          // The view is given the phase's voxels with the preset and camera it shows.
          view_->setVolume(phase, hasPreset_ ? &preset_ : nullptr,
                           cameraSent_ ? &lastCamera_ : nullptr);
        } else {
          realtime_.onPhaseChanged();
          best_.onPhaseChanged();
        }
      }
    }
  }
  // Needed because requestRender ignores an unmarked camera, and a new phase does not move it.
  if (camera) camera->markChanged();
}

void rzVRCreater::beginInteraction() {
  if (view_) view_->beginInteraction();
}

void rzVRCreater::endInteraction(float factor) {
  if (view_) view_->endInteraction(factor);
}

// Frames are four bytes per pixel. An empty frame, or one whose texture cannot be made, leaves the
// previous image showing and is not counted.
void rzVRCreater::onVolumeFrame(const rzVolumeFrame& frame) {
  if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return;
  auto* texture = new ge::Texture2D();
  const ge::Size size(static_cast<float>(frame.width), static_cast<float>(frame.height));
  if (texture->initWithData(frame.pixels,
                            static_cast<ssize_t>(frame.width) * frame.height * 4,
                            ge::Texture2D::PixelFormat::RGBA8888, frame.width, frame.height,
                            size)) {
    ++imagesShown_;
    const float unit[2] = {1.0f, 1.0f};
    setTexture(texture, unit);
  }
  texture->release();
}

bool rzVRCreater::show(KyUI::KyThreadRequest* request, bool best) {
  auto* pass = static_cast<vrRequest*>(request);
  // Taking the result makes this function its owner, so each path below deletes it.
  vrResult* result = pass->takeResult();
  if (!result) return false;
  if (pass->isCancelled() || (best && result->image.width <= 0)) {
    delete result;
    return false;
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
  return true;
}

void rzVRCreater::onRealtimeImage(KyUI::KyThreadRequest* request) {
  // A pass without an image, or overtaken by a newer camera, asks for no best pass.
  if (!show(request, false)) return;
  // A newer real-time request still under way means the camera is moving; the last one of the
  // series then starts the best pass.
  if (!realtimeThread_ || !bestThread_ || !realtimeThread_->idle()) return;
  // The best caster gets the camera of the real-time pass, so the refined image replaces the quick
  // one without a jump.
  best_.setCamera(realtime_.getCamera(), false);
  auto* next = new vrRequest();
  next->setPointer(&best_);
  bestThread_->addRequest(next);
  next->release();
}

void rzVRCreater::onBestImage(KyUI::KyThreadRequest* request) { show(request, true); }

// Asks the real-time thread alone, and is false once the threads are gone, as on the view path.
bool rzVRCreater::queuesIdle() { return realtimeThread_ && realtimeThread_->idle(); }

void rzVRCreater::stop() {
  // The workers end before the data is released, because they read its voxels.
  stopThreads();
  if (view_) {
    rzVolumeViewSource* view = view_;
    // Cleared before the view is stopped, so a call made meanwhile no longer finds a view; it also
    // makes a second stop harmless.
    view_ = nullptr;
    view->stop();
    delete view;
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

// The workers and the view must end while the sprite and this class's setTexture still exist; the
// later stop in the driver's destructor then finds nothing left.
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
  // Comes first so that no image arrives for a sprite being taken down. The observers go next
  // because their callbacks capture this.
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
  // Comes before the sprite is made, because usesView decides its first picture and whether it is
  // flipped.
  createGpuView(window->getContentSize());
  if (!sprite_) {
    // Hidden until the first image replaces the texture: a missing file only leaves the
    // sprite without one.
    if (usesView()) sprite_ = ge::Sprite::create("imageSDK/bk22.png");
    if (!sprite_) {
      sprite_ = ge::Sprite::create();
      if (sprite_ && !usesView()) sprite_->setTexture("imageSDK/spriteExample.png");
    }
    if (!sprite_) return;
    sprite_->setAnchorPoint(ge::Vec2(0, 0));
    sprite_->setPosition(0, 0);
    // A view's frames come bottom row first.
    if (usesView()) sprite_->setFlippedY(true);
    sprite_->retain();
    sprite_->setVisible(false);
    addNode(sprite_);
  }
  // Lets a repeated call move the observers to the new window instead of registering them twice;
  // the sprite is kept.
  centre()->removeObserver(this);
  auto callback = [this](ge::Ref*, int id, KyUI::KyNotificationData* data) {
    onNotification(id, data);
  };
  for (int id : {kMsgWindowDrawn, kMsgInteractionBegan, kMsgInteractionEnded})
    centre()->addObserver(this, window, callback, id, nullptr);
  // Registered without a sender, unlike the three above, which are tied to this window.
  centre()->addObserver(this, nullptr, callback, kMsgInteractionFactor, nullptr);
}

// hintPending_ waits for the first camera change of an interaction, and idle_ turns false once
// beginInteraction was sent. A press and release that moves nothing therefore sends neither a
// begin nor an end to the view.
void rzActorVR::onNotification(int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case kMsgInteractionBegan:
      interacting_ = hintPending_ = true;
      break;
    case kMsgWindowDrawn:
      // Tested before requestRender, which clears the mark. Several camera changes between two
      // drawn frames thus become one render.
      if (interacting_ && window_ && window_->getCamera()->hasChanged()) {
        // The processor path renders its real-time pass during an interaction anyway; a
        // view is told, once per interaction that moves the camera.
        if (hintPending_) {
          hintPending_ = false;
          idle_ = false;
          beginInteraction();
        }
        requestRender();
      }
      break;
    case kMsgInteractionEnded:
      if (!idle_) endInteraction(interactionFactor_);
      idle_ = true;
      interacting_ = hintPending_ = false;
      break;
    case kMsgInteractionFactor:
      // Stays in force for later interactions until another factor arrives.
      if (data) interactionFactor_ = data->getFloatValue();
      break;
    default:
      break;
  }
}

void rzActorVR::requestRender() {
  // While hidden, the mark is left set, so the change is sent by the first request after the actor
  // is shown.
  if (!window_ || !shown_) return;
  rzCamera* camera = window_->getCamera();
  if (!camera || !camera->hasChanged()) return;
  // Cleared before sending, so that a change marked during setCamera is kept for the next request.
  camera->clearChanged();
  setCamera(camera, window_->getContentSize());
}

void rzActorVR::setTexture(ge::Texture2D* texture, const float* scale) {
  if (!sprite_ || !texture) return;
  sprite_->setTexture(texture);
  // Set each time because successive images may differ in size; an old rectangle would crop the
  // new texture or reach past it.
  sprite_->setTextureRect(ge::Rect(ge::Vec2::ZERO, texture->getContentSize()));
  sprite_->setScale(scale[0], scale[1]);
  // The first image reveals the sprite. A hidden actor still takes the texture but stays hidden.
  if (shown_ && !sprite_->isVisible()) sprite_->setVisible(true);
}

}  // namespace rzImageSDK
