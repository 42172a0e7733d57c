#pragma once
#include <cstdint>
#include <string>

#include "engine/audio/SDSoundEngine.h"

namespace ge {
namespace audio {

class SDAudioManager;
class SDBufferManager;

/// The audio module's one-object face: background music on the manager's channel 0,
/// effects on its engine (source group 0), effect files decoded once. Main thread, except
/// sharedEngine, which creates the instance under a class lock.
class SimpleAudioEngine : public Ref, public SDAudioInterruptProtocol {
 public:
  static SimpleAudioEngine* sharedEngine();
  /// Ends the manager and releases the instance; safe to call again.
  static void end();
  /// The instance, or null; never creates one.
  static SimpleAudioEngine* existingEngine();

  void preloadBackgroundMusic(const std::string& path);
  void playBackgroundMusic(const std::string& path, bool loop = true);
  void stopBackgroundMusic();
  void pauseBackgroundMusic();
  void resumeBackgroundMusic();
  void rewindBackgroundMusic();
  bool isBackgroundMusicPlaying();
  bool willPlayBackgroundMusic();
  float backgroundMusicVolume();
  void setBackgroundMusicVolume(float volume);
  float effectsVolume();
  void setEffectsVolume(float volume);

  uint32_t playEffect(const std::string& path, bool loop);
  uint32_t playEffect(const std::string& path, bool loop, float pitch, float pan, float gain);
  /// Plays raw samples kept under name (a name seen before reuses its buffer).
  uint32_t playBuffer(const std::string& name, const void* samples, int frameCode,
                      int bufferSize, int freq, bool loop, float pitch, float pan, float gain);
  void stopEffect(uint32_t soundId);
  void pauseEffect(uint32_t soundId);
  void resumeEffect(uint32_t soundId);
  void stopAllEffects();
  void pauseAllEffects();
  void resumeAllEffects();
  void preloadEffect(const std::string& path);
  void unloadEffect(const std::string& path);
  /// @return an autoreleased source, or null.
  SDSoundSource* soundSourceForFile(const std::string& path);
  bool getSoundData(const std::string& path, void** samples, int* frameCode, int* bufferSize,
                    int* freq);
  double getEffectTime(uint32_t soundId);
  bool effectIsPlaying(uint32_t soundId);

  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;

  SDSoundEngine* soundEngine() const { return engine_; }
  SDBufferManager* bufferManager() const { return bufferManager_; }

 private:
  SimpleAudioEngine();
  ~SimpleAudioEngine() override;

  SDAudioManager* manager_ = nullptr;       // the shared manager
  SDSoundEngine* engine_ = nullptr;         // the manager's
  SDBufferManager* bufferManager_ = nullptr;  // owned
  bool mute_ = false;
  bool enabled_ = true;
};

}  // namespace audio
}  // namespace ge
