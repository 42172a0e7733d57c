#pragma once
// Helpers of the render-view tests: a worker thread that cleans up as the agency's does, a
// frame sink that keeps the last frame, and a count of the channels two frames differ in.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"

namespace zxtest {

/// Runs `body` on a fresh worker thread, then frees the thread's render views, render
/// engine, image manager and settings.
inline void on_worker(const std::function<void()>& body) {
  std::thread worker([&] {
    body();
    COpensView::FreeViewList();
    ReleaseRenderResources();
    CConfigMgr::ReleaseInstance();
  });
  worker.join();
}

struct RecordingFrameSink : QMSDK::CCallbackBase {
  int frames = 0;
  std::vector<uint8_t> last;
  void receive(int, QMSDK::FrameRecord* frame) override {
    ++frames;
    last.assign(frame->pixels, frame->pixels + frame->pixelCount * 4);
    delete[] frame->pixels;
    delete frame;
  }
};

/// Channels that differ by more than 8 levels.
inline size_t changed_channels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::abs(a[i] - b[i]) > 8;
  return n;
}

}  // namespace zxtest
