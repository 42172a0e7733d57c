#include "engine/platform/UtilsCapture.h"

// Screen capture: an after-draw listener reads the frame buffer; the file is
// written on the task pool's input/output worker and the caller hears back on the
// main thread.
#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/AsyncTaskPool.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"

namespace ge {
namespace utils {

namespace {

using Completion = std::function<void(bool, const std::string&)>;

EventListenerCustom* s_pending = nullptr;  // waiting for the next frame
bool s_running = false;                    // read or being saved

void finish(const Completion& done, bool ok, const std::string& path) {
  s_running = false;
  if (done) done(ok, path);
}

}  // namespace

void captureScreen(const Completion& afterCaptured, const std::string& filename, int x, int y,
                   int width, int height) {
  if (s_pending != nullptr) return;
  EventDispatcher* dispatcher = getEventDispatcher();
  if (dispatcher == nullptr) {
    if (afterCaptured) afterCaptured(false, filename);
    return;
  }
  s_pending = dispatcher->addCustomEventListener(
      Director::EVENT_AFTER_DRAW, [=](EventCustom*) {
        EventDispatcher* d = getEventDispatcher();
        if (d != nullptr && s_pending != nullptr) d->removeEventListener(s_pending);
        s_pending = nullptr;
        onCaptureScreen(afterCaptured, filename, x, y, width, height);
      });
}

void onCaptureScreen(const Completion& afterCaptured, const std::string& filename, int x, int y,
                     int width, int height) {
  if (s_running) {
    if (afterCaptured) afterCaptured(false, filename);
    return;
  }
  s_running = true;

  GLView* view = Director::exists() ? Director::getInstance()->getOpenGLView() : nullptr;
  if (view == nullptr) return finish(afterCaptured, false, filename);
  const Size frame = view->getFrameSize();
  float zoomX = 1, zoomY = 1;
  view->getFrameZoomFactor(&zoomX, &zoomY);
  const float sx = zoomX * view->getRetinaFactor();
  const float sy = zoomY * view->getRetinaFactor();

  const int bufferW = static_cast<int>(frame.width * sx);
  const int bufferH = static_cast<int>(frame.height * sy);
  int px = std::max(0, static_cast<int>(x * sx));
  int py = std::max(0, static_cast<int>(y * sy));
  const int pw = static_cast<int>(width * sx);
  const int ph = static_cast<int>(height * sy);
  int readW = pw > 0 ? pw : bufferW;
  int readH = ph > 0 ? ph : bufferH;
  // Never read outside the frame buffer: what lies outside is undefined.
  readW = std::min(readW, bufferW - px);
  readH = std::min(readH, bufferH - py);
  if (readW <= 0 || readH <= 0) return finish(afterCaptured, false, filename);

  const size_t rowBytes = static_cast<size_t>(readW) * 4;
  std::vector<unsigned char> pixels(rowBytes * static_cast<size_t>(readH));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(px, py, readW, readH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  std::vector<unsigned char> flipped(pixels.size());
  for (int row = 0; row < readH; ++row)
    memcpy(&flipped[row * rowBytes], &pixels[(readH - 1 - row) * rowBytes], rowBytes);

  auto* image = new (std::nothrow) Image();
  if (image == nullptr ||
      !image->initWithRawData(flipped.data(), static_cast<ssize_t>(flipped.size()), readW, readH,
                              8, false)) {
    if (image != nullptr) image->release();
    return finish(afterCaptured, false, std::string());
  }

  FileUtils* files = FileUtils::getInstance();
  const std::string outputPath =
      files->pathIsAbsolute(filename) ? filename : files->getWritablePath() + filename;

  // The image goes with the job: a job the pool drops unrun releases it too.
  std::shared_ptr<Image> held(image, [](Image* i) { i->release(); });
  auto saved = std::make_shared<bool>(false);
  AsyncTaskPool* pool = AsyncTaskPool::getInstance();
  const bool queued =
      pool != nullptr &&
      pool->enqueue(
          AsyncTaskPool::TaskType::TASK_IO,
          [afterCaptured, outputPath, saved](void*) { finish(afterCaptured, *saved, outputPath); },
          nullptr, [held, outputPath, saved] { *saved = held->saveToFile(outputPath, true); });
  // A pool that is stopping takes nothing: the capture fails now rather than staying
  // marked running.
  if (!queued) finish(afterCaptured, false, outputPath);
}

}  // namespace utils
}  // namespace ge
