#pragma once

namespace sound {

/// The engine's sound interface for the program: effects and one background-music stream.
/// Holds no state; every call fetches the audio module's shared engine afresh and forwards
/// to it, resolving paths through ge::FileUtils (a name no search path holds becomes "",
/// which fails to load) and clamping volumes to 0..1. Sound ids are OpenAL source names or
/// 0xFEEDBAB (refused) / 0xFEEDFAC (no free source). Format codes: 1 mono 8-bit, 2 stereo
/// 8-bit, 3 mono 16-bit, 4 stereo 16-bit. Main thread only.
class SimpleAudioEngine {
 public:
  /// @return the instance, made on first use; null when it cannot be allocated.
  static SimpleAudioEngine* getInstance();
  /// Destroys the instance (when there is one) and always shuts the audio module down.
  static void end();

  virtual void preloadBackgroundMusic(const char* path, bool pathIsFull = false);
  virtual void playBackgroundMusic(const char* path, bool loop = false, bool pathIsFull = false);
  virtual void stopBackgroundMusic(bool releaseData = false);
  virtual void pauseBackgroundMusic();
  virtual void resumeBackgroundMusic();
  virtual void rewindBackgroundMusic();
  virtual bool willPlayBackgroundMusic();
  virtual bool isBackgroundMusicPlaying();
  virtual float getBackgroundMusicVolume();
  virtual void setBackgroundMusicVolume(float volume);
  virtual float getEffectsVolume();
  virtual void setEffectsVolume(float volume);
  virtual unsigned int playEffect(const char* path, bool loop = false, float pitch = 1.0f,
                                  float pan = 0.0f, float gain = 1.0f);
  virtual void pauseEffect(unsigned int soundId);
  virtual void pauseAllEffects();
  virtual void resumeEffect(unsigned int soundId);
  virtual void resumeAllEffects();
  virtual void stopEffect(unsigned int soundId);
  virtual void stopAllEffects();
  virtual void preloadEffect(const char* path);
  virtual void unloadEffect(const char* path);
  virtual ~SimpleAudioEngine();

  /// Length in seconds of the sound on the id's source; 0 when not found.
  float getEffectTime(unsigned int soundId);
  bool effectIsPlaying(unsigned int soundId);
  /// Decodes the file (path resolved by the module itself); the caller frees *buffer.
  /// @return false, outputs unwritten, when the file cannot be decoded.
  bool getSoundData(const char* path, void** buffer, int* bytesInOneFrame, int* bufferSize,
                    int* freq);
  unsigned int playBuffer(const char* name, void* buffer, int bytesInOneFrame, int bufferSize,
                          int freq, bool loop, float pitch, float pan, float gain);
  unsigned int playEffectAtFullPath(const char* path, bool loop, float pitch, float pan,
                                    float gain);
  void unloadEffectAtFullPath(const char* path);

 protected:
  SimpleAudioEngine() = default;
};

}  // namespace sound
