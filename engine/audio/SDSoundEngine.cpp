/*
 * Plays decoded sounds through an OpenAL context that each engine opens for itself. A load decodes
 * a file to PCM and copies it into the buffer table under a sound id; a play request then picks a
 * source from a group, attaches the id's buffer and returns the source's name. Groups list source
 * indexes with a lock bit, which a reserved source object holds for its lifetime so that plays
 * pass it by. Loader threads share the buffer table with the main thread under one mutex, and a
 * second mutex guards the list of those threads. OpenAL keeps an error until it is read, so many
 * calls follow a read that clears older ones.
 */
#include "engine/audio/SDSoundEngine.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cstdlib>

#include "engine/audio/SDNotifications.h"
#include "engine/audio/linux/SDOpenALSupport.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace audio {
namespace {

constexpr int kInitialBuffers = 64;
constexpr int kBufferGrowStep = 16;
// Ids come from the buffer manager one by one; a wild id must not grow the table for ever.
constexpr size_t kMaxBuffers = size_t(1) << 16;
std::atomic<float> s_mixerRate{44100.0f};

ALuint alName(uint32_t v) { return static_cast<ALuint>(v); }

}  // namespace

std::string SDUtilities::fullPathFromRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const std::string full = FileUtils::getInstance()->fullPathForFilename(path);
  // Falling back to the input means the result is empty only for an empty path, which is the case
  // the callers' full.empty() tests catch.
  return full.empty() ? path : full;
}

// ---------------------------------------------------------------- engine

void SDSoundEngine::setMixerSampleRate(float rate) { s_mixerRate.store(rate); }
float SDSoundEngine::mixerSampleRate() { return s_mixerRate.load(); }

// The table is sized before initOpenAL because generateBuffers fills entries that must already
// exist. When OpenAL cannot be opened, functioning_ and enabled_ keep their false defaults and
// playSound refuses each request.
SDSoundEngine::SDSoundEngine() {
  buffers_.resize(kInitialBuffers);
  if (!initOpenAL()) return;
  // The count itself serves as a one-element definition list, so group 0 starts out holding all
  // generated sources.
  defineSourceGroups(&sourceTotal_, 1);
  functioning_ = true;
  alGetListenerf(AL_GAIN, &preMuteGain_);
  mute_ = false;
  enabled_ = true;
  testGetGain();
}

SDSoundEngine::~SDSoundEngine() {
  {
    std::lock_guard<std::mutex> engineLock(engineLock_);
    // Workers make OpenAL calls and write buffers_, so they must end before either is torn down.
    // loadBuffer takes bufferLock_ and not engineLock_, so joining with engineLock_ held does not
    // block it.
    joinLoaders(true);
  }
  if (!functioning_ && !context_) return;
  // Source names are per context: the tear-down works in this engine's own context, and a
  // newer engine's context stays current afterwards.
  ALCcontext* const own = static_cast<ALCcontext*>(context_);
  ALCcontext* const previous = alcGetCurrentContext();
  if (own != nullptr && previous != own) alcMakeContextCurrent(own);
  stopAllSounds();
  groups_.clear();
  // Sources go before buffers, since OpenAL refuses to delete a buffer that is still attached to a
  // source.
  for (int i = 0; i < sourceTotal_; ++i) {
    alSourcei(alName(sources_[i].alSource), AL_BUFFER, 0);
    alDeleteSources(1, &sources_[i].alSource);
    lastErrorCode_ = alGetError();
  }
  for (BufferInfo& b : buffers_) alDeleteBuffers(1, &b.alBuffer);
  buffers_.clear();
  // A context must not be current when it is destroyed, so either the other engine's context or
  // none is made current first.
  alcMakeContextCurrent(previous != own ? previous : nullptr);
  alcDestroyContext(own);
  alcCloseDevice(static_cast<ALCdevice*>(device_));
}

bool SDSoundEngine::initOpenAL() {
  context_ = nullptr;
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) return false;
  // The mixer rate goes in the context's attributes.
  const ALCint attributes[] = {ALC_FREQUENCY, static_cast<ALCint>(mixerSampleRate()), 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  if (!context) {
    alcCloseDevice(device);
    return false;
  }
  device_ = device;
  context_ = context;
  // Buffer and source names can only be generated in a current context, so this comes before both
  // generate calls.
  alcMakeContextCurrent(context);
  generateBuffers(0, buffers_.size());
  generateSources();
  alGetError();
  return true;
}

