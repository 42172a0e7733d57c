/*
 * Manages background music, a second long-playing channel and the sound-effect engine behind one
 * shared manager. The manager is built on first use or on a worker thread, and end joins that
 * worker before releasing it. Playback requests go from the manager to a channel and on to its
 * player; the end of a track comes back through the delegate chain to the completion listener.
 * Focus changes and context errors arrive as dispatcher events whose handlers capture the manager,
 * so its destructor must unregister them. s_classLock guards creation and teardown, not the
 * playback methods.
 */
#include "engine/audio/SDAudioManager.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/audio/SDNotifications.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/Log.h"
#include "engine/platform/Application.h"
#include "engine/platform/GLViewImpl.h"

namespace ge {
namespace audio {

namespace {
const char* const kCategoryAmbient = "AVAudioSessionCategoryAmbient";
const char* const kCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
const char* const kCategoryPlayback = "AVAudioSessionCategoryPlayback";
const char* const kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
// The resume loop counts from 0 up to and including this value, so there are at most eleven
// attempts.
constexpr int kSessionRetries = 10;

// Recursive because initAsynchronously calls configure while already holding it.
std::recursive_mutex s_classLock;
SDAudioManager* s_sharedManager = nullptr;  // guarded by s_classLock
// Atomic, so sharedManagerState can answer without the lock, even while a worker holds it to build
// the manager.
std::atomic<int> s_state{SDManagerUninitialised};
int s_configuredMode = SDAudioModeMusicUnlessOtherAudio;
bool s_configured = false;
// Counts manager objects just so the constructor can log a second one; it does not prevent it.
std::atomic<int> s_liveManagers{0};
// Guarded by s_classLock; on the heap, so that a process ending without end() does not
// destroy a joinable thread.
std::thread* s_initialiser = nullptr;

// The pointer is taken and cleared under the lock, so a second call finds nothing to join. The
// join itself happens outside the lock, because the worker needs that lock in sharedManager and
// would otherwise never end.
void joinInitialiser() {
  std::thread* worker;
  {
    std::lock_guard<std::recursive_mutex> lock(s_classLock);
    worker = s_initialiser;
    s_initialiser = nullptr;
  }
  if (!worker) return;
  worker->join();
  delete worker;
}
}  // namespace

// ---------------------------------------------------------------- long audio source

SDLongAudioSource::~SDLongAudioSource() {
  // The player holds a plain pointer back to this source, which must not stay set once the source
  // is gone.
  if (player_) player_->setDelegate(nullptr);
}

void SDLongAudioSource::load(const std::string& path) {
  // Loading the same path again keeps the open player and just rewinds it; the delegate is not
  // told, as the file did not change.
  if (loaded_ && player_ && path == audioSourceFilePath_) {
    pause();  // the channel's: a resume plays it from the start
    player_->setCurrentTime(0.0);
  } else {
    // The old player is dropped before the new one opens, so the two never exist together.
    player_.reset();
    audioSourceFilePath_ = path;
    int error = 0;
    player_.reset(new AVAudioPlayer(SDUtilities::fullPathFromRelativePath(path), &error));
    if (error == 0) {
      player_->prepareToPlay();
      player_->setDelegate(this);
      if (delegate_) delegate_->cdAudioSourceFileDidChange(this);
    } else {
      log("audio: cannot play %s", path.c_str());
    }
  }
  // Settings made before the load were merely stored, and a new player starts without them. Muting
  // sends 0 to the player but leaves volume_ intact.
  player_->setVolume(mute_ ? 0.0f : volume_);
  player_->setNumberOfLoops(numberOfLoops_);
  loaded_ = true;
}

void SDLongAudioSource::play() {
  // On a disabled channel this returns early and leaves both pause flags as they were;
  // applicationDidBecomeActive has to allow for that.
  if (!enabled_ || !player_) return;
  paused_ = false;
  systemPaused_ = false;
  player_->play();
}

void SDLongAudioSource::stop() {
  // Clearing paused_ makes a later resumeBackgroundMusic do nothing. systemPaused_ is deliberately
  // untouched: applicationWillResignActive sets it just before calling stop.
  paused_ = false;
  if (player_) player_->stop();
}

void SDLongAudioSource::pause() {
  paused_ = true;
  if (player_) player_->pause();
}

void SDLongAudioSource::rewind() {
  // Rewinding also starts playback, even on a channel that was paused.
  paused_ = false;
  if (!player_) return;
  player_->setCurrentTime(0.0);
  player_->play();
}

void SDLongAudioSource::resume() {
  paused_ = false;
  if (player_) player_->resume();
}

bool SDLongAudioSource::isPlaying() { return loaded_ && player_ && player_->isPlaying(); }

void SDLongAudioSource::setVolume(float volume) {
  volume_ = volume;
  // While muted the new volume is just remembered; setMute(false) passes it to the player.
  if (loaded_ && player_ && !mute_) player_->setVolume(volume);
}

void SDLongAudioSource::setMute(bool muteValue) {
  if (muteValue == mute_) return;
  if (player_) player_->setVolume(muteValue ? 0.0f : volume_);
  mute_ = muteValue;
}

void SDLongAudioSource::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  // Disabling pauses the player and moves it to the start. Enabling again does not restart it;
  // that takes a new call to play.
  if (!enabled_ && player_) {
    pause();
    player_->setCurrentTime(0.0);
  }
}

void SDLongAudioSource::setNumberOfLoops(int64_t loops) {
  if (player_) player_->setNumberOfLoops(loops);
  numberOfLoops_ = loops;
}

void SDLongAudioSource::audioPlayerDidFinishPlaying(AVAudioPlayer*, bool) {
  if (delegate_) delegate_->cdAudioSourceDidFinishPlaying(this);
}

void SDLongAudioSource::audioPlayerEndInterruption(AVAudioPlayer* player) {
  // The state is checked first because sharedManager would otherwise create a manager as a side
  // effect. Without one, the player simply continues.
  SDAudioManager* manager = SDAudioManager::sharedManagerState() == SDManagerInitialised
                                ? SDAudioManager::sharedManager()
                                : nullptr;
  // Background music stays silent if the current mode gives way to other audio; other channels are
  // not held back.
  if (backgroundMusic_ && manager && !manager->willPlayBackgroundMusic()) return;
  if (player) player->play();
}

// ---------------------------------------------------------------- buffer manager

SDBufferManager::SDBufferManager(SDSoundEngine* engine) : engine_(engine) {}

// The id freed last is reused first: after freeing 3 and then 5, the next calls return 5, 3 and
// then a new number from the counter.
int SDBufferManager::takeId() {
  if (!freedBuffers_.empty()) {
    const int id = freedBuffers_.back();
    freedBuffers_.pop_back();
    return id;
  }
  return nextBufferId_++;
}

// Returns the cached id without reloading. With create false it is a pure lookup, and -1 means not
// loaded or failed to load.
int SDBufferManager::bufferForFile(const std::string& path, bool create) {
  auto it = loadedBuffers_.find(path);
  if (it != loadedBuffers_.end()) return it->second;
  if (!create) return -1;
  const int id = takeId();
  if (engine_->loadBuffer(id, path)) {
    loadedBuffers_[path] = id;
    return id;
  }
  // A failed load gives its id back, so repeated failures do not use up new ids.
  freedBuffers_.push_back(id);
  return -1;
}

int SDBufferManager::bufferFromBuffer(const std::string& name, const void* samples,
                                      int frameCode, int bufferSize, int freq) {
  // Names share one map with file paths: a name already present returns its old buffer and the new
  // samples are ignored.
  auto it = loadedBuffers_.find(name);
  if (it != loadedBuffers_.end()) return it->second;
  const int format = frameCode == 2 ? 0x1102 : frameCode == 3 ? 0x1101 : frameCode == 4 ? 0x1103
                                                                                      : 0x1100;
  const int id = takeId();
  if (engine_->loadBufferFromData(id, samples, format, bufferSize, freq)) {
    loadedBuffers_[name] = id;
    return id;
  }
  freedBuffers_.push_back(id);
  return -1;
}

void SDBufferManager::releaseBufferForFile(const std::string& path) {
  auto it = loadedBuffers_.find(path);
  if (it == loadedBuffers_.end()) return;
  // The engine drops the sound before the id enters the free list, where the next load may pick it
  // up.
  engine_->unloadBuffer(it->second);
  freedBuffers_.push_back(it->second);
  loadedBuffers_.erase(it);
}

// ---------------------------------------------------------------- manager

SDAudioManager* SDAudioManager::sharedManager() {
  // Held during the whole construction, so a second thread waits here and then gets the finished
  // manager.
  std::lock_guard<std::recursive_mutex> lock(s_classLock);
  if (!s_sharedManager) {
    SDCaptureNotificationScheduler();
    s_sharedManager = new SDAudioManager(s_configured ? s_configuredMode
                                                      : SDAudioModeMusicUnlessOtherAudio);
    // Set after the constructor returns; until then sharedManagerState does not report an
    // initialised manager.
    s_state = SDManagerInitialised;
    SDPostNotification(kSDN_AudioManagerInitialised);
  }
  return s_sharedManager;
}

int SDAudioManager::sharedManagerState() { return s_state.load(); }

void SDAudioManager::configure(int mode) {
  // Affects managers created later; one that already exists keeps its mode until setMode is
  // called. The setting survives end.
  std::lock_guard<std::recursive_mutex> lock(s_classLock);
  s_configuredMode = mode;
  s_configured = true;
}

void SDAudioManager::initAsynchronously(int mode) {
  std::lock_guard<std::recursive_mutex> lock(s_classLock);
  // A call is ignored once initialisation has begun or finished, mode included, so there is at
  // most one worker.
  if (s_state != SDManagerUninitialised) return;
  s_state = SDManagerInitialising;
  configure(mode);
  SDCaptureNotificationScheduler();
  // The new thread blocks on s_classLock until this function returns, so s_initialiser is assigned
  // before the manager can be built.
  s_initialiser = new std::thread([] { sharedManager(); });
}

void SDAudioManager::end() {
  // An initialisation still running finishes first, so end leaves nothing behind.
  joinInitialiser();
  SDAudioManager* manager;
  {
    std::lock_guard<std::recursive_mutex> lock(s_classLock);
    manager = s_sharedManager;
    s_sharedManager = nullptr;
    s_state = SDManagerUninitialised;
  }
  // Released after the lock is dropped, with the shared pointer already cleared, so the teardown
  // runs without blocking other users of the lock.
  if (manager) manager->release();
}

SDAudioManager::SDAudioManager(int mode) {
  if (s_liveManagers.fetch_add(1) > 0)
    log("Attempted to allocate a second instance of a singleton.");
  mode_ = mode;
  setMode(mode);
  soundEngine_ = new SDSoundEngine();
  for (int i = 0; i < 2; ++i) {
    SDLongAudioSource* channel = new SDLongAudioSource();
    // Channel 0 is the background music and channel 1 is not. Just channel 0 gets the manager as
    // its delegate, so the end of a track on channel 1 does not reach the completion listener.
    channel->setBackgroundMusic(i == 0);
    channels_.push_back(channel);
  }
  backgroundMusic_ = channels_[0];
  backgroundMusic_->setDelegate(this);
  // The dispatcher is the main thread's: a manager made on a worker connects there.
  SDPerformInMainThread([this] { connectNotifications(); }, this);
}

SDAudioManager::~SDAudioManager() {
  // Stop the music and detach the delegate first, so that no finish callback reaches a manager
  // being destroyed.
  backgroundMusic_->stop();
  backgroundMusic_->setDelegate(nullptr);
  // The dispatcher may already be gone at shutdown; the references taken in observe are released
  // either way.
  if (EventDispatcher* dispatcher = getEventDispatcher())
    for (EventListenerCustom* listener : listeners_) dispatcher->removeEventListener(listener);
  for (EventListenerCustom* listener : listeners_) listener->release();
  audioSessionSetActive(false);
  // Players hold OpenAL sources of the engine's context: they go first.
  for (SDLongAudioSource* channel : channels_) channel->release();
  soundEngine_->release();
  s_liveManagers.fetch_sub(1);
}

void SDAudioManager::observe(const char* name, std::function<void()> handler) {
  EventDispatcher* dispatcher = getEventDispatcher();
  // Without a dispatcher nothing is registered and the handler will not run.
  if (!dispatcher) return;
  EventListenerCustom* listener =
      dispatcher->addCustomEventListener(name, [handler](EventCustom*) { handler(); });
  // The extra reference keeps the pointer valid until the destructor, which uses it to remove the
  // listener.
  listener->retain();
  listeners_.push_back(listener);
}

void SDAudioManager::connectNotifications() {
  observe(kSDN_BadAlContext, [this] { badAlContextHandler(); });
}

void SDAudioManager::setMode(int mode) {
  mode_ = mode;
  switch (mode) {
    case SDAudioModeEffectsOnly:
      category_ = kCategoryAmbient;
      willPlayBackgroundMusic_ = false;
      break;
    case SDAudioModeEffectsAndMusic:
      category_ = kCategorySoloAmbient;
      willPlayBackgroundMusic_ = true;
      break;
    case SDAudioModeMediaPlayback:
      category_ = kCategoryPlayback;
      willPlayBackgroundMusic_ = true;
      break;
    case SDAudioModePlayAndRecord:
      category_ = kCategoryPlayAndRecord;
      willPlayBackgroundMusic_ = true;
      break;
    default:
      // The one mode that depends on the moment it is applied: with other audio playing, music is
      // off and effects mix in; otherwise music is allowed. Calling setMode again with the same
      // mode can therefore change the result.
      if (isOtherAudioPlaying()) {
        category_ = kCategoryAmbient;
        willPlayBackgroundMusic_ = false;
      } else {
        category_ = kCategorySoloAmbient;
        willPlayBackgroundMusic_ = true;
      }
      break;
  }
  audioSessionSetCategory(category_);
}

bool SDAudioManager::audioSessionSetActive(bool active) {
  if (!AVAudioSession::sharedInstance()) return false;
  audioSessionActive_ = active;
  return true;
}

// The category is not applied to anything; the result just tells whether a session exists.
bool SDAudioManager::audioSessionSetCategory(const std::string&) {
  return AVAudioSession::sharedInstance() != nullptr;
}

bool SDAudioManager::isOtherAudioPlaying() { return SDAudioSessionOtherAudioIsPlaying(); }

// An empty output route is taken to mean a muted device.
bool SDAudioManager::isDeviceMuted() { return SDAudioSessionRoute().empty(); }

SDLongAudioSource* SDAudioManager::audioSourceForChannel(int channel) {
  // A bad index gives null, which audioSourceLoad passes on to its caller instead of loading.
  if (channel < 0 || channel >= static_cast<int>(channels_.size())) return nullptr;
  return channels_[channel];
}

SDLongAudioSource* SDAudioManager::audioSourceLoad(const std::string& path, int channel) {
  SDLongAudioSource* source = audioSourceForChannel(channel);
  if (source) source->load(path);
  return source;
}

void SDAudioManager::preloadBackgroundMusic(const std::string& path) {
  backgroundMusic_->load(path);
}

void SDAudioManager::playBackgroundMusic(const std::string& path, bool loop) {
  backgroundMusic_->load(path);
  // -1 repeats without end, 0 plays the track once.
  backgroundMusic_->setNumberOfLoops(loop ? -1 : 0);
  // If music is not allowed or the manager is muted, the track stays loaded but does not start.
  if (willPlayBackgroundMusic_ && !mute_) backgroundMusic_->play();
}

void SDAudioManager::stopBackgroundMusic() { backgroundMusic_->stop(); }
void SDAudioManager::pauseBackgroundMusic() { backgroundMusic_->pause(); }
void SDAudioManager::rewindBackgroundMusic() { backgroundMusic_->rewind(); }

void SDAudioManager::resumeBackgroundMusic() {
  // Requires a previous pause: after a stop the flag is clear and this has no effect.
  if (willPlayBackgroundMusic_ && !mute_ && backgroundMusic_->paused()) backgroundMusic_->resume();
}

bool SDAudioManager::isBackgroundMusicPlaying() { return backgroundMusic_->isPlaying(); }

void SDAudioManager::setBackgroundMusicCompletionListener(std::function<void()> listener) {
  completionListener_ = std::move(listener);
}

void SDAudioManager::cdAudioSourceDidFinishPlaying(SDLongAudioSource* source) {
  // The source check keeps the listener tied to the background channel.
  if (source == backgroundMusic_ && completionListener_) completionListener_();
}

void SDAudioManager::setMute(bool muteValue) {
  if (muteValue == mute_) return;
  mute_ = muteValue;
  soundEngine_->setMute(muteValue);
  // Channels keep running at volume 0, so unmuting picks up the music at its advanced position.
  for (SDLongAudioSource* channel : channels_) channel->setMute(muteValue);
}

void SDAudioManager::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  soundEngine_->setEnabled(enabledValue);
  for (SDLongAudioSource* channel : channels_) channel->setEnabled(enabledValue);
}

