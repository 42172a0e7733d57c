/*
 * Tests a sound engine, its sound sources and the modifiers that drive them, checking results
 * through OpenAL itself where the engine's own answer would not be enough. The fixture starts an
 * engine and loads a three-second tone into buffer 0, so a sound is normally still playing when a
 * test looks at it. Playing a buffer in a source group returns an OpenAL source name or a refusal
 * code, and the tests hand that name back to query, pause or stop the sound. Asynchronous loads
 * decode on worker threads and report by an event, so those tests pump the main loop until it
 * arrives. Objects are reference counted, and several tests depend on exactly when the last
 * reference goes.
 */
#include "engine/audio/SDSoundEngine.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/SDNotifications.h"
#include "engine/audio/SDPropertyModifier.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace {

using namespace ge::audio;

// The audio environment and the temporary folder are members, so they exist before SetUp and
// outlast the engine's release in TearDown.
class SoundEngine : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    engine = new SDSoundEngine();
    ASSERT_TRUE(engine->functioning());
    ASSERT_EQ(engine->sourceTotal(), SD_MAX_SOURCES);
    tone = dir.file("tone.wav");
    ASSERT_TRUE(zxtest::writeFile(tone, zxtest::toneWave(3.0)));
    ASSERT_TRUE(engine->loadBuffer(0, tone));
  }
  // Drops the test's own reference; a sound source that is still alive keeps the engine alive with
  // it.
  void TearDown() override { engine->release(); }

  zxtest::AudioEnvironment env;
  zxtest::TempDir dir;
  SDSoundEngine* engine = nullptr;
  std::string tone;
};

TEST_F(SoundEngine, PlaysRotateThroughTheGroupAndCutOffTheOldest) {
  std::vector<uint32_t> ids;
  // One play more than there are sources. The tone lasts three seconds, so the first sound should
  // still be playing when the last play needs a source.
  for (int i = 0; i < SD_MAX_SOURCES + 1; ++i)
    ids.push_back(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false));
  // Leaves out the last play, whose name is meant to repeat the first.
  const std::set<uint32_t> distinct(ids.begin(), ids.begin() + SD_MAX_SOURCES);
  EXPECT_EQ(distinct.size(), size_t(SD_MAX_SOURCES));
  EXPECT_EQ(distinct.count(SD_SOUND_REFUSED) + distinct.count(SD_NO_FREE_SOURCE), 0u);
  // The 33rd play takes the first source again, cutting its sound off and restarting it.
  EXPECT_EQ(ids[SD_MAX_SOURCES], ids[0]);
  EXPECT_TRUE(engine->effectIsPlaying(ids[0]));
  // The next oldest sound plays on, so the extra play cut off a single source.
  EXPECT_TRUE(engine->effectIsPlaying(ids[1]));
}

TEST_F(SoundEngine, NonInterruptibleGroupRefusesWhenAllPlay) {
  engine->setSourceGroupNonInterruptible(0, true);
  for (int i = 0; i < SD_MAX_SOURCES; ++i)
    ASSERT_LT(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), SD_SOUND_REFUSED) << i;
  EXPECT_EQ(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), SD_NO_FREE_SOURCE);
  // Stopping the sounds makes their sources free again; the group itself stays non-interruptible.
  engine->stopAllSounds();
  EXPECT_LT(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), SD_SOUND_REFUSED);
}

TEST_F(SoundEngine, ReservedSourceIsNotTakenUntilDestroyed) {
  SDSoundSource* reserved = engine->soundSourceForSound(0, 0);
  ASSERT_NE(reserved, nullptr);
  // The source comes back held by the autorelease pool. Without this retain, clearing the pool
  // would destroy it and end the reservation at once.
  reserved->retain();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  EXPECT_FLOAT_EQ(reserved->durationInSeconds(), 3.0f);
  const uint32_t name = reserved->sourceId();
  // Three times as many plays as sources, so the rotation passes the reserved place several times.
  for (int i = 0; i < 3 * SD_MAX_SOURCES; ++i)
    EXPECT_NE(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), name) << i;
  // This is the last reference, so the source object is destroyed here and its OpenAL source
  // returns to the group.
  reserved->release();
  std::set<uint32_t> after;
  // One full round visits each source of the group once, wherever the rotation stands, so the
  // freed name must turn up.
  for (int i = 0; i < SD_MAX_SOURCES; ++i)
    after.insert(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false));
  EXPECT_EQ(after.count(name), 1u);
}

