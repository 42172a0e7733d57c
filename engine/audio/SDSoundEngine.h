#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {
namespace audio {

/// Mute and enable switches shared by the audio classes.
class SDAudioInterruptProtocol {
 public:
  virtual ~SDAudioInterruptProtocol() = default;
  virtual bool mute() const = 0;
  virtual void setMute(bool muteValue) = 0;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabledValue) = 0;
};

/// Transport of a playable object.
class SDAudioTransportProtocol {
 public:
  virtual ~SDAudioTransportProtocol() = default;
  virtual bool play() = 0;
  virtual bool pause() = 0;
  virtual bool stop() = 0;
  virtual bool rewind() = 0;
};

/// Results of play requests; a successful play returns the OpenAL source name.
constexpr uint32_t SD_SOUND_REFUSED = 0xFEEDBAB;
constexpr uint32_t SD_NO_FREE_SOURCE = 0xFEEDFAC;
constexpr int SD_MAX_SOURCES = 32;

enum SDBufferState { SDBufferEmpty = 0, SDBufferReady = 1, SDBufferFailed = 2 };

class SDSoundEngine;

namespace SDUtilities {
/// An absolute path unchanged; otherwise the engine's resource lookup of it, or the
/// input when no search path holds it.
std::string fullPathFromRelativePath(const std::string& path);
}  // namespace SDUtilities

/// One file to load into one buffer id.
class SDBufferLoadRequest : public Ref {
 public:
  SDBufferLoadRequest(int soundId, const std::string& filePath)
      : filePath_(filePath), soundId_(soundId) {}
  int soundId() const { return soundId_; }
  const std::string& filePath() const { return filePath_; }

 private:
  const std::string filePath_;
  const int soundId_;
};

/// One OpenAL source reserved for a caller: the engine never takes it for playSound until
/// this object is destroyed. Made only by SDSoundEngine::soundSourceForSound. Every call
/// records the OpenAL error in lastError. Retains the engine, so that a source released
/// after the engine's owner let go still finds its table. Main thread.
class SDSoundSource : public Ref, public SDAudioInterruptProtocol, public SDAudioTransportProtocol {
 public:
  SDSoundSource(uint32_t sourceId, int sourceIndex, SDSoundEngine* engine);
  ~SDSoundSource() override;

  float pitch();
  void setPitch(float value);
  float gain();
  void setGain(float value);
  /// Source position x; y and z stay 0.
  float pan();
  void setPan(float value);
  bool looping();
  void setLooping(bool value);
  bool isPlaying();

  bool play() override;
  bool pause() override;
  bool stop() override;
  bool rewind() override;

  int soundId() const { return soundId_; }
  /// Attaches the buffer of another id through the engine.
  void setSoundId(int soundId);
  float durationInSeconds();

  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;
  int lastError() const { return lastError_; }
  uint32_t sourceId() const { return sourceId_; }
  int sourceIndex() const { return sourceIndex_; }

 private:
  friend class SDSoundEngine;
  void recordError();

  int lastError_ = 0;
  const uint32_t sourceId_;
  const int sourceIndex_;
  SDSoundEngine* const engine_;  // retained
  int soundId_ = -1;
  float preMuteGain_ = 1.0f;
  bool enabled_ = true;
  bool mute_ = false;
};

/// A group of mute/enable targets: a new member takes the group's state, changes reach
/// every member. Retains members that are Refs. Main thread.
class SDAudioInterruptTargetGroup : public Ref, public SDAudioInterruptProtocol {
 public:
  SDAudioInterruptTargetGroup();
  ~SDAudioInterruptTargetGroup() override;
  void addAudioInterruptTarget(SDAudioInterruptProtocol* target);
  void removeAudioInterruptTarget(SDAudioInterruptProtocol* target);
  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;

 private:
  bool mute_ = false;
  bool enabled_ = true;
  std::vector<SDAudioInterruptProtocol*> children_;
};

/// The effect engine: one OpenAL device and context, a growable table of buffers, at
/// most 32 sources in groups.
///
/// Threads: everything runs on the main thread except buffer loading
/// (loadBuffer / loadBufferFromData / unloadBuffer), which takes bufferLock_ so that the
/// asynchronous loaders' workers may load while the main thread plays. A worker only
/// touches the buffer table and asynchLoadProgress_ (atomic); its completion is posted
/// as kSDN_AsynchLoadComplete on the main thread. Destroying the engine joins the workers.
class SDSoundEngine : public Ref, public SDAudioInterruptProtocol {
 public:
  /// Mixer rate for engines made later (44100 by default). Any thread before creation.
  static void setMixerSampleRate(float rate);
  static float mixerSampleRate();

  SDSoundEngine();
  ~SDSoundEngine() override;