// Makes one OpenAL name for each entry in [from, to). The error is cleared on each pass so that an
// entry's state reflects its own alGenBuffers call, and one failure does not mark its neighbours.
void SDSoundEngine::generateBuffers(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    alGetError();
    alGenBuffers(1, &buffers_[i].alBuffer);
    buffers_[i].state = alGetError() != AL_NO_ERROR ? SDBufferFailed : SDBufferEmpty;
  }
}

// Asks for sources until OpenAL refuses one or SD_MAX_SOURCES is reached, so sourceTotal_ is what
// the device really gives. With 16 granted, entries 0 to 15 are usable and 16 to 31 are marked
// unusable; loops over sources therefore run to sourceTotal_.
void SDSoundEngine::generateSources() {
  sourceTotal_ = 0;
  alGetError();
  while (sourceTotal_ < SD_MAX_SOURCES) {
    SourceInfo& s = sources_[sourceTotal_];
    alGenSources(1, &s.alSource);
    if (alGetError() != AL_NO_ERROR) break;
    // A source counts only if it also accepts a buffer setting; one that does not is deleted and
    // ends the search.
    alSourcei(alName(s.alSource), AL_BUFFER, 0);
    if (alGetError() != AL_NO_ERROR) {
      alDeleteSources(1, &s.alSource);
      break;
    }
    s.usable = true;
    s.attachedBuffer = 0;
    ++sourceTotal_;
  }
  for (int i = sourceTotal_; i < SD_MAX_SOURCES; ++i) sources_[i].usable = false;
}

// Checks that a gain written to a source can be read back unchanged. Writing 0 first makes sure
// that the 0.7 read comes from the second write. Source 0 keeps gain 0.7 afterwards, which does no
// harm because playSound and soundSourceForSound set the gain themselves.
void SDSoundEngine::testGetGain() {
  if (sourceTotal_ == 0) return;
  const ALuint s = sources_[0].alSource;
  alSourcef(s, AL_GAIN, 0.0f);
  alSourcef(s, AL_GAIN, 0.7f);
  float read = 0.0f;
  alGetSourcef(s, AL_GAIN, &read);
  getGainWorks_ = read == 0.7f;
}

// While muted the listener's real gain is 0, so the remembered value is reported instead.
float SDSoundEngine::masterGain() {
  if (mute_) return preMuteGain_;
  float gain = 0.0f;
  alGetListenerf(AL_GAIN, &gain);
  return gain;
}

// While muted only the remembered gain changes and the listener stays silent. For example, gain
// 0.8, mute, setMasterGain(0.5), unmute ends at 0.5.
void SDSoundEngine::setMasterGain(float gain) {
  if (mute_)
    preMuteGain_ = gain;
  else
    alListenerf(AL_GAIN, gain);
}

void SDSoundEngine::setMute(bool muteValue) {
  // This guard matters: a second mute in a row would read the listener's 0 into preMuteGain_, and
  // unmuting would then stay silent.
  if (muteValue == mute_) return;
  if (muteValue) {
    alGetListenerf(AL_GAIN, &preMuteGain_);
    alListenerf(AL_GAIN, 0.0f);
    mute_ = true;
  } else {
    mute_ = false;
    alListenerf(AL_GAIN, preMuteGain_);
  }
}

// Disabling stops what is playing and makes playSound refuse; enabling again does not restart
// anything.
void SDSoundEngine::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  if (!enabled_) stopAllSounds();
}

// ---------------------------------------------------------------- buffers

bool SDSoundEngine::loadBuffer(int soundId, const std::string& path) {
  // Path lookup and decoding run without bufferLock_. Only the table update in loadBufferFromData
  // holds it, so a long decode on a worker does not hold up playback.
  const std::string full = SDUtilities::fullPathFromRelativePath(path);
  if (full.empty()) return false;
  int64_t size = 0;
  int format = 0, freq = 0;
  void* samples = SDGetOpenALAudioData(full, &size, &format, &freq);
  // A failed decode still marks the id failed in the loading core.
  const bool ok = loadBufferFromData(soundId, samples, format, static_cast<int>(size), freq);
  std::free(samples);
  return ok;
}