TEST_F(SoundEngine, AnOlderEngineLeavesTheNewerOnesContextAndSources) {
  // A sound source keeps the first engine alive past the second engine's start.
  SDSoundSource* kept = engine->soundSourceForSound(0, 0);
  ASSERT_NE(kept, nullptr);
  kept->retain();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  // The test's reference goes, but the retained sound source still holds the first engine.
  engine->release();
  // Stored in the fixture's member, so TearDown releases this second engine.
  engine = new SDSoundEngine();
  ASSERT_TRUE(engine->functioning());
  ASSERT_TRUE(engine->loadBuffer(0, tone));
  kept->release();  // the first engine goes now
  // The first engine's tear-down must not unset or replace the current context, which by now
  // belongs to the second.
  EXPECT_EQ(alcGetCurrentContext(), static_cast<ALCcontext*>(engine->openALContext()));
  std::set<uint32_t> names;
  for (int i = 0; i < SD_MAX_SOURCES; ++i) {
    const uint32_t name = engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false);
    EXPECT_LT(name, SD_SOUND_REFUSED) << i;
    names.insert(name);
  }
  // Distinct names that also play show that the old engine deleted none of the new one's sources.
  EXPECT_EQ(names.size(), size_t(SD_MAX_SOURCES));
  for (uint32_t name : names) EXPECT_TRUE(engine->effectIsPlaying(name)) << name;
}

TEST_F(SoundEngine, GroupsSilenceAndPartitionTheSources) {
  // Here true silences the group: plays in it are refused until the flag is set back to false.
  engine->setSourceGroupEnabled(0, true);
  EXPECT_TRUE(engine->sourceGroupEnabled(0));
  EXPECT_EQ(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), SD_SOUND_REFUSED);
  engine->setSourceGroupEnabled(0, false);
  EXPECT_LT(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), SD_SOUND_REFUSED);

  // The two sizes share out the 32 sources, 2 to group 0 and 30 to group 1.
  engine->defineSourceGroups(std::vector<int>{2, 30});
  ASSERT_EQ(engine->sourceGroupTotal(), 2);
  const uint32_t a = engine->playSound(0, 0, 1, 0, 1, false);
  const uint32_t b = engine->playSound(0, 0, 1, 0, 1, false);
  EXPECT_NE(a, b);
  EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), a) << "group 0 holds two sources";
  // A group index outside 0 to 1 answers SD_NO_FREE_SOURCE, whereas a silenced group or an unknown
  // buffer answers SD_SOUND_REFUSED.
  EXPECT_EQ(engine->playSound(0, 2, 1, 0, 1, false), SD_NO_FREE_SOURCE);
  EXPECT_EQ(engine->playSound(0, -1, 1, 0, 1, false), SD_NO_FREE_SOURCE);
  engine->setSourceGroupEnabled(7, true);  // out of range: ignored
  EXPECT_EQ(engine->playSound(99, 0, 1, 0, 1, false), SD_SOUND_REFUSED) << "no such buffer";
  // Disabling the engine both stops what is playing and refuses new plays.
  engine->setEnabled(false);
  EXPECT_FALSE(engine->effectIsPlaying(a));
  EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), SD_SOUND_REFUSED);
}

TEST_F(SoundEngine, BufferTableGrowsInStepsOfSixteen) {
  const std::string pcm(88200, '\0');
  EXPECT_EQ(engine->bufferTotal(), 64);
  // The table grows to the next multiple of 16 above the id: 100 needs 101 places, so 64 becomes
  // 112.
  ASSERT_TRUE(engine->loadBufferFromData(100, pcm.data(), 0x1101, int(pcm.size()), 44100));
  EXPECT_EQ(engine->bufferTotal(), 112);
  // Id 112 is the first one past a table of 112, so one more step is added.
  ASSERT_TRUE(engine->loadBufferFromData(112, pcm.data(), 0x1101, int(pcm.size()), 44100));
  EXPECT_EQ(engine->bufferTotal(), 128);
  EXPECT_TRUE(engine->validateBufferId(100));
  // Growing the table makes room for the ids in between but does not make them valid.
  EXPECT_FALSE(engine->validateBufferId(101));
  EXPECT_FALSE(engine->loadBufferFromData(-1, pcm.data(), 0x1101, 2, 44100));
  // A negative or huge id must fail before the table grows, as the unchanged total below shows.
  EXPECT_FALSE(engine->loadBufferFromData(1 << 30, pcm.data(), 0x1101, 2, 44100));
  EXPECT_EQ(engine->bufferTotal(), 128);
}

