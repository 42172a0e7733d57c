#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct SF_INFO;

namespace ge {
class Scheduler;
namespace audio {

class AVAudioPlayer;

/// Receives the end of play of a player, on the main thread.
class AVAudioPlayerDelegate {
 public:
  virtual ~AVAudioPlayerDelegate() = default;
  /// @param successfully true when the sound reached its end, false after stop.
  virtual void audioPlayerDidFinishPlaying(AVAudioPlayer* player, bool successfully) = 0;
  virtual void audioPlayerBeginInterruption(AVAudioPlayer*) {}
  virtual void audioPlayerEndInterruption(AVAudioPlayer*) {}
};

/// Plays one sound file through one OpenAL source: a helper thread decodes the file with
/// libsndfile (16-bit) and keeps four buffers queued. The source lives in a context of
/// its own on the current context's device, so the effect engine's listener gain (the
/// effects volume, its mute) does not reach the music.
///
/// Threads: made, driven and destroyed on the main thread, while the effect engine's
/// context is current. The helper thread shares the decoder and the queue state under mutex_; it
/// hands the end of play to the main thread through the audio notification scheduler
/// of construction time (none: the message is dropped). Destroying the player joins the helper
/// and withdraws its queued messages.
class AVAudioPlayer {
 public:
  /// Opens path; a file that cannot be decoded or has more than 2 channels leaves a
  /// player that plays nothing. @param error [out] never written.
  AVAudioPlayer(const std::string& path, int* error);
  /// The same on a copy of length bytes of a sound file in memory.
  AVAudioPlayer(const void* bytes, size_t length, int* error);
  ~AVAudioPlayer();
  AVAudioPlayer(const AVAudioPlayer&) = delete;
  AVAudioPlayer& operator=(const AVAudioPlayer&) = delete;

  /// Plays from the current position (continues a paused sound). false when nothing loads.
  bool play();
  bool resume();
  void pause();
  /// Stops and returns to the start; the delegate hears finished (false).
  void stop();
  bool isPlaying();
  void setVolume(float volume);
  float volume();
  /// Negative: loop for ever; zero and positive counts play once.
  void setNumberOfLoops(int64_t loops);
  int64_t numberOfLoops();
  /// Play position and length in seconds.
  void setCurrentTime(double seconds);
  double currentTime();
  double duration() const;
  bool prepareToPlay() { return true; }
  bool playAtTime(double) { return true; }
  void setMeteringEnabled(bool) {}
  bool isMeteringEnabled() const { return false; }
  void updateMeters() {}
  float peakPowerForChannel(unsigned) const { return 0.0f; }
  float averagePowerForChannel(unsigned) const { return 0.0f; }
  AVAudioPlayerDelegate* delegate() const { return delegate_; }
  void setDelegate(AVAudioPlayerDelegate* delegate) { delegate_ = delegate; }
  unsigned numberOfChannels() const { return 0; }
  float pan() const { return pan_; }
  void setPan(float pan) { pan_ = pan; }
  double deviceCurrentTime() const { return 0.0; }
  /// Never set: null.
  const char* url() const { return nullptr; }
  const void* data() const { return nullptr; }
  bool valid() const { return file_ != nullptr; }

 private:
  enum class State { Stopped, Playing, Paused };
  struct MemoryInput;
  /// Takes the opened file (an SNDFILE, or null) with its info.
  void open(void* file, const SF_INFO& info);
  void run();
  // With mutex_ held:
  void refillLocked(int limit = kBuffers);
  void flushLocked();
  void seekLocked(int64_t frame);
  int64_t positionLocked();
  void postFinished(bool successfully);

  AVAudioPlayerDelegate* delegate_ = nullptr;  // not owned; main thread
  float pan_ = 0.0f;
  Scheduler* scheduler_ = nullptr;             // retained
  std::unique_ptr<MemoryInput> memory_;        // the bytes of a player made from data

  std::mutex mutex_;
  std::condition_variable wake_;
  void* file_ = nullptr;       // SNDFILE
  int channels_ = 0;
  int rate_ = 0;
  int64_t frames_ = 0;
  void* context_ = nullptr;     // ALCcontext, owned
  uint32_t source_ = 0;
  static constexpr int kBuffers = 4;
  struct Queued {
    uint32_t buffer;
    int64_t start;   // file frame of the buffer's first sample
    int64_t count;   // frames in the buffer
  };
  uint32_t free_[kBuffers] = {};  // buffers not queued
  int freeCount_ = 0;
  Queued queue_[kBuffers] = {};   // queued buffers, oldest first
  int queued_ = 0;
  int64_t readFrame_ = 0;        // next frame to decode
  bool loopForever_ = false;
  bool fileEnded_ = false;
  State state_ = State::Stopped;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace audio
}  // namespace ge
