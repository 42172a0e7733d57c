#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/SDSoundEngine.h"
#include "engine/audio/linux/AVAudioPlayer.h"
#include "engine/audio/linux/AVAudioSession.h"

namespace ge {
class EventListenerCustom;
namespace audio {

enum SDAudioMode {
  SDAudioModeEffectsOnly = 0,
  SDAudioModeEffectsAndMusic = 1,
  SDAudioModeMusicUnlessOtherAudio = 2,
  SDAudioModeMediaPlayback = 3,
  SDAudioModePlayAndRecord = 4,
};
enum SDResignBehavior { SDResignKeepPlaying = 0, SDResignPauseAndResume = 1, SDResignStop = 2 };
enum SDManagerState {
  SDManagerUninitialised = 0,
  SDManagerInitialising = 1,
  SDManagerInitialised = 2,
};

class SDLongAudioSource;

class SDLongAudioSourceDelegate {
 public:
  virtual ~SDLongAudioSourceDelegate() = default;
  virtual void cdAudioSourceDidFinishPlaying(SDLongAudioSource*) {}
  virtual void cdAudioSourceFileDidChange(SDLongAudioSource*) {}
};

/// One long sound file on a player (background music and a second channel). Main thread.
class SDLongAudioSource : public Ref, public SDAudioInterruptProtocol, public AVAudioPlayerDelegate {
 public:
  SDLongAudioSource() = default;
  ~SDLongAudioSource() override;

  /// The same path again: paused at the start. Another path: a new player.
  void load(const std::string& path);
  void play();
  void stop();
  void pause();
  void rewind();
  void resume();
  bool isPlaying();
  float volume() const { return volume_; }
  void setVolume(float volume);
  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;
  int64_t numberOfLoops() const { return numberOfLoops_; }
  void setNumberOfLoops(int64_t loops);
  AVAudioPlayer* audioSourcePlayer() const { return player_.get(); }
  const std::string& audioSourceFilePath() const { return audioSourceFilePath_; }
  SDLongAudioSourceDelegate* delegate() const { return delegate_; }
  void setDelegate(SDLongAudioSourceDelegate* delegate) { delegate_ = delegate; }
  bool backgroundMusic() const { return backgroundMusic_; }
  void setBackgroundMusic(bool value) { backgroundMusic_ = value; }
  bool paused() const { return paused_; }
  bool systemPaused() const { return systemPaused_; }
  void setSystemPaused(bool value) { systemPaused_ = value; }

  void audioPlayerDidFinishPlaying(AVAudioPlayer* player, bool successfully) override;
  void audioPlayerBeginInterruption(AVAudioPlayer*) override {}
  void audioPlayerEndInterruption(AVAudioPlayer* player) override;

 private:
  std::unique_ptr<AVAudioPlayer> player_;
  std::string audioSourceFilePath_;
  int64_t numberOfLoops_ = 0;
  float volume_ = 1.0f;
  SDLongAudioSourceDelegate* delegate_ = nullptr;  // not owned
  bool mute_ = false;
  bool enabled_ = true;
  bool backgroundMusic_ = false;
  bool paused_ = false;
  bool systemPaused_ = false;
  bool loaded_ = false;
};

/// Maps file paths (and names of raw buffers) to buffer ids of one engine, so that each
/// file is decoded once. Main thread; the engine must outlive it.
class SDBufferManager : public Ref {
 public:
  explicit SDBufferManager(SDSoundEngine* engine);
  /// @return the id, or -1 when create is false and the path is new, or loading failed.
  int bufferForFile(const std::string& path, bool create);
  /// @param frameCode 2 stereo 8-bit, 3 mono 16-bit, 4 stereo 16-bit, other mono 8-bit.
  int bufferFromBuffer(const std::string& name, const void* samples, int frameCode,
                       int bufferSize, int freq);
  void releaseBufferForFile(const std::string& path);

 private:
  int takeId();
  std::map<std::string, int> loadedBuffers_;
  std::vector<int> freedBuffers_;
  SDSoundEngine* const engine_;  // not retained
  int nextBufferId_ = 0;
};

/// The process-wide owner of the audio module: the effect engine, two long-audio
/// channels (0 is the background music), the mode, mute and enable switches and the
/// reactions to focus changes. Main thread, except sharedManager and
/// initAsynchronously, which serialise creation under one class lock; an asynchronous
/// creation builds the manager on a worker and connects its notifications on the main
/// thread.
class SDAudioManager : public Ref, public SDAudioInterruptProtocol,
                       public SDLongAudioSourceDelegate, public AVAudioSessionDelegate {
 public:
  static SDAudioManager* sharedManager();
  static int sharedManagerState();
  static void configure(int mode);
  static void initAsynchronously(int mode);
  /// Releases the shared instance; nothing when there is none.
  static void end();

  explicit SDAudioManager(int mode);
  ~SDAudioManager() override;

  void setMode(int mode);
  int mode() const { return mode_; }
  const std::string& category() const { return category_; }
  bool audioSessionSetActive(bool active);
  bool audioSessionSetCategory(const std::string& category);
  bool isOtherAudioPlaying();
  bool isDeviceMuted();

  SDSoundEngine* soundEngine() const { return soundEngine_; }
  SDLongAudioSource* backgroundMusic() const { return backgroundMusic_; }
  bool willPlayBackgroundMusic() const { return willPlayBackgroundMusic_; }
  /// Null for a channel out of range.
  SDLongAudioSource* audioSourceForChannel(int channel);
  SDLongAudioSource* audioSourceLoad(const std::string& path, int channel);

  void preloadBackgroundMusic(const std::string& path);
  void playBackgroundMusic(const std::string& path, bool loop);
  void stopBackgroundMusic();
  void pauseBackgroundMusic();
  void resumeBackgroundMusic();
  void rewindBackgroundMusic();
  bool isBackgroundMusicPlaying();
  void setBackgroundMusicCompletionListener(std::function<void()> listener);

  bool mute() const override { return mute_; }
  void setMute(bool muteValue) override;
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabledValue) override;

  /// autoHandle follows the window's focus (GLViewImpl::EVENT_FOCUS_LOST / _GAINED) and
  /// the application's end (Application::EVENT_WILL_TERMINATE stops the music).
  void setResignBehavior(int behaviour, bool autoHandle);
  void applicationWillResignActive();
  void applicationDidBecomeActive();
  void beginInterruption() override { audioSessionInterrupted(); }
  void endInterruption() override { audioSessionResumed(); }
  void audioSessionInterrupted();
  void audioSessionResumed();
  void badAlContextHandler();

  void cdAudioSourceDidFinishPlaying(SDLongAudioSource* source) override;

 private:
  void observe(const char* name, std::function<void()> handler);
  void connectNotifications();

  SDSoundEngine* soundEngine_ = nullptr;          // owned
  SDLongAudioSource* backgroundMusic_ = nullptr;  // channel 0
  std::vector<SDLongAudioSource*> channels_;      // owned
  std::vector<EventListenerCustom*> listeners_;   // retained, main thread
  std::string category_;
  int mode_ = SDAudioModeMusicUnlessOtherAudio;
  std::function<void()> completionListener_;
  bool willPlayBackgroundMusic_ = false;
  bool mute_ = false;
  bool resigned_ = false;
  bool interrupted_ = false;
  bool audioSessionActive_ = false;
  bool enabled_ = true;
  bool observingApplicationEvents_ = false;
  int resignBehavior_ = SDResignKeepPlaying;
};

}  // namespace audio
}  // namespace ge
