/*
 * Feeds picture requests to the engine's texture cache one at a time and applies the results on
 * the main thread. The worker polls: when nothing is in flight it moves the front job from queue_
 * to inFlight_ and asks the cache for its path. The cache's callback, applyImage, finds the job
 * through inFlight_, applies it, drops the retain and clears the slot, which lets the worker take
 * the next one. apply() keeps no state of the thread, so generators also call it directly for
 * cached pictures.
 */
#include "public/kyui/UIControlGeneraterThread.h"

#include <algorithm>
#include <thread>

#include "engine/2d/Sprite.h"
#include "engine/base/Ref.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIControlGenerater.h"

namespace KyUI {

namespace {

// The worker has no wake-up signal, so a new job, or the one after a finished job, may wait about
// this long before it starts.
constexpr uint64_t kIdleMilliseconds = 50;

// Only the first caller creates it; the generators are made on the main thread.
UIControlGeneraterThread* s_generaterThread = nullptr;

// The uniform factor that fits the reference into size (0 or less for a size of no area);
// false for an empty reference, which no factor fits.
bool fitFactor(const ge::Size& size, const ge::Size& reference, float* m) {
  // On false the output is left unwritten, so callers must test the result before using it.
  // Otherwise the smaller ratio wins: a 200 x 200 reference in 100 x 50 gives min(0.5, 0.25) =
  // 0.25.
  if (reference.width <= 0.0f || reference.height <= 0.0f) return false;
  *m = std::min(size.width / reference.width, size.height / reference.height);
  return true;
}

}  // namespace

UIControlGeneraterThread* UIControlGeneraterThread::getInstance() {
  if (s_generaterThread == nullptr) s_generaterThread = new UIControlGeneraterThread();
  return s_generaterThread;
}

UIControlGeneraterThread::UIControlGeneraterThread() {
  // Started in the constructor body, when the mutex and the queue already exist. The detached loop
  // has no exit and keeps using this object, so the object has to stay alive as long as the
  // process runs.
  std::thread(&UIControlGeneraterThread::threadMain, this).detach();
}

UIControlGeneraterThread::~UIControlGeneraterThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ImageJob* job : queue_) {
    if (job->target != nullptr) job->target->release();
    delete job;
  }
  queue_.clear();
  if (ge::TextureCache* cache = ge::TextureCache::getInstance())
    cache->unbindImageAsyncForOwner(this);
}

void UIControlGeneraterThread::addJob(ImageJob* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(job);
}

void UIControlGeneraterThread::removeJobs(int generatorId) {
  std::deque<ImageJob*> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept jobs move to the front in their old order and the rest form the tail: removing id 2
    // from ids 2, 3, 2, 3 leaves the two jobs of 3.
    auto keep = std::stable_partition(queue_.begin(), queue_.end(), [generatorId](ImageJob* j) {
      return j->generatorId != generatorId;
    });
    dropped.assign(keep, queue_.end());
    queue_.erase(keep, queue_.end());
  }
  // Releasing may destroy a target: outside the lock.
  for (ImageJob* job : dropped) {
    // A target that is itself a generator, or owns one, would call removeJobs again from its
    // destructor, and locking the same std::mutex twice in one thread is not allowed.
    if (job->target != nullptr) job->target->release();
    delete job;
  }
}

std::size_t UIControlGeneraterThread::TEST_pendingJobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + (inFlight_ != nullptr ? 1 : 0);
}

void UIControlGeneraterThread::threadMain() {
  for (;;) {
    ImageJob* job = nullptr;
    // Fetched anew on each pass because the cache may go away or be replaced while the worker
    // runs; without one, jobs simply stay queued.
    ge::TextureCache* cache = ge::TextureCache::getInstance();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (inFlight_ != nullptr && cache != inFlightCache_) {
        // The cache that held the request is gone with its callbacks: ask again.
        queue_.push_front(inFlight_);
        inFlight_ = nullptr;
      }
      // A filled inFlight_ blocks further requests, which keeps the results in queue order and
      // lets applyImage know which job an answer belongs to.
      if (cache != nullptr && inFlight_ == nullptr && !queue_.empty()) {
        job = queue_.front();
        queue_.pop_front();
        inFlight_ = job;
        inFlightCache_ = cache;
      }
    }
    if (job == nullptr) {
      sleepMilliseconds(kIdleMilliseconds);
      continue;
    }
    // Called without the lock, since applyImage takes the same mutex. The last argument names this
    // object as owner, the key the destructor uses to unbind.
    cache->addImageAsync(job->path, [this](ge::Texture2D* texture) { applyImage(texture); }, this);
  }
}

void UIControlGeneraterThread::apply(const ImageJob& job, ge::Texture2D* texture) {
  // The texture serves only as a success flag; the target loads its picture by path.
  const bool loaded = texture != nullptr;
  if (job.isImageView) {
    auto* view = static_cast<ge::ui::ImageView*>(job.target);
    switch (job.mode) {
      case kModePlain:
        if (loaded)
          view->loadTexture(job.path, ge::ui::Widget::TextureResType::LOCAL);
        else
          view->loadTexture(kMissingFrame, ge::ui::Widget::TextureResType::PLIST);
        break;
      case kModeFit: {
        if (loaded)
          view->loadTexture(job.path, ge::ui::Widget::TextureResType::LOCAL);
        else
          view->loadTexture(kMissingFrame, ge::ui::Widget::TextureResType::PLIST);
        float m;
        // The renderer size is read after loading, so it belongs to the new picture. The
        // placeholder may shrink but is not enlarged: a factor of 3 becomes 1.
        if (fitFactor(job.size, view->getVirtualRendererSize(), &m))
          view->setScale(loaded ? m : std::min(m, 1.0f));
        break;
      }
      case kModeSetup:
        UIControlGenerater::setupImageView(view, job.path, job.position, job.anchorPoint,
                                           job.textureRect, job.size, job.capInsets);
        break;
      default:
        break;
    }
    return;
  }
  auto* sprite = static_cast<ge::Sprite*>(job.target);
  switch (job.mode) {
    case kModePlain:
      if (loaded)
        sprite->setTexture(job.path);
      else
        sprite->setSpriteFrame(std::string(kMissingFrame));
      break;
    case kModeFit: {
      if (loaded)
        sprite->setTexture(job.path);
      else
        sprite->setSpriteFrame(std::string(kMissingFrame));
      float m;
      // Measured on the new texture rectangle: 200 x 50 into 100 x 100 gives 0.5, and a job scale
      // of 1.2 makes that 0.6 across and 0.5 down. An empty rectangle leaves the old scale.
      if (!fitFactor(job.size, sprite->getTextureRect().size, &m)) break;
      if (!loaded) m = std::min(m, 1.0f);
      sprite->setScaleX(job.scale * m);
      sprite->setScaleY(m);
      break;
    }
    default:
      break;
  }
}

void UIControlGeneraterThread::applyImage(ge::Texture2D* texture) {
  ImageJob* job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = inFlight_;
  }
  if (job == nullptr) return;
  if (job->target != nullptr) {
    // Runs without the lock, because applying or releasing can lead back into addJob or
    // removeJobs.
    apply(*job, texture);
    job->target->release();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared only after the job is applied, so the worker cannot start the next one early, and
    // before the delete, so the slot never points to freed memory.
    inFlight_ = nullptr;
  }
  delete job;
}

}  // namespace KyUI
