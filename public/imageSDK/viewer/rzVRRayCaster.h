#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "public/imageSDK/viewer/rzVRTransfer.h"
#include "public/imageSDK/viewer/rzVRVolume.h"
#include "public/kyui/KyRunableThread.h"

namespace KyUI {
class KyThreadSafeDestroy;
}

namespace rzImageSDK {

class rzCamera;

struct vrRenderParams {
  int stepLimit = -1;        ///< samples per ray; negative means 100,000
  float stepLength = 1.0f;   ///< millimetres
  uint8_t* output = nullptr;  ///< RGB rows from the top, owned by the caster
  int width = -1;
  int height = -1;
  double pixelSize[2] = {0.0, 0.0};  ///< world millimetres per output pixel (parallel)
  double scale[2] = {1.0, 1.0};      ///< output pixels per viewport pixel
  int box[4] = {0, 0, 0, 0};         ///< minX, minY, maxX, maxY; rows from the top
};

struct vrImage {
  int width = 0;
  int height = 0;
  float inverseScale[2] = {1.0f, 1.0f};  ///< viewport pixels per output pixel
  int reserved = -1;
  const uint8_t* pixels = nullptr;
};

/// Segment a -> b clipped to the box (xmin, xmax, ymin, ymax, zmin, zmax).
bool clipSegmentToBox(const float a[3], const float b[3], const float box[6], float entry[3],
                      float exit[3]);

using vrRayFunction = void (*)(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                               vrSampler sampler, const vrTransferState* state, cuLight* light,
                               const vrSpaceLeapingBase* grid);

/// Render mode 0 on 16-bit volumes: front-to-back compositing through the direct table.
void castRayComposite(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                      vrSampler sampler, const vrTransferState* state, cuLight* light,
                      const vrSpaceLeapingBase* grid);
void castRayCompositeNearest(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                             vrSampler sampler, const vrTransferState* state, cuLight* light,
                             const vrSpaceLeapingBase* grid);
/// Maximum intensity of a float volume, coloured by the transfer table.
void castRayMipFloat(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                     vrSampler sampler, const vrTransferState* state, cuLight* light,
                     const vrSpaceLeapingBase* grid);
/// Pre-integrated segments front to back, and the same lit by the gradient.
void castRayPreIntegrated(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                          vrSampler sampler, const vrTransferState* state, cuLight* light,
                          const vrSpaceLeapingBase* grid);
void castRayShaded(vrRay* ray, uint8_t out[3], const InterPolatorImageInfo* info,
                   vrSampler sampler, const vrTransferState* state, cuLight* light,
                   const vrSpaceLeapingBase* grid);

/// One worker of a render: casts a contiguous range of rays and writes their pixels. The
/// ray function and sampler are chosen once from the job.
///
/// Threads: filled on the caster's thread; castRays runs either there (worker 0) or on the
/// worker's own thread after start and release. Before each ray the caster's abort flag is
/// read. The shaded mode lights with the worker's own copy of the light.
class CRayCastingThread : public KyUI::KyRunableThread {
 public:
  static CRayCastingThread* create();
  ~CRayCastingThread() override = default;

  void setRays(vrRay* rays, int first, int end);
  /// Instead of the whole range: the workers of a render take chunks of the range's rays
  /// in turn from one counter of ray indices, so that none waits on another's dense rays.
  void shareRays(std::atomic<int>* next, int chunk) {
    next_ = next;
    chunk_ = chunk;
  }
  void setJob(int renderMode, const InterPolatorImageInfo* info, const vrTransferState* state,
              const cuLight* light, const vrSpaceLeapingBase* grid);
  void setAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
  void setPerspective(bool perspective = true) { perspective_ = perspective; }
  int index = 0;

  /// Creates the thread, which waits for release; `done` is raised when the worker is gone.
  void start(KyUI::KyThreadSafeDestroy* done);
  /// Lets the thread run castRays; the worker deletes itself afterwards.
  void release() { launch(); }
  void castRays();

 private:
  CRayCastingThread();
  bool aborted() const { return abort_ != nullptr && abort_->load(std::memory_order_relaxed); }

