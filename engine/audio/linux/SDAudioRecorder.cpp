// The desktop voice recorder: OpenAL capture (or a sound file standing in for it) written
// to Ogg Opus by libsndfile on a helper thread.
#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioRecorderBackend.h"
#include "engine/platform/AudioRecorder.h"

namespace {

constexpr int kRecorderRate = 16000;
constexpr int kRecorderBlock = 320;  // 20 ms

// A static inside a function is built on first use, so it is ready even for a caller that runs
// during static initialisation.
std::mutex& recorderInputMutex() {
  static std::mutex m;
  return m;
}
// Read and written with recorderInputMutex() held. Empty selects the capture device.
std::string& recorderInputPath() {
  static std::string path;
  return path;
}

// Where the samples come from. Threads: opened and closed by the recorder's owner, read by
// its helper thread only.
class recorderSource {
 public:
  virtual ~recorderSource() = default;
  virtual bool start() = 0;
  /// Up to `max` frames that are ready now; their number.
  virtual int read(int16_t* out, int max) = 0;
};

class recorderCaptureSource : public recorderSource {
 public:
  ~recorderCaptureSource() override {
    if (device_ != nullptr) {
      alcCaptureStop(device_);
      alcCaptureCloseDevice(device_);
    }
  }
  bool start() override {
    // Opens the default device with room for 16000 samples, one second, which covers late rounds
    // of a helper that polls about every 10 ms.
    device_ = alcCaptureOpenDevice(nullptr, kRecorderRate, AL_FORMAT_MONO16, kRecorderRate);
    if (device_ == nullptr) return false;
    alcCaptureStart(device_);
    return alcGetError(device_) == ALC_NO_ERROR;
  }
  int read(int16_t* out, int max) override {
    ALCint ready = 0;
    alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &ready);
    // Asking OpenAL for more samples than are ready is an error, so the request is held to the
    // smaller number.
    const int n = ready < max ? ready : max;
    if (n > 0) alcCaptureSamples(device_, out, n);
    return n;
  }

 private:
  ALCdevice* device_ = nullptr;
};

// Plays a file at the pace of a live microphone: read() hands out only as many frames as the clock
// says have passed since start().
class recorderFileSource : public recorderSource {
 public:
  explicit recorderFileSource(std::string path) : path_(std::move(path)) {}
  ~recorderFileSource() override {
    if (file_ != nullptr) sf_close(file_);
  }
  bool start() override {
    SF_INFO info{};
    file_ = sf_open(path_.c_str(), SFM_READ, &info);
    // There is no resampling, so a file at another rate is refused.
    if (file_ == nullptr || info.samplerate != kRecorderRate || info.channels < 1) return false;
    channels_ = info.channels;
    begin_ = std::chrono::steady_clock::now();
    return true;
  }
  int read(int16_t* out, int max) override {
    const auto elapsed = std::chrono::steady_clock::now() - begin_;
    // After 25 ms, 400 frames are due: a first read with max 320 gives 320 and the next gives the
    // other 80.
    const int64_t due =
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kRecorderRate / 1000000;
    int64_t n = due - delivered_;
    if (n > max) n = max;
    if (n <= 0) return 0;
    frame_.resize(static_cast<size_t>(n * channels_));
    const sf_count_t got = sf_readf_short(file_, frame_.data(), n);
    for (sf_count_t i = 0; i < got; ++i) {
      // Channels are averaged into one. The sum is an int because two samples of 30000 add up to
      // 60000, too much for 16 bits.
      int sum = 0;
      for (int c = 0; c < channels_; ++c) sum += frame_[static_cast<size_t>(i * channels_ + c)];
      out[i] = static_cast<int16_t>(sum / channels_);
    }
    delivered_ += n;  // past the end the "microphone" is silent and gives nothing
    return static_cast<int>(got);
  }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int channels_ = 1;
  std::chrono::steady_clock::time_point begin_;
  int64_t delivered_ = 0;
  std::vector<int16_t> frame_;
};