// Fills the id's buffer under bufferLock_, growing the table when the id lies past its end. An id
// that is negative or at least kMaxBuffers is refused without touching the table. Once the id has
// an entry, a failure to load marks it failed, and validateBufferId rejects it until a later load
// succeeds.
bool SDSoundEngine::loadBufferFromData(int soundId, const void* samples, int format, int size,
                                       int freq) {
  std::lock_guard<std::mutex> lock(bufferLock_);
  if (soundId < 0 || !functioning_) return false;
  if (static_cast<size_t>(soundId) >= kMaxBuffers) return false;
  if (static_cast<size_t>(soundId) >= buffers_.size()) {
    const size_t old = buffers_.size();
    // Grows by whole steps, just enough to include the id. With 64 entries and id 100, (100 - 64)
    // / 16 + 1 = 3 steps give 112 entries; id 64 takes one step to 80.
    const size_t steps = (soundId - old) / kBufferGrowStep + 1;
    buffers_.resize(old + steps * kBufferGrowStep);
    generateBuffers(old, buffers_.size());
  }
  BufferInfo& b = buffers_[soundId];
  if (!samples) {
    b.state = SDBufferFailed;
    return false;
  }
  // OpenAL does not accept new data for a buffer in use by a source, so an id that was loaded or
  // failed before is first detached and given a fresh buffer name.
  if (b.state != SDBufferEmpty && !unloadBufferLocked(soundId)) return false;
  alGetError();
  alBufferData(b.alBuffer, format, samples, size, freq);
  lastErrorCode_ = alGetError();
  if (lastErrorCode_ != AL_NO_ERROR) {
    b.state = SDBufferFailed;
    return false;
  }
  b.format = format;
  b.size = size;
  b.frequency = freq;
  b.state = SDBufferReady;
  return true;
}

// Takes the lock for outside callers. loadBufferFromData already holds it and calls
// unloadBufferLocked directly, because std::mutex cannot be locked twice by one thread.
bool SDSoundEngine::unloadBuffer(int soundId) {
  std::lock_guard<std::mutex> lock(bufferLock_);
  return unloadBufferLocked(soundId);
}

// Returns an id to the empty state: sources using its buffer are stopped and detached, the buffer
// is deleted and a new name generated, so the id can be loaded again at once. If deletion or
// generation fails, the id is marked failed and false is returned.
bool SDSoundEngine::unloadBufferLocked(int soundId) {
  if (soundId < 0 || static_cast<size_t>(soundId) >= buffers_.size()) return false;
  BufferInfo& b = buffers_[soundId];
  for (int i = 0; i < sourceTotal_; ++i) {
    SourceInfo& s = sources_[i];
    if (s.attachedBuffer != b.alBuffer) continue;
    alSourceStop(s.alSource);
    alGetError();
    alSourcei(s.alSource, AL_BUFFER, 0);
    // The attachment is forgotten only when OpenAL confirmed the detach, so that attachedBuffer
    // keeps matching the source's real state.
    if (alGetError() == AL_NO_ERROR) s.attachedBuffer = 0;
  }
  alGetError();
  alDeleteBuffers(1, &b.alBuffer);
  if (alGetError() != AL_NO_ERROR) {
    b.state = SDBufferFailed;
    return false;
  }
  alGenBuffers(1, &b.alBuffer);
  if (alGetError() != AL_NO_ERROR) {
    b.state = SDBufferFailed;
    return false;
  }
  b.state = SDBufferEmpty;
  b.format = b.size = b.frequency = 0;
  return true;
}

bool SDSoundEngine::validateBufferId(int soundId) {
  std::lock_guard<std::mutex> lock(bufferLock_);
  return soundId >= 0 && static_cast<size_t>(soundId) < buffers_.size() &&
         buffers_[soundId].state == SDBufferReady;
}

// validateBufferId releases bufferLock_ before it is taken again here; nesting the two would
// deadlock. The index stays in range between them because the table never shrinks before the
// destructor. An id that is not ready gives -1.
int SDSoundEngine::bufferSizeInBytes(int soundId) {
  if (!validateBufferId(soundId)) return -1;
  std::lock_guard<std::mutex> lock(bufferLock_);
  return buffers_[soundId].size;
}

