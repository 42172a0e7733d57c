#pragma once

#include <string>

#include "engine/2d/Component.h"
#include "engine/editor-support/SoundComponentProtocol.h"

namespace studio {

/// Background music or a sound effect of a scene node, through the engine's audio facade.
/// Leaving the stage or the owner silences all sound. Threads: main thread only.
class ComAudio : public ge::Component, public SoundComponentProtocol {
 public:
  static ComAudio* create();
  static ge::Ref* createInstance();
  static constexpr const char* kComponentName = "GEComAudio";

  bool init() override { return true; }
  void onEnter() override {}
  void onExit() override;
  void onAdd() override {}
  void onRemove() override;
  bool serialize(void* source) override;
  bool isEnabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }

  /// Ends the audio facade (it may be ended again later by the studio tear-down).
  void end();
  void preloadBackgroundMusic(const char* path);
  void playBackgroundMusic(const char* path, bool loop);
  void playBackgroundMusic(const char* path);
  void playBackgroundMusic();
  void stopBackgroundMusic(bool releaseData);
  void stopBackgroundMusic();
  void pauseBackgroundMusic();
  void resumeBackgroundMusic();
  void rewindBackgroundMusic();
  bool willPlayBackgroundMusic();
  bool isBackgroundMusicPlaying();
  float getBackgroundMusicVolume();
  void setBackgroundMusicVolume(float volume);
  float getEffectsVolume();
  void setEffectsVolume(float volume);
  unsigned int playEffect(const char* path, bool loop);
  unsigned int playEffect(const char* path);
  unsigned int playEffect();
  void pauseEffect(unsigned int soundId);
  void pauseAllEffects();
  void resumeEffect(unsigned int soundId);
  void resumeAllEffects();
  void stopEffect(unsigned int soundId);
  void stopAllEffects();
  void preloadEffect(const char* path);
  void unloadEffect(const char* path);

  void setFile(const char* path) override { filePath_ = path ? path : ""; }
  const char* getFile() const { return filePath_.c_str(); }
  void setLoop(bool loop) override { loop_ = loop; }
  bool isLoop() const { return loop_; }

 protected:
  ComAudio();

 private:
  void silence();

  std::string filePath_;
  bool loop_ = false;
};

}  // namespace studio
