#pragma once
// A frame sink that keeps the last frame, and a count of the channels two frames differ in.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desktop/qPane/qPane/QMSDKFrame.h"

namespace zxtest {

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
