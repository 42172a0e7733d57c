#include "desktop/qPane/qPane/VolumeViewHookInternal.h"

#include <sys/stat.h>

#include <cstring>
#include <deque>

#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"

// The preset menus' thumbnails, rendered on a view of the hook.
namespace volumeViewHook {
namespace {

// The missing thumbnails of the preset menus, one preset at a time on an off-screen view
// of 100 x 100: the view writes a preset's first frame to the preset's thumbnail path and
// announces it to the menu (thumbnailScope). A preset whose file does not appear within a
// number of frames is given up.
class ThumbnailRenderer : public rzImageSDK::rzVolumeFrameReceiver {
 public:
  static ThumbnailRenderer& get() {
    static ThumbnailRenderer renderer;
    return renderer;
  }

  void add(rzImageSDK::rzImageData* data, const rzImageSDK::rzVRPreset& preset) {
    if (!data) return;
    data->retain();
    jobs_.push_back(Job{data, preset});
    if (jobs_.size() == 1) start();
  }

  void onVolumeFrame(const rzImageSDK::rzVolumeFrame&) override {
    if (jobs_.empty() || finishing_) return;
    if (!written(jobs_.front().preset) && ++frames_ < kFrameLimit) return;
    // The source goes after the delivery that reached here.
    finishing_ = true;
    ge::Director::getInstance()->getScheduler()->performFunctionInMainThread([this] { next(); });
  }

  /// Ends the work in hand (the hook is removed).
  void clear() {
    stopSource();
    for (Job& job : jobs_) job.data->release();
    jobs_.clear();
    finishing_ = false;
  }

 private:
  struct Job {
    rzImageSDK::rzImageData* data;  // retained
    rzImageSDK::rzVRPreset preset;
  };
  static constexpr int kFrameLimit = 60;

  static bool written(const rzImageSDK::rzVRPreset& preset) {
    char path[sizeof preset.thumbnail + 1];
    std::memcpy(path, preset.thumbnail, sizeof preset.thumbnail);
    path[sizeof preset.thumbnail] = '\0';
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  }

  void start() {
    while (!jobs_.empty()) {
      frames_ = 0;
      if (!source_) source_ = makeSource(100, 100, this);
      if (source_) {
        source_->setVolume(jobs_.front().data, &jobs_.front().preset, nullptr);
        return;
      }
      // No view to be had: the menus keep their other presets.
      for (Job& job : jobs_) job.data->release();
      jobs_.clear();
    }
  }

  void next() {
    finishing_ = false;
    if (jobs_.empty()) return;
    jobs_.front().data->release();
    jobs_.pop_front();
    // A view per preset: each starts from the preset's own request.
    stopSource();
    start();
  }

  void stopSource() {
    delete source_;
    source_ = nullptr;
  }

  std::deque<Job> jobs_;
  rzImageSDK::rzVolumeViewSource* source_ = nullptr;
  int frames_ = 0;
  bool finishing_ = false;
};

}  // namespace

void renderThumbnail(rzImageSDK::rzImageData* data, const rzImageSDK::rzVRPreset& preset) {
  ThumbnailRenderer::get().add(data, preset);
}

void clearThumbnails() { ThumbnailRenderer::get().clear(); }

}  // namespace volumeViewHook
