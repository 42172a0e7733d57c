/*
 * Streams a sound file into an OpenAL source in decoded pieces. Both constructors lead to open(),
 * which sets file_ only once decoder, context, source and buffers all exist, and then starts run()
 * on the helper thread; the playback methods test file_ before touching any of these. Samples pass
 * from the decoder through refillLocked() into the source's queue, which queue_ mirrors in order,
 * and spent buffers return to free_. Main-thread calls change state_ under mutex_, and run() acts
 * on it at its next wake.
 */
#include "engine/audio/linux/AVAudioPlayer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sndfile.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/audio/SDNotifications.h"
#include "engine/base/Scheduler.h"

namespace ge {
namespace audio {
namespace {
// At 44100 Hz this is about 186 ms, so four full buffers hold about 743 ms, far more than the
// helper's 10 ms wait while playing.
constexpr int64_t kFramesPerBuffer = 8192;
SNDFILE* sndfile(void* file) { return static_cast<SNDFILE*>(file); }

// Makes the player's context the calling thread's for a scope.
class ContextScope {
 public:
  // The thread's own context overrides the process-wide one for this thread only. Saving the old
  // value, which may be null, lets the effect engine's calls find their context again afterwards.
  explicit ContextScope(void* context) : previous_(alcGetThreadContext()) {
    alcSetThreadContext(static_cast<ALCcontext*>(context));
  }
  ~ContextScope() { alcSetThreadContext(previous_); }

 private:
  ALCcontext* const previous_;
};
}  // namespace

// The bytes of a player made from data, read by libsndfile as a file.
struct AVAudioPlayer::MemoryInput {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;

  static sf_count_t length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryInput*>(user)->bytes.size());
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto* in = static_cast<MemoryInput*>(user);
    const sf_count_t size = static_cast<sf_count_t>(in->bytes.size());
    // Offsets count from the start, the position or the end: with 100 bytes, -10 from the end
    // gives 90. Landing exactly on the size is allowed; anything outside fails and leaves pos
    // unchanged.
    sf_count_t at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in->pos + offset : size + offset;
    if (at < 0 || at > size) return -1;
    in->pos = at;
    return at;
  }
  static sf_count_t read(void* out, sf_count_t count, void* user) {
    auto* in = static_cast<MemoryInput*>(user);
    const sf_count_t left = static_cast<sf_count_t>(in->bytes.size()) - in->pos;
    // Trims the request to what is left: 20 bytes asked at position 90 of 100 gives 10, and the
    // next read gives 0.
    if (count > left) count = left;
    if (count <= 0) return 0;
    std::memcpy(out, in->bytes.data() + in->pos, static_cast<size_t>(count));
    in->pos += count;
    return count;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return static_cast<MemoryInput*>(user)->pos; }
};

AVAudioPlayer::AVAudioPlayer(const std::string& path, int* /*error*/) {
  SF_INFO info;
  // libsndfile requires the format field to be zero when it opens an ordinary file for reading.
  std::memset(&info, 0, sizeof info);
  open(sf_open(path.c_str(), SFM_READ, &info), info);
}

AVAudioPlayer::AVAudioPlayer(const void* bytes, size_t length, int* /*error*/)
    : memory_(new MemoryInput) {
  const auto* first = static_cast<const unsigned char*>(bytes);
  if (first != nullptr) memory_->bytes.assign(first, first + length);
  SF_VIRTUAL_IO io = {&MemoryInput::length, &MemoryInput::seek, &MemoryInput::read,
                      &MemoryInput::write, &MemoryInput::tell};
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  // The decoder keeps the pointer to memory_, so the bytes must outlive it; the destructor closes
  // the file before the members go.
  open(sf_open_virtual(&io, SFM_READ, &info, memory_.get()), info);
}

void AVAudioPlayer::open(void* file, const SF_INFO& info) {
  SDCaptureNotificationScheduler();
  scheduler_ = SDNotificationScheduler();
  // Retained before the early returns below, so the destructor can release it whether or not the
  // file opened.
  if (scheduler_) scheduler_->retain();
  SNDFILE* sf = sndfile(file);
  if (!sf) return;
  ALCcontext* current = alcGetCurrentContext();
  if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0 || info.frames <= 0 ||
      !current) {
    sf_close(sf);
    return;
  }
  // Stored in the member at once, so that after a later failure the destructor still destroys it.
  context_ = alcCreateContext(alcGetContextsDevice(current), nullptr);
  if (!context_) {
    sf_close(sf);
    return;
  }
  ContextScope scope(context_);
  // Clears an older error that would otherwise be taken for a failure of alGenSources.
  alGetError();
  alGenSources(1, &source_);
  if (alGetError() == AL_NO_ERROR) {
    alGenBuffers(kBuffers, free_);
    if (alGetError() != AL_NO_ERROR) alDeleteSources(1, &source_);
    else freeCount_ = kBuffers;
  }
  if (freeCount_ == 0) {
    sf_close(sf);
    return;
  }
  // Music plays at the listener, unaffected by position.
  alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
  // Without scaling, a file that stores floats in -1..1 would be cut to almost nothing but zeros
  // when read as 16-bit integers.
  sf_command(sf, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  file_ = sf;
  channels_ = info.channels;
  rate_ = info.samplerate;
  frames_ = info.frames;
  // Started last, because run() uses the context, source and file fields set above.
  thread_ = std::thread(&AVAudioPlayer::run, this);
}