TEST_F(SoundEngine, BufferDurationFollowsTheFormat) {
  // Each row is one second at 44100 Hz, so the frame sizes are 1, 2, 2 and 4 bytes; in the last,
  // 176400 / 4 = 44100 frames.
  const struct {
    int format;
    int bytes;
  } cases[] = {{0x1100, 44100}, {0x1101, 88200}, {0x1102, 88200}, {0x1103, 176400}};
  // Starts at 1 because buffer 0 holds the fixture's tone.
  int id = 1;
  for (const auto& c : cases) {
    const std::string pcm(size_t(c.bytes), '\x40');
    ASSERT_TRUE(engine->loadBufferFromData(id, pcm.data(), c.format, c.bytes, 44100));
    EXPECT_FLOAT_EQ(engine->bufferDurationInSeconds(id), 1.0f) << std::hex << c.format;
    EXPECT_EQ(engine->bufferSizeInBytes(id), c.bytes);
    EXPECT_EQ(engine->bufferFrequencyInHertz(id), 44100);
    ++id;
  }
  // Id 50 lies inside the table but was never loaded; -1 tells that apart from an empty buffer,
  // whose size and length are 0.
  EXPECT_EQ(engine->bufferDurationInSeconds(50), -1.0f);
  EXPECT_EQ(engine->bufferSizeInBytes(50), -1);
  const uint32_t source = engine->playSound(2, 0, 1, 0, 1, false);
  EXPECT_FLOAT_EQ(engine->getSoundTime(source), 1.0f) << "the length, not the position";
  // An unknown source gives 0 here, not the -1 used for buffers.
  EXPECT_EQ(engine->getSoundTime(0xDEAD), 0.0f);
}

TEST_F(SoundEngine, MuteKeepsAndRestoresTheMasterGain) {
  // Asks OpenAL for the gain in force, since masterGain() reports the kept value even while muted.
  // The start value of -1 keeps a failed read from passing as silence.
  auto listener = [] {
    float g = -1;
    alGetListenerf(AL_GAIN, &g);
    return g;
  };
  engine->setMute(true);
  engine->setMasterGain(0.3f);
  EXPECT_FLOAT_EQ(listener(), 0.0f);
  EXPECT_FLOAT_EQ(engine->masterGain(), 0.3f);
  engine->setMute(false);
  EXPECT_FLOAT_EQ(listener(), 0.3f);
  engine->setMasterGain(0.5f);
  engine->setMute(true);
  // A second mute must not save the muted gain of 0 as the value to restore.
  engine->setMute(true);
  EXPECT_FLOAT_EQ(listener(), 0.0f);
  engine->setMute(false);
  EXPECT_FLOAT_EQ(listener(), 0.5f);
}

TEST_F(SoundEngine, FailedLoadsAndUnloads) {
  EXPECT_FALSE(engine->loadBuffer(3, dir.file("missing.wav")));
  EXPECT_FALSE(engine->validateBufferId(3));
  EXPECT_FALSE(engine->loadBuffer(3, ""));
  void* samples = nullptr;
  int code = 0, size = 0, freq = 0;
  // Only a path that cannot be made is false; a file that does not decode gives no samples.
  samples = &code;
  // The pointer was set to a non-null address first, so the null below proves that the call wrote
  // it.
  EXPECT_TRUE(engine->getSoundData(dir.file("missing.wav"), &samples, &code, &size, &freq));
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(engine->getSoundData("", &samples, &code, &size, &freq));
  // Null samples fail an id; no samples at all are OpenAL's empty buffer.
  EXPECT_FALSE(engine->loadBufferFromData(4, nullptr, 0x1101, 8, 44100));
  EXPECT_FALSE(engine->validateBufferId(4));
  // The pointer is the text of the path, not audio; with a size of 0 it serves just as a non-null
  // address.
  EXPECT_TRUE(engine->loadBufferFromData(4, tone.data(), 0x1101, 0, 44100));
  EXPECT_TRUE(engine->validateBufferId(4));
  EXPECT_EQ(engine->bufferSizeInBytes(4), 0);
  EXPECT_FLOAT_EQ(engine->bufferDurationInSeconds(4), 0.0f);
  // A failed id loads again.
  EXPECT_TRUE(engine->loadBuffer(3, tone));
  const uint32_t source = engine->playSound(3, 0, 1, 0, 1, true);
  ASSERT_TRUE(engine->effectIsPlaying(source));
  // OpenAL refuses to delete a buffer that a source still holds, so the sound must be stopped and
  // its source detached first.
  EXPECT_TRUE(engine->unloadBuffer(3));
  EXPECT_FALSE(engine->effectIsPlaying(source));
  EXPECT_EQ(engine->getSoundTime(source), 0.0f);
  EXPECT_EQ(engine->playSound(3, 0, 1, 0, 1, false), SD_SOUND_REFUSED);
  // Id 500 is far past the end of the table and must be rejected, not looked up.
  EXPECT_FALSE(engine->unloadBuffer(500));
  // Loading into a ready id unloads it first: its sounds stop.
  const uint32_t playing = engine->playSound(0, 0, 1, 0, 1, true);
  ASSERT_TRUE(engine->effectIsPlaying(playing));
  // At one byte a frame, 4410 bytes last 4410 / 44100 = 0.1 s, so the length checked below is that
  // of the new samples and not of the tone.
  const std::string pcm(4410, '\x80');
  EXPECT_TRUE(engine->loadBufferFromData(0, pcm.data(), 0x1100, int(pcm.size()), 44100));
  EXPECT_FALSE(engine->effectIsPlaying(playing));
  EXPECT_FLOAT_EQ(engine->bufferDurationInSeconds(0), 0.1f);
}