int SDSoundEngine::bufferFrequencyInHertz(int soundId) {
  if (!validateBufferId(soundId)) return -1;
  std::lock_guard<std::mutex> lock(bufferLock_);
  return buffers_[soundId].frequency;
}

// Divides bytes by the sample rate and by the bytes in one frame, the latter as a factor. For
// 16-bit stereo, 176400 bytes at 44100 Hz is 4 * 0.25 = 1 second. An id that is not ready gives
// -1.
float SDSoundEngine::bufferDurationInSeconds(int soundId) {
  if (!validateBufferId(soundId)) return -1.0f;
  std::lock_guard<std::mutex> lock(bufferLock_);
  const BufferInfo& b = buffers_[soundId];
  float factor = 0.0f;
  switch (b.format) {
    case kSDFormatMono8: factor = 1.0f; break;
    case kSDFormatMono16: factor = 0.5f; break;
    case kSDFormatStereo8: factor = 0.5f; break;
    case kSDFormatStereo16: factor = 0.25f; break;
    default: break;
  }
  return static_cast<float>(b.size) / static_cast<float>(b.frequency) * factor;
}

// Goes from source name to table index, then to the attached buffer, then to the id that owns this
// buffer. The attachment outlasts playback, so a finished sound still reports its length. The
// inner block ends the lock before bufferDurationInSeconds takes it.
float SDSoundEngine::getSoundTime(uint32_t sourceId) {
  const int index = sourceIndexOfName(sourceId);
  if (index < 0) return 0.0f;
  int found = -1;
  {
    std::lock_guard<std::mutex> lock(bufferLock_);
    for (size_t i = 0; i < buffers_.size(); ++i)
      if (sources_[index].attachedBuffer != 0 &&
          buffers_[i].alBuffer == sources_[index].attachedBuffer)
        found = static_cast<int>(i);
  }
  return found < 0 ? 0.0f : bufferDurationInSeconds(found);
}

bool SDSoundEngine::getSoundData(const std::string& path, void** samples, int* frameCode,
                                 int* bufferSize, int* freq) {
  const std::string full = SDUtilities::fullPathFromRelativePath(path);
  if (full.empty()) return false;
  int64_t size = 0;
  int format = 0, rate = 0;
  // A file that does not decode still answers true, with null samples.
  void* block = SDGetOpenALAudioData(full, &size, &format, &rate);
  // Clearing the format too makes the mapping below fall through to frame code 1.
  if (!block) size = format = rate = 0;
  *samples = block;
  *frameCode = format == kSDFormatMono16     ? 3
               : format == kSDFormatStereo8  ? 2
               : format == kSDFormatStereo16 ? 4
                                             : 1;
  *bufferSize = static_cast<int>(size);
  *freq = rate;
  return true;
}

// Called with engineLock_ held. Without wait it joins only threads whose done flag is set, which
// are at their very end, so the caller hardly blocks. The join must come before the erase, because
// destroying a joinable std::thread terminates the program.
void SDSoundEngine::joinLoaders(bool wait) {
  for (auto it = loaders_.begin(); it != loaders_.end();) {
    if (wait || it->done->load()) {
      it->thread.join();
      it = loaders_.erase(it);
    } else {
      ++it;
    }
  }
}