AVAudioPlayer::~AVAudioPlayer() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock so that the helper cannot miss the wake-up between testing quit_ and
      // starting to wait.
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (scheduler_) {
    // Comes after the join, since the helper may post a message until it ends; a message run later
    // would use a destroyed player.
    scheduler_->removePerformFunctionsForOwner(this);
    scheduler_->release();
  }
  if (!context_) return;
  if (file_) {
    ContextScope scope(context_);
    alSourceStop(source_);
    // A buffer still attached to a source cannot be deleted, so the queue is detached and the
    // source deleted first.
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
    // Gathers the queued buffers into free_ so that one call deletes all four.
    for (int i = 0; i < queued_; ++i) free_[freeCount_++] = queue_[i].buffer;
    alDeleteBuffers(freeCount_, free_);
    sf_close(sndfile(file_));
  }
  alcDestroyContext(static_cast<ALCcontext*>(context_));
}

void AVAudioPlayer::postFinished(bool successfully) {
  if (!scheduler_) return;
  // delegate_ is read when the message runs, so a delegate changed in the meantime gets the call.
  scheduler_->performFunctionInMainThreadForOwner(this, [this, successfully] {
    if (delegate_) delegate_->audioPlayerDidFinishPlaying(this, successfully);
  });
}

void AVAudioPlayer::seekLocked(int64_t frame) {
  if (frame < 0) frame = 0;
  if (frame > frames_) frame = frames_;
  // A failed seek counts as being at the end. With looping on, fileEnded_ stays false there, and
  // the next refill goes back to frame 0.
  readFrame_ = sf_seek(sndfile(file_), frame, SEEK_SET) < 0 ? frames_ : frame;
  fileEnded_ = readFrame_ >= frames_ && !loopForever_;
}

void AVAudioPlayer::flushLocked() {
  // OpenAL refuses to detach the queue of a playing or paused source, so it is stopped first.
  // Afterwards all four buffers are in free_.
  alSourceStop(source_);
  alSourcei(source_, AL_BUFFER, 0);
  for (int i = 0; i < queued_; ++i) free_[freeCount_++] = queue_[i].buffer;
  queued_ = 0;
}

// Takes back played buffers, then decodes until `limit` buffers are queued or the file ends. Needs
// the player's context current as well as the lock.
void AVAudioPlayer::refillLocked(int limit) {
  ALint processed = 0;
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0 && queued_ > 0) {
    ALuint done = 0;
    alSourceUnqueueBuffers(source_, 1, &done);
    // Buffers leave the source in the order they were queued, so the one returned is queue_[0].
    free_[freeCount_++] = queue_[0].buffer;
    std::memmove(queue_, queue_ + 1, sizeof(Queued) * (queued_ - 1));
    --queued_;
  }
  std::vector<short> samples(static_cast<size_t>(kFramesPerBuffer * channels_));
  while (freeCount_ > 0 && queued_ < limit && !fileEnded_) {
    if (readFrame_ >= frames_) {
      if (!loopForever_) {
        fileEnded_ = true;
        break;
      }
      // A loop restarts in a new buffer: a file of 10000 frames queues pieces of 8192, 1808, 8192
      // and so on, so each piece covers one unbroken range of frames.
      seekLocked(0);
    }
    const sf_count_t got = sf_readf_short(sndfile(file_), samples.data(), kFramesPerBuffer);
    if (got <= 0) {
      // A decoder that runs dry before the stated length is treated as at its end.
      readFrame_ = frames_;
      if (!loopForever_) fileEnded_ = true;
      if (got < 0 || !loopForever_) break;
      continue;
    }
    const ALuint buffer = free_[--freeCount_];
    // OpenAL copies the samples, so the vector can be reused at once. A full stereo piece is 8192
    // * 2 * 2 = 32768 bytes.
    alBufferData(buffer, channels_ == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples.data(),
                 static_cast<ALsizei>(got * channels_ * sizeof(short)), rate_);
    alSourceQueueBuffers(source_, 1, &buffer);
    queue_[queued_++] = Queued{buffer, readFrame_, got};
    readFrame_ += got;
  }
}

