#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/audio/SDNotifications.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "tests/support/SchedulerPump.h"
#include "tests/support/TempDir.h"

namespace zxtest {

/// 16-bit PCM wave bytes: a sine of the given amplitude (0..1) over seconds.
inline std::string toneWave(double seconds, int rate = 44100, int channels = 1,
                            double amplitude = 0.5, double hertz = 440.0) {
  const uint32_t frames = uint32_t(seconds * rate);
  const uint32_t dataBytes = frames * channels * 2;
  std::string s;
  auto u32 = [&s](uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  };
  auto u16 = [&s](uint32_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
  };
  s += "RIFF";
  u32(36 + dataBytes);
  s += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  s += "data";
  u32(dataBytes);
  for (uint32_t f = 0; f < frames; ++f) {
    const int16_t v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hertz * f / rate)));
    for (int c = 0; c < channels; ++c) u16(uint16_t(v));
  }
  return s;
}

/// The audio tests' main-thread set-up: OpenAL Soft's silent back end (unless a wave
/// configuration is given), the event dispatcher and a scheduler that carries worker
/// threads' messages, pumped by the test.
class AudioEnvironment {
 public:
  explicit AudioEnvironment(bool nullDevice = true) {
    if (nullDevice) {
      setenv("ALSOFT_DRIVERS", "null", 1);
      unsetenv("ALSOFT_CONF");
    }
    ge::PoolManager::getInstance();
    // The director switches the dispatcher on when it starts; tests have no director.
    ge::connectEventDispatcher()->setEnabled(true);
    scheduler_ = new ge::Scheduler();
    ge::audio::SDSetNotificationScheduler(scheduler_);
  }
  ~AudioEnvironment() {
    ge::audio::SDSetNotificationScheduler(nullptr);
    scheduler_->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    ge::disconnectEventDispatcher();
  }
  ge::Scheduler* scheduler() const { return scheduler_; }
  bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
    return pumpSchedulerUntil(scheduler_, done, seconds);
  }
  /// Pumps for the given time.
  void pumpFor(double seconds) {
    pumpSchedulerUntil(scheduler_, [] { return false; }, seconds);
  }

 private:
  ge::Scheduler* scheduler_;
};

}  // namespace zxtest
