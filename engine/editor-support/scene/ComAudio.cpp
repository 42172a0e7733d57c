/*
 * Forwards music and effect calls to the shared SimpleAudioEngine and remembers one file and loop
 * flag, which the play calls without arguments use. The preload calls store the path and clear the
 * loop flag, so a caller that wants looping must call setLoop after them. serialize resolves a
 * scene record's file and chooses by class name: background audio is preloaded and started at
 * once, while an effect is only preloaded. As the engine is shared, the silencing on exit or
 * removal also reaches sound started by other components.
 */
#include "engine/editor-support/scene/ComAudio.h"

#include <new>

#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/SceneRecord.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {
// Looked up at each use and not kept, as end() may have ended the engine in between; callers test
// the result for null.
sound::SimpleAudioEngine* comAudioFacade() { return sound::SimpleAudioEngine::getInstance(); }
}  // namespace

ComAudio::ComAudio() { setName(kComponentName); }

ComAudio* ComAudio::create() {
  auto* component = new (std::nothrow) ComAudio();
  if (component && component->init()) {
    component->autorelease();
    return component;
  }
  delete component;
  return nullptr;
}

ge::Ref* ComAudio::createInstance() {
  ge::ObjectFactory::TInfo("ComAudio", &ComAudio::createInstance);
  return create();
}

void ComAudio::silence() {
  if (auto* audio = comAudioFacade()) {
    // The true also asks for the music's data to be released, unlike stopBackgroundMusic() without
    // arguments, which passes false.
    audio->stopBackgroundMusic(true);
    audio->stopAllEffects();
  }
}

void ComAudio::onExit() { silence(); }
void ComAudio::onRemove() { silence(); }

void ComAudio::end() { sound::SimpleAudioEngine::end(); }

void ComAudio::preloadBackgroundMusic(const char* path) {
  if (auto* audio = comAudioFacade()) audio->preloadBackgroundMusic(path, false);
  setFile(path);
  // Drops a flag left from an earlier file, so playBackgroundMusic() plays once unless
  // setLoop(true) follows.
  setLoop(false);
}

void ComAudio::playBackgroundMusic(const char* path, bool loop) {
  if (auto* audio = comAudioFacade()) audio->playBackgroundMusic(path, loop, false);
}
void ComAudio::playBackgroundMusic(const char* path) { playBackgroundMusic(path, false); }
// With no file set, the engine gets an empty string and not a null pointer.
void ComAudio::playBackgroundMusic() { playBackgroundMusic(filePath_.c_str(), loop_); }

void ComAudio::stopBackgroundMusic(bool releaseData) {
  if (auto* audio = comAudioFacade()) audio->stopBackgroundMusic(releaseData);
}
void ComAudio::stopBackgroundMusic() { stopBackgroundMusic(false); }
void ComAudio::pauseBackgroundMusic() {
  if (auto* audio = comAudioFacade()) audio->pauseBackgroundMusic();
}
void ComAudio::resumeBackgroundMusic() {
  if (auto* audio = comAudioFacade()) audio->resumeBackgroundMusic();
}
void ComAudio::rewindBackgroundMusic() {
  if (auto* audio = comAudioFacade()) audio->rewindBackgroundMusic();
}
bool ComAudio::willPlayBackgroundMusic() {
  auto* audio = comAudioFacade();
  return audio && audio->willPlayBackgroundMusic();
}
bool ComAudio::isBackgroundMusicPlaying() {
  auto* audio = comAudioFacade();
  return audio && audio->isBackgroundMusicPlaying();
}
float ComAudio::getBackgroundMusicVolume() {
  auto* audio = comAudioFacade();
  return audio ? audio->getBackgroundMusicVolume() : 0.0f;
}
void ComAudio::setBackgroundMusicVolume(float volume) {
  if (auto* audio = comAudioFacade()) audio->setBackgroundMusicVolume(volume);
}
float ComAudio::getEffectsVolume() {
  auto* audio = comAudioFacade();
  return audio ? audio->getEffectsVolume() : 0.0f;
}
void ComAudio::setEffectsVolume(float volume) {
  if (auto* audio = comAudioFacade()) audio->setEffectsVolume(volume);
}
unsigned int ComAudio::playEffect(const char* path, bool loop) {
  auto* audio = comAudioFacade();
  // Without an engine the returned id is 0.
  return audio ? audio->playEffect(path, loop, 1.0f, 0.0f, 1.0f) : 0;
}
unsigned int ComAudio::playEffect(const char* path) { return playEffect(path, false); }
unsigned int ComAudio::playEffect() { return playEffect(filePath_.c_str(), loop_); }
void ComAudio::pauseEffect(unsigned int soundId) {
  if (auto* audio = comAudioFacade()) audio->pauseEffect(soundId);
}
void ComAudio::pauseAllEffects() {
  if (auto* audio = comAudioFacade()) audio->pauseAllEffects();
}
void ComAudio::resumeEffect(unsigned int soundId) {
  if (auto* audio = comAudioFacade()) audio->resumeEffect(soundId);
}
void ComAudio::resumeAllEffects() {
  if (auto* audio = comAudioFacade()) audio->resumeAllEffects();
}
void ComAudio::stopEffect(unsigned int soundId) {
  if (auto* audio = comAudioFacade()) audio->stopEffect(soundId);
}
void ComAudio::stopAllEffects() {
  if (auto* audio = comAudioFacade()) audio->stopAllEffects();
}
void ComAudio::preloadEffect(const char* path) {
  if (auto* audio = comAudioFacade()) audio->preloadEffect(path);
  setFile(path);
  setLoop(false);
}
void ComAudio::unloadEffect(const char* path) {
  if (auto* audio = comAudioFacade()) audio->unloadEffect(path);
}

bool ComAudio::serialize(void* source) {
  SceneRecord record;
  if (!readSceneRecord(static_cast<const ComponentSource*>(source), 4, &record)) return false;
  if (!record.hasPath || record.resourceType != 0) return false;
  const bool loop = record.loop != 0;
  // The result for a record whose path is empty or whose class is neither of the two below: true
  // when record.binary is set, false otherwise. The name has been set by then, so such a component
  // is named but gets no file.
  const bool provisional = record.binary;
  setName(record.hasName ? record.name : record.className);
  if (record.path.empty()) return provisional;
  auto* files = ge::FileUtils::getInstance();
  const std::string path = files ? files->fullPathForFilename(record.path) : std::string();
  if (record.className == "GEBackgroundAudio") {
    preloadBackgroundMusic(path.c_str());
    // Has to follow the preload, which clears the flag. For a record with loop 1, isLoop() ends up
    // true and the music starts looping.
    setLoop(loop);
    if (auto* audio = comAudioFacade()) audio->playBackgroundMusic(path.c_str(), loop, false);
    return true;
  }
  if (record.className == "GEComAudio") {
    // Nothing is played here; the preload stores the resolved path, which a later playEffect()
    // without arguments uses.
    preloadEffect(path.c_str());
    return true;
  }
  return provisional;
}

}  // namespace studio