// Each call first clears away finished workers, then starts a new one. Progress goes back to 0
// even when an earlier load is still running.
void SDSoundEngine::loadBuffersAsynchronously(const std::vector<SDBufferLoadRequest*>& requests) {
  std::lock_guard<std::mutex> engineLock(engineLock_);
  joinLoaders(false);
  SDCaptureNotificationScheduler();
  asynchLoadProgress_.store(0.0f);
  std::vector<SDBufferLoadRequest*> list(requests);
  // The worker may outlast the caller's references, so each request is retained here and released
  // once it has been handled.
  for (SDBufferLoadRequest* r : list) r->retain();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The engine outlives the worker: its destructor joins it.
  std::thread worker([this, list, done] {
    // Each request counts equally, whether or not it loads: with 4 requests progress moves in
    // steps of 0.25. An empty list avoids the division by zero.
    const float step = list.empty() ? 1.0f : 1.0f / static_cast<float>(list.size());
    for (SDBufferLoadRequest* r : list) {
      loadBuffer(r->soundId(), r->filePath());
      float progress = asynchLoadProgress_.load();
      // Overlapping workers add to the same value, so the sum is retried until no other thread has
      // changed it in between.
      while (!asynchLoadProgress_.compare_exchange_weak(progress, progress + step)) {
      }
      r->release();
    }
    // Sets the end value exactly, which covers rounding in the steps as well as an empty list.
    asynchLoadProgress_.store(1.0f);
    SDPostNotification(kSDN_AsynchLoadComplete);
    // Set last, so that a thread seen as done has no loading or posting left and can be joined
    // quickly.
    done->store(true);
  });
  loaders_.push_back({std::move(worker), std::move(done)});
}

// ---------------------------------------------------------------- sources and groups

int SDSoundEngine::sourceIndexOfName(uint32_t sourceId) const {
  for (int i = 0; i < sourceTotal_; ++i)
    if (sources_[i].usable && sources_[i].alSource == sourceId) return i;
  return -1;
}

