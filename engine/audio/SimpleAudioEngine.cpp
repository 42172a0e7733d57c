/*
 * Turns the program's sound calls into calls on the audio module's engine, preparing the arguments
 * on the way. Paths normally go through fullPath(); one flagged as full, or given to an AtFullPath
 * method, skips that lookup. A null path or name becomes an empty string before it is passed on.
 * Both volume setters use clampVolume(), while pitch, pan and gain go through unchanged.
 */
#include "engine/audio/SimpleAudioEngine.h"

#include <new>
#include <string>

#include "engine/audio/SDSimpleAudioEngine.h"
#include "engine/platform/FileUtils.h"

namespace sound {
namespace {

// Owned here: getInstance() creates it and end() deletes it, so it is null before first use and
// again after end().
SimpleAudioEngine* s_instance = nullptr;

ge::audio::SimpleAudioEngine* platform() { return ge::audio::SimpleAudioEngine::sharedEngine(); }

std::string fullPath(const char* path) {
  return ge::FileUtils::getInstance()->fullPathForFilename(path ? path : "");
}

// Limits a volume to 0..1: 1.7 gives 1, -0.2 gives 0 and 0.4 stays as it is.
float clampVolume(float volume) {
  double v = volume;
  if (v > 1.0) v = 1.0;
  // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
  if (!(v >= 0.0)) v = 0.0;
  return static_cast<float>(v);
}

}  // namespace

SimpleAudioEngine* SimpleAudioEngine::getInstance() {
  // The non-throwing new leaves the pointer null on failure, so a later call tries again.
  if (!s_instance) s_instance = new (std::nothrow) SimpleAudioEngine();
  return s_instance;
}

void SimpleAudioEngine::end() {
  if (s_instance) {
    SimpleAudioEngine* instance = s_instance;
    // Cleared before the delete so that getInstance() cannot hand out an object that is being
    // destroyed.
    s_instance = nullptr;
    delete instance;
  }
  ge::audio::SimpleAudioEngine::end();
}

SimpleAudioEngine::~SimpleAudioEngine() = default;

void SimpleAudioEngine::preloadBackgroundMusic(const char* path, bool pathIsFull) {
  // Building a std::string from a null pointer is undefined, hence the empty string in its place.
  platform()->preloadBackgroundMusic(pathIsFull ? std::string(path ? path : "") : fullPath(path));
}

void SimpleAudioEngine::playBackgroundMusic(const char* path, bool loop, bool pathIsFull) {
  platform()->playBackgroundMusic(pathIsFull ? std::string(path ? path : "") : fullPath(path),
                                  loop);
}

// The flag is ignored: stopping is the same whether or not the caller asks for the data to be
// released.
void SimpleAudioEngine::stopBackgroundMusic(bool) { platform()->stopBackgroundMusic(); }
void SimpleAudioEngine::pauseBackgroundMusic() { platform()->pauseBackgroundMusic(); }
void SimpleAudioEngine::resumeBackgroundMusic() { platform()->resumeBackgroundMusic(); }
void SimpleAudioEngine::rewindBackgroundMusic() { platform()->rewindBackgroundMusic(); }
bool SimpleAudioEngine::willPlayBackgroundMusic() { return platform()->willPlayBackgroundMusic(); }
bool SimpleAudioEngine::isBackgroundMusicPlaying() {
  return platform()->isBackgroundMusicPlaying();
}
float SimpleAudioEngine::getBackgroundMusicVolume() { return platform()->backgroundMusicVolume(); }
void SimpleAudioEngine::setBackgroundMusicVolume(float volume) {
  platform()->setBackgroundMusicVolume(clampVolume(volume));
}
float SimpleAudioEngine::getEffectsVolume() { return platform()->effectsVolume(); }
void SimpleAudioEngine::setEffectsVolume(float volume) {
  platform()->setEffectsVolume(clampVolume(volume));
}

unsigned int SimpleAudioEngine::playEffect(const char* path, bool loop, float pitch, float pan,
                                           float gain) {
  // The returned id is what the pause, resume, stop and query methods for single effects take.
  return platform()->playEffect(fullPath(path), loop, pitch, pan, gain);
}

void SimpleAudioEngine::pauseEffect(unsigned int soundId) { platform()->pauseEffect(soundId); }
void SimpleAudioEngine::pauseAllEffects() { platform()->pauseAllEffects(); }
void SimpleAudioEngine::resumeEffect(unsigned int soundId) { platform()->resumeEffect(soundId); }
void SimpleAudioEngine::resumeAllEffects() { platform()->resumeAllEffects(); }
void SimpleAudioEngine::stopEffect(unsigned int soundId) { platform()->stopEffect(soundId); }
void SimpleAudioEngine::stopAllEffects() { platform()->stopAllEffects(); }
void SimpleAudioEngine::preloadEffect(const char* path) { platform()->preloadEffect(fullPath(path)); }
// Resolves the name just as preloadEffect() and playEffect() do, so one short name leads to one
// full path in all three.
void SimpleAudioEngine::unloadEffect(const char* path) { platform()->unloadEffect(fullPath(path)); }

float SimpleAudioEngine::getEffectTime(unsigned int soundId) {
  return static_cast<float>(platform()->getEffectTime(soundId));
}

bool SimpleAudioEngine::effectIsPlaying(unsigned int soundId) {
  return platform()->effectIsPlaying(soundId);
}

bool SimpleAudioEngine::getSoundData(const char* path, void** buffer, int* bytesInOneFrame,
                                     int* bufferSize, int* freq) {
  // Unlike the effect calls, this hands over the path without fullPath().
  return platform()->getSoundData(path ? path : "", buffer, bytesInOneFrame, bufferSize, freq);
}

unsigned int SimpleAudioEngine::playBuffer(const char* name, void* buffer, int bytesInOneFrame,
                                           int bufferSize, int freq, bool loop, float pitch,
                                           float pan, float gain) {
  // The parameters after the name follow the order of getSoundData()'s outputs.
  return platform()->playBuffer(name ? name : "", buffer, bytesInOneFrame, bufferSize, freq, loop,
                                pitch, pan, gain);
}

unsigned int SimpleAudioEngine::playEffectAtFullPath(const char* path, bool loop, float pitch,
                                                     float pan, float gain) {
  // The path is used exactly as given; unloadEffectAtFullPath() is the counterpart that takes the
  // same string.
  return platform()->playEffect(path ? path : "", loop, pitch, pan, gain);
}

void SimpleAudioEngine::unloadEffectAtFullPath(const char* path) {
  platform()->unloadEffect(path ? path : "");
}

}  // namespace sound