// Threads: record, stop, updateMeters and peakPower on the owner's (main) thread; the
// helper thread moves samples from the source into the file and sets the block peak.
class desktopAudioRecorder : public ge::AudioRecorder {
 public:
  desktopAudioRecorder(std::string path, std::unique_ptr<recorderSource> source)
      : path_(std::move(path)), source_(std::move(source)) {}
  ~desktopAudioRecorder() override { stop(); }

  bool record() override {
    if (running_) return true;
    // stop() drops the source, so a recorder that has been stopped cannot record again.
    if (!source_ || !source_->start()) return false;
    SF_INFO info{};
    // The file is written at the capture rate, which is one of the rates Opus accepts.
    info.samplerate = kRecorderRate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    out_ = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (out_ == nullptr) return false;
    // Set before the thread starts; otherwise pump() could see false and return at once.
    running_ = true;
    worker_ = std::thread([this] { pump(); });
    return true;
  }
  void stop() override {
    if (!running_) return;
    running_ = false;
    // The source and the file have no lock, so the helper must be gone before this thread uses
    // them.
    if (worker_.joinable()) worker_.join();
    // Fetches what arrived after the helper's last round, so the end of the recording is kept.
    drain();
    sf_close(out_);
    out_ = nullptr;
    source_.reset();
  }
  // Takes a copy, so peakPower() keeps giving the same value until the next update.
  void updateMeters() override { meter_ = peak_.load(); }
  float peakPower(int) override {
    // The logarithm of 0 is minus infinity, so silence gets a fixed floor.
    if (meter_ <= 0) return -160.0f;
    // Decibels relative to full scale: 32768 gives 0, 16384 about -6 and 1 about -90.
    return static_cast<float>(20.0 * std::log10(meter_ / 32768.0));
  }

 private:
  // Writes what the source has ready; the number of frames.
  int drain() {
    int total = 0;
    int16_t block[kRecorderBlock];
    for (;;) {
      // Reads blocks of at most 320 frames until the source has nothing ready.
      const int n = source_->read(block, kRecorderBlock);
      if (n <= 0) break;
      int peak = 0;
      // Widened to int first, because 32768, the size of the lowest sample, does not fit in 16
      // bits.
      for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(block[i])));
      // Holds the peak of the latest block only, not the highest so far.
      peak_.store(peak);
      sf_writef_short(out_, block, n);
      total += n;
    }
    return total;
  }
  void pump() {
    while (running_) {
      drain();
      // About 160 new frames arrive during each pause, half a block.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string path_;
  std::unique_ptr<recorderSource> source_;
  SNDFILE* out_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<int> peak_{0};
  int meter_ = 0;
  std::thread worker_;
};

std::string recorderPathOf(const std::string& url) {
  const std::string scheme = "file://";
  return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

}  // namespace

namespace ge {
namespace audio {

// Affects recorders created from now on; an existing one keeps the source it was made with.
void setRecorderInputFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(recorderInputMutex());
  recorderInputPath() = path;
}

void installAudioRecorder() {
  // The settings argument is ignored: rate, channel count and format are fixed in this recorder.
  // No device or file is opened until record().
  AudioRecorder::factory() = [](const std::string& url,
                                const AudioRecorderSettings&) -> std::unique_ptr<AudioRecorder> {
    const std::string path = recorderPathOf(url);
    // An empty url, or one that holds only the scheme, yields no recorder.
    if (path.empty()) return nullptr;
    std::string input;
    {
      // The lock covers only the copy, so the source is built without holding it.
      std::lock_guard<std::mutex> lock(recorderInputMutex());
      input = recorderInputPath();
    }
    std::unique_ptr<recorderSource> source;
    if (input.empty())
      source = std::make_unique<recorderCaptureSource>();
    else
      source = std::make_unique<recorderFileSource>(input);
    return std::make_unique<desktopAudioRecorder>(path, std::move(source));
  };
}

}  // namespace audio
}  // namespace ge
