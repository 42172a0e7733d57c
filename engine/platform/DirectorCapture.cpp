#include "engine/platform/Director.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "engine/platform/GLView.h"

// The director's frame capture for remote viewing: the switch and interval, the read-back
// of the drawn frame (synchronous, or through a pixel pack buffer a frame later) and the
// hand-over of the last capture to the web server's thread.
namespace ge {

void Director::setCaptureEnabled(bool on) {
  std::lock_guard<std::mutex> lock(captureMutex_);
  captureEnabled_ = on;
}

bool Director::isCaptureEnabled() const { return captureEnabled_.load(); }

void Director::setCaptureInterval(float hundredths) {
  captureInterval_ = hundredths;
  captureAccumulator_ = 0.0f;
}

unsigned int Director::getCaptureCount() const {
  std::lock_guard<std::mutex> lock(captureMutex_);
  return captureCount_;
}

void Director::setCaptureReadBack(CaptureReadBack mode) {
  if (mode == readBackMode_) return;
  releaseReadBack();
  readBackMode_ = mode;
  readBack_ = ReadBack::Unknown;
}

namespace {

// Buffers, mapped ranges and fences: OpenGL 3.2 (an OpenGL ES context's version text does
// not start with its number, so it reads back synchronously).
bool contextHasAsyncReadBack() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
  return major > 3 || (major == 3 && minor >= 2);
}

// Mesa's rasterisers in main memory read into a pack buffer as they read into ours.
bool rendererDrawsInMainMemory() {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer) return false;
  const std::string name(renderer);
  return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
         name.find("swrast") != std::string::npos;
}

}  // namespace

// The frame buffer's order (BGRA) is read; callers get RGBA.
void Director::readCapturePixels(int width, int height, void* into) {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, into);
}

bool Director::startReadBack(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  if (!packBuffer_) glGenBuffers(1, &packBuffer_);
  if (!packBuffer_) return false;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
  if (bytes != packBufferBytes_) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    packBufferBytes_ = bytes;
  }
  readCapturePixels(width, height, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  GLsync fence = glGetError() == GL_NO_ERROR ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
  if (!fence) {
    releaseReadBack();
    return false;
  }
  packFence_ = fence;
  packWidth_ = width;
  packHeight_ = height;
  packFramesWaited_ = 0;
  return true;
}

void Director::finishReadBack(bool wait) {
  GLsync fence = static_cast<GLsync>(packFence_);
  if (!fence) return;
  // A read not done yet is left for the next frame; after three frames, or when a new
  // capture is due, it is waited for.
  const bool late = wait || ++packFramesWaited_ >= 3;
  const GLenum state = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, late ? GLuint64(1000000000) : 0);
  if (state == GL_TIMEOUT_EXPIRED && !late) return;
  glDeleteSync(fence);
  packFence_ = nullptr;
  if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) return;

  const size_t bytes = static_cast<size_t>(packWidth_) * static_cast<size_t>(packHeight_) * 4;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
  const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
  if (pixels && drawn_.fit(packWidth_, packHeight_)) {
    std::memcpy(drawn_.pixels, pixels, bytes);
    publishDrawnFrame();
  }
  const bool unmapped = pixels && glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // A buffer that cannot be mapped, or whose contents were lost: read synchronously.
  if (!unmapped) {
    releaseReadBack();
    readBack_ = ReadBack::Sync;
  }
}

void Director::releaseReadBack() {
  if (packFence_) glDeleteSync(static_cast<GLsync>(packFence_));
  packFence_ = nullptr;
  if (packBuffer_) glDeleteBuffers(1, &packBuffer_);
  packBuffer_ = 0;
  packBufferBytes_ = 0;
}

void Director::captureFrame() {
  finishReadBack(false);
  captureAccumulator_ += animationInterval_ * 100.0f;
  if (captureInterval_ > captureAccumulator_) return;
  captureAccumulator_ -= captureInterval_;
  if (!openGLView_) return;

  const Size frame = openGLView_->getFrameSize();
  float zoomX = 1.0f, zoomY = 1.0f;
  openGLView_->getFrameZoomFactor(&zoomX, &zoomY);
  const int retina = openGLView_->getRetinaFactor();
  const double w = std::floor(static_cast<double>(frame.width) * zoomX * retina);
  const double h = std::floor(static_cast<double>(frame.height) * zoomY * retina);
  // Sizes are checked in double before they become integers, so no product overflows.
  if (!(w >= 1.0 && h >= 1.0) || w * h > static_cast<double>(kMaxCapturePixels)) return;
  const int width = static_cast<int>(w);
  const int height = static_cast<int>(h);

  if (readBack_ == ReadBack::Unknown) {
    const bool async = readBackMode_ == CaptureReadBack::Async ||
                       (readBackMode_ == CaptureReadBack::Auto && !rendererDrawsInMainMemory());
    readBack_ = async && contextHasAsyncReadBack() ? ReadBack::Async : ReadBack::Sync;
  }
  if (readBack_ == ReadBack::Async) {
    finishReadBack(true);  // one read in flight at a time
    if (startReadBack(width, height)) return;
    readBack_ = ReadBack::Sync;  // the driver refused it: this and later frames are read here
  }

  if (!drawn_.fit(width, height)) return;
  readCapturePixels(width, height, drawn_.pixels);
  publishDrawnFrame();
}

bool Director::CapturedFrame::fit(int w, int h) {
  if (pixels && width == w && height == h) return true;
  std::free(pixels);
  pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4));
  width = pixels ? w : 0;
  height = pixels ? h : 0;
  return pixels != nullptr;
}

void Director::CapturedFrame::clear() {
  std::free(pixels);
  pixels = nullptr;
  width = height = 0;
}

void Director::publishDrawnFrame() {
  std::lock_guard<std::mutex> lock(captureMutex_);
  std::swap(drawn_, latest_);
  latestIsNew_ = true;
  captureCount_++;
}

const unsigned char* Director::copyCapturedFrame(int* outWidth, int* outHeight) {
  std::lock_guard<std::mutex> copying(copyMutex_);
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (!captureEnabled_) return nullptr;
    if (latestIsNew_) {
      std::swap(latest_, held_);
      held_.rgba = false;
      latestIsNew_ = false;
    }
  }
  if (!held_.pixels) return nullptr;
  if (copyHook_) copyHook_();
  if (!held_.rgba) {
    for (unsigned char *p = held_.pixels, *end = p + static_cast<size_t>(held_.width) * held_.height * 4; p < end;
         p += 4)
      std::swap(p[0], p[2]);
    held_.rgba = true;
  }
  if (outWidth) *outWidth = held_.width;
  if (outHeight) *outHeight = held_.height;
  return held_.pixels;
}

}  // namespace ge
