/*
 * Offers one process-wide object for playing music and short effects. Music calls go to the audio
 * manager, while effects first turn a path or name into a buffer id and then play that id on the
 * manager's sound engine. The instance is created on first use and torn down by end, after which
 * pointers obtained earlier must not be used. The lock covers only the instance pointer, not the
 * playback calls.
 */
#include "engine/audio/SDSimpleAudioEngine.h"

#include <mutex>

#include "engine/audio/SDAudioManager.h"

namespace ge {
namespace audio {
namespace {
std::mutex s_lock;
SimpleAudioEngine* s_engine = nullptr;  // guarded by s_lock
}  // namespace

// Construction happens under s_lock and reaches into SDAudioManager::sharedManager, which takes
// its own lock. Code holding that second lock must therefore not call in here.
SimpleAudioEngine* SimpleAudioEngine::sharedEngine() {
  std::lock_guard<std::mutex> lock(s_lock);
  if (!s_engine) s_engine = new SimpleAudioEngine();
  return s_engine;
}

// Unlike sharedEngine, this gives null instead of starting the audio module.
SimpleAudioEngine* SimpleAudioEngine::existingEngine() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_engine;
}

// The pointer is detached under the lock and released outside it, so the destructor runs unlocked.
// The manager is ended even when no engine was created here.
void SimpleAudioEngine::end() {
  SimpleAudioEngine* engine;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    engine = s_engine;
    s_engine = nullptr;
  }
  // The buffer manager goes before the engine it points to.
  if (engine) engine->release();
  SDAudioManager::end();
}

SimpleAudioEngine::SimpleAudioEngine() {
  // The manager comes first because it supplies the sound engine. Neither is retained here; only
  // the buffer manager belongs to this object.
  manager_ = SDAudioManager::sharedManager();
  engine_ = manager_->soundEngine();
  bufferManager_ = new SDBufferManager(engine_);
}

SimpleAudioEngine::~SimpleAudioEngine() { bufferManager_->release(); }

void SimpleAudioEngine::preloadBackgroundMusic(const std::string& path) {
  manager_->preloadBackgroundMusic(path);
}
void SimpleAudioEngine::playBackgroundMusic(const std::string& path, bool loop) {
  manager_->playBackgroundMusic(path, loop);
}
void SimpleAudioEngine::stopBackgroundMusic() { manager_->stopBackgroundMusic(); }
void SimpleAudioEngine::pauseBackgroundMusic() { manager_->pauseBackgroundMusic(); }
void SimpleAudioEngine::resumeBackgroundMusic() { manager_->resumeBackgroundMusic(); }
void SimpleAudioEngine::rewindBackgroundMusic() { manager_->rewindBackgroundMusic(); }
bool SimpleAudioEngine::isBackgroundMusicPlaying() { return manager_->isBackgroundMusicPlaying(); }
bool SimpleAudioEngine::willPlayBackgroundMusic() { return manager_->willPlayBackgroundMusic(); }
float SimpleAudioEngine::backgroundMusicVolume() { return manager_->backgroundMusic()->volume(); }
void SimpleAudioEngine::setBackgroundMusicVolume(float volume) {
  manager_->backgroundMusic()->setVolume(volume);
}
float SimpleAudioEngine::effectsVolume() { return engine_->masterGain(); }
void SimpleAudioEngine::setEffectsVolume(float volume) { engine_->setMasterGain(volume); }

uint32_t SimpleAudioEngine::playEffect(const std::string& path, bool loop) {
  return playEffect(path, loop, 1.0f, 0.0f, 1.0f);
}

// The first play of a path also loads it, on the calling thread; later plays reuse the buffer id.
// A failed load returns SD_SOUND_REFUSED without reaching the engine.
uint32_t SimpleAudioEngine::playEffect(const std::string& path, bool loop, float pitch, float pan,
                                       float gain) {
  const int id = bufferManager_->bufferForFile(path, true);
  if (id == -1) return SD_SOUND_REFUSED;
  return engine_->playSound(id, 0, pitch, pan, gain, loop);
}

// Raw buffers share one table with file paths, so a name should not match the path of a sound
// file.
uint32_t SimpleAudioEngine::playBuffer(const std::string& name, const void* samples,
                                       int frameCode, int bufferSize, int freq, bool loop,
                                       float pitch, float pan, float gain) {
  const int id = bufferManager_->bufferFromBuffer(name, samples, frameCode, bufferSize, freq);
  if (id == -1) return SD_SOUND_REFUSED;
  return engine_->playSound(id, 0, pitch, pan, gain, loop);
}

void SimpleAudioEngine::stopEffect(uint32_t soundId) { engine_->stopSound(soundId); }
void SimpleAudioEngine::pauseEffect(uint32_t soundId) { engine_->pauseSound(soundId); }
void SimpleAudioEngine::resumeEffect(uint32_t soundId) { engine_->resumeSound(soundId); }
void SimpleAudioEngine::stopAllEffects() { engine_->stopAllSounds(); }
void SimpleAudioEngine::pauseAllEffects() { engine_->pauseAllSounds(); }
void SimpleAudioEngine::resumeAllEffects() { engine_->resumeAllSounds(); }
// Loads the buffer ahead of time so that playEffect finds it ready. The result is dropped, so a
// failed load is not reported here.
void SimpleAudioEngine::preloadEffect(const std::string& path) {
  bufferManager_->bufferForFile(path, true);
}
void SimpleAudioEngine::unloadEffect(const std::string& path) {
  bufferManager_->releaseBufferForFile(path);
}

// Loads the file if needed and gives null when that fails, so callers must check the result.
SDSoundSource* SimpleAudioEngine::soundSourceForFile(const std::string& path) {
  const int id = bufferManager_->bufferForFile(path, true);
  if (id == -1) return nullptr;
  return engine_->soundSourceForSound(id, 0);
}

// Goes straight to the engine, without registering the path in the buffer manager.
bool SimpleAudioEngine::getSoundData(const std::string& path, void** samples, int* frameCode,
                                     int* bufferSize, int* freq) {
  return engine_->getSoundData(path, samples, frameCode, bufferSize, freq);
}

double SimpleAudioEngine::getEffectTime(uint32_t soundId) { return engine_->getSoundTime(soundId); }
bool SimpleAudioEngine::effectIsPlaying(uint32_t soundId) {
  return engine_->effectIsPlaying(soundId);
}

void SimpleAudioEngine::setMute(bool muteValue) {
  // Compares with this object's own copy, not the manager's state. A mute set directly on the
  // manager is not seen here, so callers should keep to one of the two; setEnabled works the same
  // way.
  if (muteValue == mute_) return;
  mute_ = muteValue;
  manager_->setMute(muteValue);
}

void SimpleAudioEngine::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  manager_->setEnabled(enabledValue);
}

}  // namespace audio
}  // namespace ge