TEST_F(SoundEngine, PauseAndResumeOnlyResumePausedSources) {
  const uint32_t a = engine->playSound(0, 0, 1, 0, 1, false);
  const uint32_t b = engine->playSound(0, 0, 1, 0, 1, false);
  engine->pauseSound(a);
  engine->stopSound(b);
  // Resuming must skip the stopped source: playing it again would restart a sound that was ended
  // on purpose.
  engine->resumeAllSounds();
  EXPECT_TRUE(engine->effectIsPlaying(a));
  EXPECT_FALSE(engine->effectIsPlaying(b));

  // The calls take any OpenAL source name, not only the engine's own.
  ALuint other = 0;
  // Made in the engine's context, which is current, but outside its groups.
  alGenSources(1, &other);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  const std::string pcm(44100 * 2, '\0');
  alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size()), 44100);
  alSourcei(other, AL_BUFFER, ALint(buffer));
  alSourcePlay(other);
  EXPECT_TRUE(engine->effectIsPlaying(other));
  engine->pauseSound(other);
  EXPECT_FALSE(engine->effectIsPlaying(other));
  engine->resumeSound(other);
  EXPECT_TRUE(engine->effectIsPlaying(other));
  engine->stopSound(other);
  // The source goes before the buffer, because a buffer still attached to a source cannot be
  // deleted.
  alDeleteSources(1, &other);
  alDeleteBuffers(1, &buffer);
}

TEST_F(SoundEngine, AsynchronousLoadReportsOnTheMainThread) {
  ge::EventDispatcher* dispatcher = ge::getEventDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  int completions = 0;
  bool onMain = false;
  // The listener writes to this test's locals, so they must still exist when the event is
  // dispatched.
  dispatcher->addCustomEventListener(kSDN_AsynchLoadComplete, [&](ge::EventCustom*) {
    ++completions;
    onMain = SDOnMainThread();
  });
  std::vector<SDBufferLoadRequest*> requests;
  // Id 70 forces the table to grow during the load, and id 11 names a missing file to show that
  // one failure does not spoil the others.
  for (int id : {10, 70, 11})
    requests.push_back(new SDBufferLoadRequest(id, id == 11 ? dir.file("missing.wav") : tone));
  engine->loadBuffersAsynchronously(requests);
  // Released while the load may still be running, so the engine has to hold its own references to
  // the requests.
  for (SDBufferLoadRequest* r : requests) r->release();
  ASSERT_TRUE(env.pumpUntil([&] { return completions > 0; }));
  EXPECT_TRUE(onMain);
  // Progress counts the failed request too, or it would stop short of 1.
  EXPECT_FLOAT_EQ(engine->asynchLoadProgress(), 1.0f);
  EXPECT_TRUE(engine->validateBufferId(10));
  EXPECT_TRUE(engine->validateBufferId(70));
  EXPECT_FALSE(engine->validateBufferId(11));
  // Id 70 rounds up to the next multiple of 16, which is 80.
  EXPECT_EQ(engine->bufferTotal(), 80);
}