  bool functioning() const { return functioning_; }
  int lastErrorCode() const { return lastErrorCode_; }
  int sourceTotal() const { return sourceTotal_; }
  int sourceGroupTotal() const { return static_cast<int>(groups_.size()); }
  int bufferTotal() const { return static_cast<int>(buffers_.size()); }
  float asynchLoadProgress() const { return asynchLoadProgress_.load(); }
  void setAsynchLoadProgress(float progress) { asynchLoadProgress_.store(progress); }
  bool getGainWorks() const { return getGainWorks_; }
  /// The ALCcontext.
  void* openALContext() const { return context_; }

  float masterGain();
  void setMasterGain(float gain);
  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;

  /// Decodes the file (path resolved by SDUtilities) into the id's buffer.
  /// @return false when the path is empty or the file cannot be decoded or loaded.
  bool loadBuffer(int soundId, const std::string& path);
  /// @param samples [in] PCM in format; OpenAL copies them.
  bool loadBufferFromData(int soundId, const void* samples, int format, int size, int freq);
  bool unloadBuffer(int soundId);
  bool validateBufferId(int soundId);
  int bufferSizeInBytes(int soundId);
  int bufferFrequencyInHertz(int soundId);
  float bufferDurationInSeconds(int soundId);
  /// Length in seconds of the sound attached to the source of that OpenAL name; 0 if none.
  float getSoundTime(uint32_t sourceId);
  /// Decodes the file for the caller, who frees *samples with free().
  /// @param frameCode [out] 1 mono 8-bit, 2 stereo 8-bit, 3 mono 16-bit, 4 stereo 16-bit
  /// @return false (outputs unwritten) when the path is empty; true with *samples null,
  /// code 1 and size and rate 0 when the file cannot be decoded.
  bool getSoundData(const std::string& path, void** samples, int* frameCode, int* bufferSize,
                    int* freq);
  /// Loads the requests in order on a worker thread of their own; returns at once, also
  /// while an earlier load still runs (the two then share the progress value). Starts
  /// under the engine's lock.
  void loadBuffersAsynchronously(const std::vector<SDBufferLoadRequest*>& requests);

  uint32_t playSound(int soundId, int sourceGroupId, float pitch, float pan, float gain,
                     bool loop);
  /// @return an autoreleased source, or null.
  SDSoundSource* soundSourceForSound(int soundId, int sourceGroupId);
  void stopSound(uint32_t sourceId);
  void pauseSound(uint32_t sourceId);
  void resumeSound(uint32_t sourceId);
  bool effectIsPlaying(uint32_t sourceId);
  void stopAllSounds();
  void pauseAllSounds();
  void resumeAllSounds();
  void stopSourceGroup(int sourceGroupId);
  void defineSourceGroups(const std::vector<int>& definitions);
  void defineSourceGroups(const int* definitions, int total);
  void setSourceGroupNonInterruptible(int sourceGroupId, bool value);
  void setSourceGroupEnabled(int sourceGroupId, bool silenced);
  bool sourceGroupEnabled(int sourceGroupId) const;

 private:
  friend class SDSoundSource;
  struct BufferInfo {
    uint32_t alBuffer = 0;
    int state = SDBufferEmpty;
    int format = 0;
    int size = 0;
    int frequency = 0;
  };
  struct SourceInfo {
    bool usable = false;
    uint32_t alSource = 0;
    uint32_t attachedBuffer = 0;
  };
  struct SourceGroup {
    int startIndex = 0;
    int currentIndex = 0;
    bool silenced = false;
    bool nonInterruptible = false;
    std::vector<int> sourceStatuses;  // source index * 2, bit 0 = locked
  };

  bool initOpenAL();
  void generateBuffers(size_t from, size_t to);
  void generateSources();
  void testGetGain();
  int sourceIndexForSourceGroup(int sourceGroupId);
  int sourceIndexOfName(uint32_t sourceId) const;
  void lockSource(int sourceIndex, bool lock);
  bool attachBuffer(SDSoundSource* source, int soundId);
  bool unloadBufferLocked(int soundId);  // bufferLock_ held
  /// Joins the loaders that finished (all of them when wait is true).
  void joinLoaders(bool wait);

  std::mutex bufferLock_;           // guards buffers_ during loading
  std::mutex engineLock_;           // held while an asynchronous load starts; guards loaders_
  std::vector<BufferInfo> buffers_;
  SourceInfo sources_[SD_MAX_SOURCES];
  int sourceTotal_ = 0;
  std::vector<SourceGroup> groups_;
  void* device_ = nullptr;
  void* context_ = nullptr;
  float preMuteGain_ = 1.0f;
  bool mute_ = false;
  bool enabled_ = false;
  int lastErrorCode_ = 0;
  bool functioning_ = false;
  std::atomic<float> asynchLoadProgress_{0.0f};
  bool getGainWorks_ = false;
  struct Loader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loader> loaders_;  // engineLock_
};

}  // namespace audio
}  // namespace ge