void AVAudioPlayer::run() {
  alcSetThreadContext(static_cast<ALCcontext*>(context_));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (state_ == State::Playing) {
      refillLocked();
      ALint sourceState = 0;
      alGetSourcei(source_, AL_SOURCE_STATE, &sourceState);
      if (sourceState != AL_PLAYING) {
        if (queued_ > 0) {
          // Started, or starved and refilled.
          ALint processed = 0;
          alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
          // When all queued buffers are already played, starting again would repeat them.
          if (processed < queued_) alSourcePlay(source_);
        }
        if (queued_ == 0 || (fileEnded_ && sourceState == AL_STOPPED)) {
          ALint processed = 0;
          // Asked again because the source may have been restarted just above, while sourceState
          // still holds the older answer. Only a queue played to its last buffer ends the sound.
          alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
          if (queued_ == 0 || processed >= queued_) {
            flushLocked();
            state_ = State::Stopped;
            seekLocked(0);
            postFinished(true);
          }
        }
      }
    }
    // Waiting releases the lock, which lets the main thread in. The short wait keeps the queue
    // filled; when idle, play() ends the long one early.
    wake_.wait_for(lock, std::chrono::milliseconds(state_ == State::Playing ? 10 : 250));
  }
  lock.unlock();
  // Lets go of the context before the thread ends, as the destructor destroys it after the join.
  alcSetThreadContext(nullptr);
}

// Continues a paused source, or starts a stopped one at readFrame_. A player already playing is
// left alone and answers true.
bool AVAudioPlayer::play() {
  if (!file_) return false;
  ContextScope scope(context_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Paused) {
      alSourcePlay(source_);
    } else if (state_ == State::Stopped) {
      // A position left at the very end, for example by setCurrentTime(), starts over from the
      // beginning.
      if (fileEnded_ && readFrame_ >= frames_) seekLocked(0);
      fileEnded_ = false;
      // One buffer starts the sound; the helper queues the others.
      refillLocked(1);
      if (queued_ == 0) return false;
      alSourcePlay(source_);
    }
    state_ = State::Playing;
  }
  wake_.notify_all();
  return true;
}

bool AVAudioPlayer::resume() {
  if (!file_) return false;
  ContextScope scope(context_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike play(), this refuses to start a stopped player.
  if (state_ != State::Paused) return false;
  alSourcePlay(source_);
  state_ = State::Playing;
  return true;
}

void AVAudioPlayer::pause() {
  if (!file_) return;
  ContextScope scope(context_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::Playing) return;
  alSourcePause(source_);
  state_ = State::Paused;
}

void AVAudioPlayer::stop() {
  if (!file_) return;
  ContextScope scope(context_);
  bool wasActive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted before the reset, so that stopping an idle player, or one that has already finished,
    // sends no second message.
    wasActive = state_ != State::Stopped;
    flushLocked();
    state_ = State::Stopped;
    seekLocked(0);
  }
  if (wasActive) postFinished(false);
}

bool AVAudioPlayer::isPlaying() {
  if (!file_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::Playing;
}

void AVAudioPlayer::setVolume(float volume) {
  if (!file_) return;
  ContextScope scope(context_);
  // Needs no lock: source_ is fixed once file_ is set, and the helper does not touch the gain.
  alSourcef(source_, AL_GAIN, volume);
}

float AVAudioPlayer::volume() {
  float v = 0.0f;
  if (!file_) return v;
  ContextScope scope(context_);
  alGetSourcef(source_, AL_GAIN, &v);
  return v;
}

void AVAudioPlayer::setNumberOfLoops(int64_t loops) {
  std::lock_guard<std::mutex> lock(mutex_);
  loopForever_ = loops < 0;
  // If the last piece is already queued, this lets the helper go on decoding from frame 0.
  if (loopForever_) fileEnded_ = false;
}

int64_t AVAudioPlayer::numberOfLoops() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loopForever_ ? -1 : 0;
}

int64_t AVAudioPlayer::positionLocked() {
  if (queued_ == 0) return readFrame_ >= frames_ ? 0 : readFrame_;
  // The offset counts from the start of the oldest queued buffer. With pieces of 1808 frames from
  // 8192 and 8192 frames from 0, offset 2000 leaves 192 in the second piece, so the position is
  // frame 192.
  ALint offset = 0;
  alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  int64_t left = offset;
  for (int i = 0; i < queued_; ++i) {
    if (left < queue_[i].count) return queue_[i].start + left;
    left -= queue_[i].count;
  }
  return readFrame_ >= frames_ ? 0 : readFrame_;
}

void AVAudioPlayer::setCurrentTime(double seconds) {
  if (!file_) return;
  ContextScope scope(context_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Flushing stops the source but not the player: state_ is kept and the delegate hears nothing.
  // At 44100 Hz, 1.5 seconds seeks to frame 66150.
  const State state = state_;
  flushLocked();
  seekLocked(static_cast<int64_t>(seconds * rate_));
  if (state == State::Stopped) return;
  refillLocked();
  if (state == State::Playing) alSourcePlay(source_);
  // A paused player keeps its new queue paused: a stopped source with buffers queued
  // starts from their beginning when played.
}

double AVAudioPlayer::currentTime() {
  if (!file_) return 0.0;
  ContextScope scope(context_);
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<double>(positionLocked()) / rate_;
}

double AVAudioPlayer::duration() const {
  return file_ ? static_cast<double>(frames_) / rate_ : 0.0;
}

}  // namespace audio
}  // namespace ge