TEST_F(SoundEngine, AnAsynchronousLoadDoesNotWaitForAnEarlierOne) {
  int completions = 0;
  ge::getEventDispatcher()->addCustomEventListener(kSDN_AsynchLoadComplete,
                                                   [&](ge::EventCustom*) { ++completions; });
  // The first load reads a pipe that no one writes yet: its worker waits in the open.
  const std::string pipe = dir.file("pipe.wav");
  // Opening a FIFO for reading blocks until some process or thread opens it for writing.
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  std::mutex lock;
  std::condition_variable cv;
  bool released = false, timedOut = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> hold(lock);
    // The limit turns a second load that waits for the first into a failed check instead of a
    // hang: after ten seconds the pipe is opened anyway.
    timedOut = !cv.wait_for(hold, std::chrono::seconds(10), [&] { return released; });
    // The open below may block, and the main thread needs this lock to set the flag.
    hold.unlock();
    const int fd = open(pipe.c_str(), O_WRONLY);  // lets the first worker on
    // Closed with nothing written, so the worker reads an empty file and id 5 ends up not valid.
    if (fd >= 0) close(fd);
  });
  SDBufferLoadRequest* blocked = new SDBufferLoadRequest(5, pipe);
  SDBufferLoadRequest* ready = new SDBufferLoadRequest(6, tone);
  engine->loadBuffersAsynchronously({blocked});
  engine->loadBuffersAsynchronously({ready});
  blocked->release();
  ready->release();
  // EXPECT and not ASSERT: returning early would destroy a thread that has not been joined, which
  // ends the process.
  EXPECT_TRUE(env.pumpUntil([&] { return completions == 1; }));
  EXPECT_TRUE(engine->validateBufferId(6));
  {
    // Both flags are shared with the writer thread, so they are read and set under its lock.
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_FALSE(timedOut) << "the second load waited for the first";
    released = true;
  }
  cv.notify_all();
  writer.join();
  EXPECT_TRUE(env.pumpUntil([&] { return completions == 2; }));
  EXPECT_FALSE(engine->validateBufferId(5));
}

TEST_F(SoundEngine, AsynchronousLoadsStartedOnSeveralThreadsAllComplete) {
  std::atomic<int> completions{0};
  ge::getEventDispatcher()->addCustomEventListener(kSDN_AsynchLoadComplete,
                                                   [&](ge::EventCustom*) { ++completions; });
  constexpr int kThreads = 4;
  std::vector<SDBufferLoadRequest*> requests;
  for (int i = 0; i < kThreads; ++i) requests.push_back(new SDBufferLoadRequest(20 + i, tone));
  // A starting line: each thread counts itself in and spins until the count is 0, so that the
  // loads begin as close together as possible.
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> starters;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    starters.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) {
      }
      engine->loadBuffersAsynchronously({requests[i]});
    });
  }
  // The threads use the requests and the counter by reference, so they are joined before the
  // requests are released.
  for (std::thread& t : starters) t.join();
  for (SDBufferLoadRequest* r : requests) r->release();
  // Each call sends its own completion event, so four loads give four.
  ASSERT_TRUE(env.pumpUntil([&] { return completions.load() == kThreads; }));
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(engine->validateBufferId(20 + i)) << i;
}

TEST_F(SoundEngine, SoundSourceMuteAndGain) {
  SDSoundSource* source = engine->soundSourceForSound(0, 0);
  ASSERT_NE(source, nullptr);
  EXPECT_FLOAT_EQ(source->gain(), 1.0f);
  EXPECT_FALSE(source->looping());
  source->setPan(0.25f);
  EXPECT_FLOAT_EQ(source->pan(), 0.25f);
  source->setGain(0.5f);
  source->setMute(true);
  // A gain set while muted is kept and reported, and unmuting must not bring back the earlier 0.5.
  source->setGain(0.75f);
  EXPECT_FLOAT_EQ(source->gain(), 0.75f);
  source->setMute(false);
  EXPECT_FLOAT_EQ(source->gain(), 0.75f);
  EXPECT_TRUE(source->play());
  EXPECT_TRUE(source->isPlaying());
  // Disabling stops the sound, and the refused play that follows must leave no OpenAL error
  // behind.
  source->setEnabled(false);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FALSE(source->play());
  EXPECT_EQ(source->lastError(), AL_NO_ERROR);

  SDAudioInterruptTargetGroup* group = new SDAudioInterruptTargetGroup();
  group->setMute(true);
  group->addAudioInterruptTarget(source);
  EXPECT_TRUE(source->mute()) << "a new member takes the group's state";
  group->setMute(false);
  EXPECT_FALSE(source->mute());
  group->removeAudioInterruptTarget(source);
  // A source that has left the group no longer follows it.
  group->setMute(true);
  EXPECT_FALSE(source->mute());
  group->release();
}