  const std::atomic<bool>* abort_ = nullptr;
  vrRay* rays_ = nullptr;
  std::atomic<int>* next_ = nullptr;
  int chunk_ = 0;
  int first_ = 0;
  int end_ = 0;
  int renderMode_ = 0;
  const InterPolatorImageInfo* info_ = nullptr;
  const vrTransferState* state_ = nullptr;
  cuLight light_;
  const vrSpaceLeapingBase* grid_ = nullptr;
  bool perspective_ = false;
};

/// Renders one view of a volume into an RGB image on the processor over up to eight
/// workers, with empty-space leaping and a render scale adapted towards a target time.
///
/// Threads: render runs on one thread at a time (the caster's render thread), which casts
/// beside up to seven helper threads that the caster starts at its first render of many
/// rays and keeps until it is destroyed. Window, colours, render mode and abort may be set
/// from any thread; they reach the next render. setVolume, setCamera and onPhaseChanged
/// wait until a running render has finished.
class vrRayCaster : public vrTransferFunction {
 public:
  vrRayCaster();
  ~vrRayCaster();
  vrRayCaster(const vrRayCaster&) = delete;
  vrRayCaster& operator=(const vrRayCaster&) = delete;

  /// Signed 16-bit and float volumes of at least 2 voxels per axis; any other is refused
  /// (render then draws nothing).
  void setVolume(const vrVolumeInfo* volume);
  void setVolumeAndUpdate(const vrVolumeInfo* volume);
  void update();
  void onPhaseChanged();
  /// Widths below 0.001 count as 0.001.
  void setWindowLevel(float width, float centre);
  void getWindowLevel(float* width, float* centre) const;
  void setColors(const unsigned char* rgb);
  /// 0 composite, 1 pre-integrated, 2 pre-integrated and shaded, 3 maximum intensity of
  /// float volumes (pre-integrated on 16-bit ones).
  void setRenderMode(int mode);
  void setInterpolation(int mode);
  void setRenderScale(float scale) { renderScale_ = scale; }
  float getRenderScale() const { return renderScale_; }
  void setTargetTime(float milliseconds) { targetTime_ = milliseconds; }
  void setRenderParams(const vrRenderParams& params);
  void setAbort(bool abort) { abort_.store(abort); }
  bool abortRequested() const { return abort_.load(); }
  /// Copies the camera's projection and view; with inVolumeSpace the view is moved from
  /// the world into the volume's millimetre frame.
  void setCamera(rzCamera* camera, bool inVolumeSpace);
  rzCamera* getCamera() const { return camera_; }
  cuLight* getLight() { return &light_; }
  /// Workers per render, 1..8 (8 by default, never more than the processors).
  void setMaxThreads(int threads);

  void render();
  vrImage getImage();
  const vrTransferState& getTransferState() const { return transfer_; }
  const vrSpaceLeapingBase* getGrid() const { return grid_; }

 private:
  void transferUpdate();
  void replaceGrid();
  void castRays(int vw, int vh);

  class HelperPool;
  std::unique_ptr<HelperPool> helpers_;
  cuLight light_;
  const vrVolumeInfo* volume_ = nullptr;
  vrTransferState transfer_;
  ge::Mat4 inverseVolume_;
  float width_ = 255.0f;
  float centre_ = 128.0f;
  int interpolation_ = 1;
  int renderMode_ = 0;   // pending, guarded by pendingMutex_
  int activeMode_ = 0;   // the mode of the lookup table
  InterPolatorImageInfo info_;
  vrSpaceLeapingBase* grid_ = nullptr;
  int gridKind_ = 0;
  rzCamera* camera_ = nullptr;
  vrRenderParams params_;
  std::vector<uint8_t> output_;
  vrImage image_;
  float renderScale_ = 1.0f;
  std::atomic<bool> abort_{false};
  float targetTime_ = 30.0f;
  unsigned char colors_[768] = {};
  float pendingWidth_ = 255.0f;
  float pendingCentre_ = 128.0f;
  bool transferUpToDate_ = false;
  bool windowChanged_ = true;
  bool colorsChanged_ = false;
  bool gridRebuild_ = false;
  int maxThreads_ = 8;
  std::vector<float> lookup_;
  mutable std::mutex pendingMutex_;  // pending window, colours, mode and the flags
  std::mutex renderMutex_;           // held by render; volume and camera changes wait
};

}  // namespace rzImageSDK