void SDAudioManager::setResignBehavior(int behaviour, bool autoHandle) {
  // The flag keeps repeated calls from registering the handlers twice; later calls just change the
  // behaviour.
  if (autoHandle && !observingApplicationEvents_) {
    observe(GLViewImpl::EVENT_FOCUS_LOST, [this] { applicationWillResignActive(); });
    observe(GLViewImpl::EVENT_FOCUS_GAINED, [this] { applicationDidBecomeActive(); });
    observe(Application::EVENT_WILL_TERMINATE, [this] { stopBackgroundMusic(); });
    observingApplicationEvents_ = true;
  }
  resignBehavior_ = behaviour;
}

void SDAudioManager::applicationWillResignActive() {
  resigned_ = true;
  audioSessionSetCategory(kCategoryAmbient);
  for (SDLongAudioSource* channel : channels_) {
    if (resignBehavior_ == SDResignStop) {
      channel->stop();
    } else if (resignBehavior_ == SDResignPauseAndResume) {
      // Recorded before the stop, since a stopped channel no longer reports that it is playing. A
      // behaviour other than the two handled here leaves the channels running.
      channel->setSystemPaused(channel->isPlaying());
      channel->stop();
    }
  }
}

void SDAudioManager::applicationDidBecomeActive() {
  // Focus gained without an earlier loss must not restart anything.
  if (!resigned_) return;
  resigned_ = false;
  // Restores the category replaced on resigning and decides anew whether music may play. It must
  // precede the check below: other audio started in the meantime can keep the channels silent.
  setMode(mode_);
  if (resignBehavior_ != SDResignPauseAndResume || !willPlayBackgroundMusic_) return;
  for (SDLongAudioSource* channel : channels_) {
    if (!channel->systemPaused()) continue;
    // A stopped player resumes by playing again.
    channel->play();
    // play clears this flag itself, except on a disabled channel or one without a player, where it
    // returns early.
    channel->setSystemPaused(false);
  }
}

void SDAudioManager::audioSessionInterrupted() {
  // A repeated interruption is ignored, so the context is detached once per interruption.
  if (interrupted_) return;
  interrupted_ = true;
  audioSessionSetActive(false);
  if (alcGetCurrentContext()) {
    alcMakeContextCurrent(nullptr);
    alGetError();
  }
}

void SDAudioManager::audioSessionResumed() {
  if (!interrupted_) return;
  interrupted_ = false;
  // The retries do not wait: this runs on the main thread, and the desktop's session
  // never answers differently on a later attempt.
  for (int attempt = 0; attempt <= kSessionRetries && !audioSessionSetActive(true); ++attempt) {
  }
  // The engine's context is restored just when none is current, leaving one that is already in
  // place alone.
  if (!alcGetCurrentContext()) {
    alcMakeContextCurrent(static_cast<ALCcontext*>(soundEngine_->openALContext()));
    alGetError();
  }
}

void SDAudioManager::badAlContextHandler() {
  // Runs on the bad-context notification, but recovers only from an interruption that left no
  // current context; other context errors pass through without action.
  if (interrupted_ && !alcGetCurrentContext()) audioSessionResumed();
}

}  // namespace audio
}  // namespace ge