TEST(SoundInterpolator, Curves) {
  // At x = 0.25 the smooth curve 3x² - 2x³ gives 0.1875 - 0.03125 = 0.15625. The exponential one
  // depends on direction: rising it is 2^(10(x - 1)) - 0.001 = 0.004524, falling it covers 1 -
  // 2^(-10x) = 0.823223 of the way. An x above 1 or not a number gives the end value, and an
  // unknown type gives 0.
  const struct {
    int type;
    float start, end, x, expected;
  } cases[] = {
      {SDInterpolationLinear, 0, 1, 0.25f, 0.25f},
      {SDInterpolationSmooth, 0, 1, 0.25f, 0.15625f},
      {SDInterpolationExponential, 0, 1, 0.25f, 0.004524f},
      {SDInterpolationExponential, 1, 0, 0.25f, 1.0f - 0.823223f},
      {SDInterpolationExponential, 0.2f, 1, 0.0f, 0.2f},
      {SDInterpolationLinear, 2, 4, 1.5f, 4.0f},
      {SDInterpolationSmooth, 2, 4, std::nanf(""), 4.0f},
      {7, 2, 4, 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    SDFloatInterpolator curve(c.type, c.start, c.end);
    EXPECT_NEAR(curve.interpolate(c.x), c.expected, 1e-5) << c.type << " at " << c.x;
  }
  // Compared exactly, because the rising formula at x = 0 gives 2^-10 - 0.001, slightly below
  // zero, and would put the result just under 0.2; the start value has to be returned as it is.
  EXPECT_EQ(SDFloatInterpolator(SDInterpolationExponential, 0.2f, 1).interpolate(0.0f), 0.2f);
}

TEST_F(SoundEngine, ModifiersDriveTheirTargets) {
  SDSoundSource* source = engine->soundSourceForSound(0, 0);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->play());
  SDSoundSourceFader* fader = new SDSoundSourceFader(source, SDInterpolationLinear, 1.0f, 0.0f);
  // A quarter of the way from 1 to 0 is 0.75, and the sound plays on.
  fader->modify(0.25f);
  EXPECT_NEAR(source->gain(), 0.75f, 1e-6);
  EXPECT_TRUE(source->isPlaying());
  fader->setStopTargetWhenComplete(true);
  // Past the end the value is held at 0, and with the flag set the source is stopped as well.
  fader->modify(1.5f);
  EXPECT_FLOAT_EQ(source->gain(), 0.0f);
  EXPECT_FALSE(source->isPlaying());
  fader->setEndValue(0.6f);
  EXPECT_FLOAT_EQ(fader->endValue(), 0.6f);
  fader->release();

  SDSoundSourcePitchBender* bender =
      new SDSoundSourcePitchBender(source, SDInterpolationSmooth, 1.0f, 2.0f);
  // The smooth curve gives 0.15625 at 0.25, so the pitch is 1 + 0.15625 × (2 - 1).
  bender->modify(0.25f);
  EXPECT_NEAR(source->pitch(), 1.15625f, 1e-5);
  bender->release();

  SDSoundSourcePanner* panner = new SDSoundSourcePanner(source, SDInterpolationLinear, -1.0f, 1.0f);
  // From -1 to 1 the range is 2, so the pan is -1 + 2 × 0.75 = 0.5.
  panner->modify(0.75f);
  EXPECT_NEAR(source->pan(), 0.5f, 1e-6);
  EXPECT_EQ(panner->_allowableType(), typeid(SDSoundSource));
  panner->release();

  // The target is the engine itself, so this fades the master gain: 1 + (0.2 - 1) × 0.5 = 0.6.
  SDSoundEngineFader* master = new SDSoundEngineFader(engine, SDInterpolationLinear, 1.0f, 0.2f);
  master->modify(0.5f);
  EXPECT_NEAR(engine->masterGain(), 0.6f, 1e-6);
  EXPECT_EQ(master->_allowableType(), typeid(SDSoundEngine));
  master->release();
  SDPropertyModifier* plain = new SDPropertyModifier(engine, SDInterpolationLinear, 0.0f, 1.0f);
  plain->modify(2.0f);  // writes and stops nothing
  // Still the 0.6 left by the fader before, which shows that the plain modifier did not touch the
  // engine.
  EXPECT_NEAR(engine->masterGain(), 0.6f, 1e-6);
  EXPECT_EQ(plain->_allowableType(), typeid(ge::Ref));
  plain->release();
}

}  // namespace