// Picks a source in rotation, starting after the one taken last, and returns its index or -1 when
// none can be taken. In a group of 4 with startIndex 2 the order is 2, 3, 0, 1; taking 3 sets
// startIndex to 0. The rotation spreads plays over the group, so a source that was just started is
// reused last.
int SDSoundEngine::sourceIndexForSourceGroup(int sourceGroupId) {
  if (sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return -1;
  SourceGroup& g = groups_[sourceGroupId];
  const int total = static_cast<int>(g.sourceStatuses.size());
  if (total == 0) return -1;
  if (g.startIndex >= total) g.startIndex = 0;
  g.currentIndex = g.startIndex;
  do {
    const int status = g.sourceStatuses[g.currentIndex];
    // Source 5 is stored as 10 when free and 11 when locked; the shift gives 5 for both.
    const int index = status >> 1;
    bool take = (status & 1) == 0;
    // A non-interruptible group passes over playing sources. In other groups a playing source may
    // be taken, and playSound then cuts its sound off.
    if (take && g.nonInterruptible) {
      ALint state = 0;
      alGetSourcei(sources_[index].alSource, AL_SOURCE_STATE, &state);
      take = state != AL_PLAYING;
    }
    if (take) {
      g.startIndex = g.currentIndex + 1 >= total ? 0 : g.currentIndex + 1;
      return index;
    }
    g.currentIndex = g.currentIndex + 1 >= total ? 0 : g.currentIndex + 1;
  } while (g.currentIndex != g.startIndex);
  return -1;
}

// Starts a ready buffer on a source of the group. SD_SOUND_REFUSED means that the engine, the id
// or a silenced group forbids the play; SD_NO_FREE_SOURCE covers an unknown group, no source to
// take and a failed OpenAL start. The refusals are tested before a source is picked, so they do
// not advance the group's rotation.
uint32_t SDSoundEngine::playSound(int soundId, int sourceGroupId, float pitch, float pan,
                                  float gain, bool loop) {
  if (!enabled_ || !functioning_ || !validateBufferId(soundId)) return SD_SOUND_REFUSED;
  if (sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return SD_NO_FREE_SOURCE;
  if (groups_[sourceGroupId].silenced) return SD_SOUND_REFUSED;
  const int index = sourceIndexForSourceGroup(sourceGroupId);
  if (index < 0) return SD_NO_FREE_SOURCE;
  SourceInfo& s = sources_[index];
  ALuint buffer;
  {
    std::lock_guard<std::mutex> lock(bufferLock_);
    buffer = buffers_[soundId].alBuffer;
  }
  alGetError();
  ALint state = 0;
  alGetSourcei(s.alSource, AL_SOURCE_STATE, &state);
  // OpenAL rejects a change of buffer on a playing source, so the old sound is stopped first.
  if (state == AL_PLAYING) alSourceStop(s.alSource);
  alSourcei(s.alSource, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcef(s.alSource, AL_PITCH, pitch);
  alSourcei(s.alSource, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  alSourcef(s.alSource, AL_GAIN, gain);
  // Pan is the x coordinate of the source's position.
  alSource3f(s.alSource, AL_POSITION, pan, 0.0f, 0.0f);
  // Discards errors from the setters, so that lastErrorCode_ tells about alSourcePlay alone.
  alGetError();
  alSourcePlay(s.alSource);
  lastErrorCode_ = alGetError();
  if (lastErrorCode_ == AL_NO_ERROR) {
    s.attachedBuffer = buffer;
    return s.alSource;
  }
  // Without a current context no play can work, so listeners are told of that case separately.
  if (!alcGetCurrentContext()) SDPostNotification(kSDN_BadAlContext);
  return SD_NO_FREE_SOURCE;
}

// Sets or clears bit 0 wherever the source appears, leaving the index in the upper bits: locking
// source 5 turns 10 into 11.
void SDSoundEngine::lockSource(int sourceIndex, bool lock) {
  for (SourceGroup& g : groups_)
    for (int& status : g.sourceStatuses)
      if ((status >> 1) == sourceIndex) status = lock ? (status | 1) : (status & ~1);
}

// Gives a reserved source the buffer of an id, stopping it first if it plays. An id outside the
// table leaves buffer at 0, which detaches the source in OpenAL. On an OpenAL error the source
// keeps its former soundId_ and the error is left in lastError_.
bool SDSoundEngine::attachBuffer(SDSoundSource* source, int soundId) {
  SourceInfo& s = sources_[source->sourceIndex_];
  ALuint buffer = 0;
  {
    std::lock_guard<std::mutex> lock(bufferLock_);
    if (soundId >= 0 && static_cast<size_t>(soundId) < buffers_.size())
      buffer = buffers_[soundId].alBuffer;
  }
  ALint state = 0;
  alGetSourcei(s.alSource, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING) alSourceStop(s.alSource);
  alGetError();
  alSourcei(s.alSource, AL_BUFFER, static_cast<ALint>(buffer));
  source->lastError_ = alGetError();
  if (source->lastError_ != AL_NO_ERROR) return false;
  s.attachedBuffer = buffer;
  source->soundId_ = soundId;
  return true;
}

SDSoundSource* SDSoundEngine::soundSourceForSound(int soundId, int sourceGroupId) {
  if (!functioning_) return nullptr;
  const int index = sourceIndexForSourceGroup(sourceGroupId);
  if (index < 0) return nullptr;
  SDSoundSource* source = new SDSoundSource(sources_[index].alSource, index, this);
  // Locked before the buffer is attached, so the failure path can simply release the object: its
  // destructor clears the lock again.
  lockSource(index, true);
  if (!attachBuffer(source, soundId)) {
    source->release();
    return nullptr;
  }
  source->setPitch(1.0f);
  source->setPan(0.0f);
  source->setGain(1.0f);
  source->setLooping(false);
  source->autorelease();
  return source;
}

void SDSoundEngine::stopSound(uint32_t sourceId) {
  if (functioning_) alSourceStop(alName(sourceId));
}

void SDSoundEngine::pauseSound(uint32_t sourceId) {
  if (functioning_) alSourcePause(alName(sourceId));
}

// Only a paused source is played. alSourcePlay would restart a playing source from the beginning
// and start a stopped one, and resumeAllSounds calls this for every source.
void SDSoundEngine::resumeSound(uint32_t sourceId) {
  if (!functioning_) return;
  ALint state = 0;
  alGetSourcei(alName(sourceId), AL_SOURCE_STATE, &state);
  if (state == AL_PAUSED) alSourcePlay(alName(sourceId));
}

bool SDSoundEngine::effectIsPlaying(uint32_t sourceId) {
  ALint state = 0;
  alGetSourcei(alName(sourceId), AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

void SDSoundEngine::stopAllSounds() {
  for (int i = 0; i < sourceTotal_; ++i) alSourceStop(sources_[i].alSource);
}

void SDSoundEngine::pauseAllSounds() {
  for (int i = 0; i < sourceTotal_; ++i) alSourcePause(sources_[i].alSource);
}

void SDSoundEngine::resumeAllSounds() {
  for (int i = 0; i < sourceTotal_; ++i) resumeSound(sources_[i].alSource);
}

// Stops all the group's sources, including locked ones held through a source object.
void SDSoundEngine::stopSourceGroup(int sourceGroupId) {
  if (!functioning_ || sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return;
  for (int status : groups_[sourceGroupId].sourceStatuses)
    alSourceStop(sources_[status >> 1].alSource);
}

void SDSoundEngine::defineSourceGroups(const std::vector<int>& definitions) {
  defineSourceGroups(definitions.data(), static_cast<int>(definitions.size()));
}

// Deals the generated sources out to the groups in order. With 32 sources, definitions {20, 20}
// give the first group sources 0 to 19 and the second only 20 to 31. Redefining stops all sounds
// and starts from fresh groups: no lock bits, not silenced, interruptible.
void SDSoundEngine::defineSourceGroups(const int* definitions, int total) {
  if (!groups_.empty()) {
    stopAllSounds();
    groups_.clear();
  }
  int next = 0;
  groups_.resize(std::max(total, 0));
  for (int g = 0; g < total; ++g) {
    // Members beyond the generated sources do not exist.
    const int count = std::max(0, std::min(definitions[g], sourceTotal_ - next));
    for (int m = 0; m < count; ++m) groups_[g].sourceStatuses.push_back((next + m) * 2);
    next += count;
  }
}

void SDSoundEngine::setSourceGroupNonInterruptible(int sourceGroupId, bool value) {
  if (sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return;
  groups_[sourceGroupId].nonInterruptible = value;
}

// Passing true silences the group: its sources stop and playSound refuses it until false is
// passed. Passing false restarts nothing.
void SDSoundEngine::setSourceGroupEnabled(int sourceGroupId, bool silenced) {
  if (sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return;
  groups_[sourceGroupId].silenced = silenced;
  if (silenced) stopSourceGroup(sourceGroupId);
}

// Returns the silenced flag as set above, so true means that the group is silenced; an unknown
// group gives false.
bool SDSoundEngine::sourceGroupEnabled(int sourceGroupId) const {
  if (sourceGroupId < 0 || sourceGroupId >= sourceGroupTotal()) return false;
  return groups_[sourceGroupId].silenced;
}

// ---------------------------------------------------------------- sound source

SDSoundSource::SDSoundSource(uint32_t sourceId, int sourceIndex, SDSoundEngine* engine)
    : sourceId_(sourceId), sourceIndex_(sourceIndex), engine_(engine) {
  engine_->retain();
  alGetSourcef(sourceId_, AL_GAIN, &preMuteGain_);
  recordError();
}

// Unlocks before releasing, since the release may destroy the engine that holds the table. The
// source is not stopped here; a sound still playing goes on, and playSound may take the source
// again.
SDSoundSource::~SDSoundSource() {
  engine_->lockSource(sourceIndex_, false);
  engine_->release();
}

// alGetError also clears the error, so the next record does not report this one again.
void SDSoundSource::recordError() { lastError_ = alGetError(); }

float SDSoundSource::pitch() {
  float v = 0.0f;
  alGetSourcef(sourceId_, AL_PITCH, &v);
  recordError();
  return v;
}

void SDSoundSource::setPitch(float value) {
  alSourcef(sourceId_, AL_PITCH, value);
  recordError();
}

float SDSoundSource::gain() {
  if (mute_) return preMuteGain_;
  float v = 0.0f;
  alGetSourcef(sourceId_, AL_GAIN, &v);
  recordError();
  return v;
}

// While muted the new gain is only remembered, and setMute(false) applies it.
void SDSoundSource::setGain(float value) {
  if (mute_) {
    preMuteGain_ = value;
    return;
  }
  alSourcef(sourceId_, AL_GAIN, value);
  recordError();
}

float SDSoundSource::pan() {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  alGetSource3f(sourceId_, AL_POSITION, &x, &y, &z);
  recordError();
  return x;
}

void SDSoundSource::setPan(float value) {
  alSource3f(sourceId_, AL_POSITION, value, 0.0f, 0.0f);
  recordError();
}

bool SDSoundSource::looping() {
  ALint v = 0;
  alGetSourcei(sourceId_, AL_LOOPING, &v);
  recordError();
  return v == AL_TRUE;
}

void SDSoundSource::setLooping(bool value) {
  alSourcei(sourceId_, AL_LOOPING, value ? AL_TRUE : AL_FALSE);
  recordError();
}

bool SDSoundSource::isPlaying() {
  ALint state = 0;
  alGetSourcei(sourceId_, AL_SOURCE_STATE, &state);
  recordError();
  return state == AL_PLAYING;
}

// A disabled source returns false without touching OpenAL or lastError_. The error is cleared
// first so that the result speaks for alSourcePlay only.
bool SDSoundSource::play() {
  if (!enabled_) return false;
  alGetError();
  alSourcePlay(sourceId_);
  recordError();
  if (lastError_ != AL_NO_ERROR && !alcGetCurrentContext()) SDPostNotification(kSDN_BadAlContext);
  return lastError_ == AL_NO_ERROR;
}

bool SDSoundSource::pause() {
  alSourcePause(sourceId_);
  recordError();
  return lastError_ == AL_NO_ERROR;
}

bool SDSoundSource::stop() {
  alSourceStop(sourceId_);
  recordError();
  return lastError_ == AL_NO_ERROR;
}

bool SDSoundSource::rewind() {
  alSourceRewind(sourceId_);
  recordError();
  return lastError_ == AL_NO_ERROR;
}

// A playing source is stopped by the change and not started again; the outcome can be read from
// lastError().
void SDSoundSource::setSoundId(int soundId) { engine_->attachBuffer(this, soundId); }

float SDSoundSource::durationInSeconds() { return engine_->bufferDurationInSeconds(soundId_); }

void SDSoundSource::setMute(bool muteValue) {
  // As in the engine, repeating a mute would overwrite the remembered gain with 0.
  if (muteValue == mute_) return;
  if (muteValue) {
    alGetSourcef(sourceId_, AL_GAIN, &preMuteGain_);
    alSourcef(sourceId_, AL_GAIN, 0.0f);
    recordError();
    mute_ = true;
  } else {
    mute_ = false;
    alSourcef(sourceId_, AL_GAIN, preMuteGain_);
    recordError();
  }
}

void SDSoundSource::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  if (!enabled_) stop();
}

// ---------------------------------------------------------------- interrupt group

SDAudioInterruptTargetGroup::SDAudioInterruptTargetGroup() { children_.reserve(32); }

// The protocol itself is not a Ref, so the cast finds the members that were retained. Other
// members are held as plain pointers and must be removed before they are destroyed.
SDAudioInterruptTargetGroup::~SDAudioInterruptTargetGroup() {
  for (SDAudioInterruptProtocol* child : children_)
    if (Ref* ref = dynamic_cast<Ref*>(child)) ref->release();
}

// Null is ignored. Adding a target twice lists and retains it twice, and each removal undoes one
// of the two.
void SDAudioInterruptTargetGroup::addAudioInterruptTarget(SDAudioInterruptProtocol* target) {
  if (!target) return;
  target->setMute(mute_);
  target->setEnabled(enabled_);
  if (Ref* ref = dynamic_cast<Ref*>(target)) ref->retain();
  children_.push_back(target);
}

void SDAudioInterruptTargetGroup::removeAudioInterruptTarget(SDAudioInterruptProtocol* target) {
  auto it = std::find(children_.begin(), children_.end(), target);
  if (it == children_.end()) return;
  // Erased before the release, which may destroy the target, so the list does not hold a dangling
  // pointer.
  children_.erase(it);
  if (Ref* ref = dynamic_cast<Ref*>(target)) ref->release();
}

void SDAudioInterruptTargetGroup::setMute(bool muteValue) {
  // Members are told only when the group's own state changes. One that was muted on its own keeps
  // that state until the group's next change.
  if (muteValue == mute_) return;
  mute_ = muteValue;
  for (SDAudioInterruptProtocol* child : children_) child->setMute(muteValue);
}

void SDAudioInterruptTargetGroup::setEnabled(bool enabledValue) {
  if (enabledValue == enabled_) return;
  enabled_ = enabledValue;
  for (SDAudioInterruptProtocol* child : children_) child->setEnabled(enabledValue);
}

}  // namespace audio
}  // namespace ge
